// The command line of e-ovanti, run as a process: help, version, usage errors, the
// service refusal, driver mode and desktop mode, with their exit statuses and lines.

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process/driver_process.hpp"

namespace eovanti::testing {
namespace {

// The help text must contain this description, the first string given to the CLI::App in
// parse_command_line.
constexpr const char* kHelpAbout = "E-Ovanti unified binary";

// One run of e-ovanti: its arguments (argv[0] excluded), the environment variables set for it, its
// expected exit status and its expected log records.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  // The exit status the process must end with; the cases use 2 for usage errors and 1 for the
  // service refusal and for a failed desktop start.
  int status;
  // Log records expected on standard output, in order, exactly (usage errors, help and
  // version write none).
  std::vector<std::string> records;
};
// Makes gtest show a failing case by its name.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

const std::string kServiceRefused = "ERROR e_ovanti: Service mode is only available on Windows";
// Expected records are compared whole, so the leading space of the INFO record is part of its
// text.
const std::string kDesktopStart = " INFO e_ovanti: Starting desktop mode (GUI only)";

TEST_P(CommandLineTable, EndsWithItsStatus) {
  const CommandLineCase& c = GetParam();
  ProcessRun run(c.environment, c.arguments);
  // Every case here ends by itself; five seconds bounds a run that hangs, and a missing status
  // fails the case instead of waiting longer.
  const auto status = run.process().wait_exit(milliseconds(5000));
  ASSERT_TRUE(status.has_value()) << "still running or killed; output:\n" << run.process().out();
  EXPECT_EQ(*status, c.status) << run.process().out() << run.process().err();
  const auto records = run.records();
  // Status 2 comes only from parse_command_line, which returns before install_logging, so standard
  // output must stay empty.
  if (c.status == 2) {
    // Nothing starts: no log line, the error and the usage on standard error.
    EXPECT_EQ(run.process().out(), "");
    EXPECT_NE(run.process().err().find("Usage: e-ovanti"), std::string::npos) << run.process().err();
  } else if (c.records.size() == 2 && c.records[0] == kDesktopStart) {
    ASSERT_EQ(records.size(), 2u) << run.process().out();
    EXPECT_EQ(records[0], kDesktopStart);
    EXPECT_EQ(records[1].rfind("ERROR e_ovanti: GUI failed: ", 0), 0u) << records[1];
    EXPECT_GT(records[1].size(), std::string("ERROR e_ovanti: GUI failed: ").size());
  } else {
    EXPECT_EQ(records, c.records) << run.process().out();
  }
}

// Only the first record and the count of this list are compared; its second entry is checked by
// prefix alone in the desktop branch.
const std::vector<std::string> kDesktop{kDesktopStart, "ERROR e_ovanti: GUI failed: "};

// Traces: {"--bogus", "--version"} ends with 2 and prints no version because check_every_argument
// throws before app.parse; "-V1" fails because "1" is not a short flag letter; {"--service"} with
// SERVICE=nope ends with 1 because apply_env_flag never reads the variable of a given flag;
// GUI_DETACHED=1 only prevents the detached relaunch, so the window still fails.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CommandLineTable,
    ::testing::Values(
        CommandLineCase{"unknown_flag", {"--bogus"}, {}, 2, {}},
        CommandLineCase{"positional_argument", {"driver"}, {}, 2, {}},
        CommandLineCase{"short_flag_unknown", {"-d"}, {}, 2, {}},
        CommandLineCase{"value_given_to_driver_only", {"--driver-only=true"}, {}, 2, {}},
        CommandLineCase{"value_given_to_service", {"--service=false"}, {}, 2, {}},
        CommandLineCase{"value_given_to_help", {"--help=1"}, {}, 2, {}},
        CommandLineCase{"value_given_to_version", {"--version=1"}, {}, 2, {}},
        CommandLineCase{"value_given_to_short_version", {"-V1"}, {}, 2, {}},
        CommandLineCase{"unknown_flag_before_version", {"--bogus", "--version"}, {}, 2, {}},
        CommandLineCase{"unknown_flag_after_help", {"-h", "--bogus"}, {}, 2, {}},
        CommandLineCase{"positional_argument_after_version", {"-V", "driver"}, {}, 2, {}},
        CommandLineCase{"argument_after_double_dash", {"--driver-only", "--", "x"}, {}, 2, {}},
        CommandLineCase{"driver_only_env_1", {}, {{"DRIVER_ONLY", "1"}}, 2, {}},
        CommandLineCase{"driver_only_env_yes", {}, {{"DRIVER_ONLY", "yes"}}, 2, {}},
        CommandLineCase{"driver_only_env_empty", {}, {{"DRIVER_ONLY", ""}}, 2, {}},
        CommandLineCase{"driver_only_env_capital_true", {}, {{"DRIVER_ONLY", "True"}}, 2, {}},
        CommandLineCase{"service_env_1", {}, {{"SERVICE", "1"}}, 2, {}},
        CommandLineCase{"service_flag", {"--service"}, {}, 1, {kServiceRefused}},
        CommandLineCase{"service_env_true", {}, {{"SERVICE", "true"}}, 1, {kServiceRefused}},
        CommandLineCase{"both_flags", {"--service", "--driver-only"}, {}, 1, {kServiceRefused}},
        CommandLineCase{"driver_flag_and_service_env", {"--driver-only"}, {{"SERVICE", "true"}}, 1, {kServiceRefused}},
        CommandLineCase{"no_flags_desktop", {}, {}, 1, kDesktop},
        CommandLineCase{"both_env_false_desktop", {}, {{"SERVICE", "false"}, {"DRIVER_ONLY", "false"}}, 1, kDesktop},
        CommandLineCase{"detached_without_display", {}, {{"GUI_DETACHED", "1"}}, 1, kDesktop},
        CommandLineCase{"unreachable_display", {}, {{"DISPLAY", ":9999"}}, 1, kDesktop},
        CommandLineCase{"service_flag_wins_over_bad_env", {"--service"}, {{"SERVICE", "nope"}}, 1, {kServiceRefused}}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments that print help or the version and end with status 0; the first argument decides which
// output is checked.
struct PrintCase {
  const char* name;
  std::vector<std::string> arguments;
};
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class PrintTable : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintTable, PrintsAndEndsWithZero) {
  ProcessRun run({}, GetParam().arguments);
  const auto status = run.process().wait_exit(milliseconds(5000));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // Help and version go to standard output only; any text on standard error would mean a parse
  // error was also reported.
  EXPECT_EQ(run.process().err(), "");
  const std::string& out = run.process().out();
  const std::string flag = GetParam().arguments.front();
  // The exact string given to set_version_flag, plus the newline that parse_command_line adds.
  if (flag == "--version" || flag == "-V") {
    EXPECT_EQ(out, "e-ovanti 1.0.0\n");
  } else {
    // The help must list every option with its description, including -h,--help, which CLI11 adds
    // itself.
    for (const char* text : {kHelpAbout, "Usage: e-ovanti", "-h,--help", "-V,--version", "--service",
                             "Run as Windows Service (driver only, for SCM)", "--driver-only",
                             "Run driver only (interactive mode, for debugging)"}) {
      EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    }
    // The help ends the run inside parse_command_line, before start_entry installs logging, so no
    // record with the e_ovanti target may appear.
    EXPECT_EQ(out.find("e_ovanti:"), std::string::npos) << "no log line: " << out;
  }
}

// In help_wins_over_driver_only, the help request ends the parse with status 0 before the driver
// flag is acted on.
INSTANTIATE_TEST_SUITE_P(HelpAndVersion, PrintTable,
                         ::testing::Values(PrintCase{"long_version", {"--version"}},
                                           PrintCase{"short_version", {"-V"}},
                                           PrintCase{"long_help", {"--help"}},
                                           PrintCase{"short_help", {"-h"}},
                                           PrintCase{"help_wins_over_driver_only", {"--help", "--driver-only"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A driver-mode run; it has no expected status because the driver keeps running until the process
// is ended.
struct DriverModeCase {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
};
void PrintTo(const DriverModeCase& c, std::ostream* os) { *os << c.name; }

class DriverModeTable : public ::testing::TestWithParam<DriverModeCase> {};

TEST_P(DriverModeTable, RunsTheDriverUntilKilled) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  ProcessRun run(GetParam().environment, GetParam().arguments);
  ASSERT_TRUE(run.wait_ready()) << run.process().out() << run.process().err();
  const auto records = run.records();
  ASSERT_FALSE(records.empty());
  // The first record is the one run_driver_mode logs before it creates the runtime.
  EXPECT_EQ(records.front(), " INFO e_ovanti: Starting driver in interactive mode");
  EXPECT_TRUE(run.process().running()) << "the driver runs until the process is ended";
  // A 200 from /health shows the started driver is serving requests.
  const auto health = run.get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
}

// Each case reaches driver mode: a given --driver-only never reads DRIVER_ONLY, so "1" or "false"
// there changes nothing, and SERVICE=false leaves service off.
INSTANTIATE_TEST_SUITE_P(
    DriverMode, DriverModeTable,
    ::testing::Values(DriverModeCase{"flag", {"--driver-only"}, {}},
                      DriverModeCase{"env_true", {}, {{"DRIVER_ONLY", "true"}}},
                      DriverModeCase{"flag_wins_over_bad_env", {"--driver-only"}, {{"DRIVER_ONLY", "1"}}},
                      DriverModeCase{"flag_wins_over_false_env", {"--driver-only"}, {{"DRIVER_ONLY", "false"}}},
                      DriverModeCase{"flag_with_service_false", {"--driver-only"}, {{"SERVICE", "false"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace eovanti::testing
