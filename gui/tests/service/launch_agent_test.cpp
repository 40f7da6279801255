/*
 * Tests the launchctl wrappers behind the per-user agent. They cover the property-list path,
 * reading state with list, the user's launchd domain taken from id, loading with a bootout then
 * bootstrap that falls back to load, and stopping with kill, bootout and unload followed by a list
 * that confirms the stop. XML escaping and finding the driver program beside the window program
 * are tested too. Each command runs against a scripted launchctl that records calls and answers
 * with chosen exit codes, output, hangs or signal deaths. Several cases add a time limit or an
 * ignored SIGCHLD.
 */
#include "gui/service/launch_agent.hpp"
#include "gui/service/executable_path.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui/tests/service/scripted_launchctl.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::ScriptedLaunchctl;

// The agent label expected in the recorded calls.
constexpr const char* kLabel = "com.korvane.mcf-driver";

// launchctl is declared first, so it is built before tools and plist are read from it.
class LaunchAgentTest : public ::testing::Test {
 protected:
  ScriptedLaunchctl launchctl;
  ServiceTools tools = launchctl.tools();
  std::string plist = launchctl.plist_path();
};

TEST_F(LaunchAgentTest, ThePropertyListLiesInTheLaunchAgentsOfHome) {
  EXPECT_EQ(launch_agent_plist_path(), fs::path(launchctl.home()) / "Library/LaunchAgents/com.korvane.mcf-driver.plist");
  // ScopedEnv restores HOME at the end. Unsetting it after that makes the path fall back to a
  // relative Library/LaunchAgents path.
  testing::ScopedEnv no_home("HOME", "");
  ::unsetenv("HOME");
  EXPECT_EQ(launch_agent_plist_path(), fs::path("Library/LaunchAgents/com.korvane.mcf-driver.plist"));
}

TEST_F(LaunchAgentTest, WithoutAPropertyListTheAgentIsNotInstalledAndNothingRuns) {
  // With no property list, list is not even run and the state is NotInstalled.
  EXPECT_EQ(launchctl_list(tools), ServiceStatus::NotInstalled);
  EXPECT_TRUE(launchctl.calls().empty());
}

TEST_F(LaunchAgentTest, ListReadsTheStateFromTheExitStatusAndThePid) {
  launchctl.install_plist();
  struct Case {
    int exit_code;
    std::string output;
    ServiceStatus expected;
  };
  // Rows are exit code, output and expected state. Exit 0 with a PID line reads Running. Exit 0
  // with only LastExitStatus reads Stopped. A nonzero exit reads Stopped even when its output
  // holds a PID. Non-UTF-8 bytes before the PID line do not prevent the PID from being found.
  const Case cases[] = {
      {0, "{\n\t\"Label\" = \"com.korvane.mcf-driver\";\n\t\"PID\" = 4242;\n};\n", ServiceStatus::Running},
      {0, "{\n\t\"Label\" = \"com.korvane.mcf-driver\";\n\t\"LastExitStatus\" = 256;\n};\n", ServiceStatus::Stopped},
      {113, "", ServiceStatus::Stopped},
      {1, "\"PID\" = 12;\n", ServiceStatus::Stopped},
      {0, "\xff\xfe \"PID\" = 7;", ServiceStatus::Running},
  };
  for (const Case& c : cases) {
    launchctl.answer("list", c.exit_code, c.output);
    EXPECT_EQ(launchctl_list(tools), c.expected) << c.exit_code << " " << c.output;
  }
  // The first recorded call shows that list is given only the label.
  EXPECT_EQ(launchctl.calls().front(), std::string("list|") + kLabel);
}

TEST_F(LaunchAgentTest, AListThatHangsIsKilledAtTheLimitAndReadsStopped) {
  launchctl.install_plist();
  // The list never exits. With a 300 ms limit the call must give up, kill the hung process and
  // report Stopped.
  launchctl.hang("list");
  tools.list_time_limit = 300ms;
  EXPECT_EQ(launchctl_list(tools), ServiceStatus::Stopped);
  ASSERT_TRUE(launchctl.hung_pid());
  EXPECT_TRUE(testing::process_gone(*launchctl.hung_pid()));
  ASSERT_TRUE(launchctl.grandchild_pid());
  // The grandchild may take a little longer to go, so it is polled up to 100 times at 20 ms
  // intervals, about 2 s in all.
  for (int i = 0; i < 100 && !testing::process_gone(*launchctl.grandchild_pid()); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(testing::process_gone(*launchctl.grandchild_pid()));
}

TEST_F(LaunchAgentTest, AListProgramThatCannotStartReadsStopped) {
  launchctl.install_plist();
  // A list program that cannot be started also reads as Stopped.
  tools.list_program = "e-ovanti-no-such-launchctl";
  EXPECT_EQ(launchctl_list(tools), ServiceStatus::Stopped);
}

TEST_F(LaunchAgentTest, TheDomainIsTheUserIdThatIdGives) {
  EXPECT_EQ(launchd_gui_domain(tools), "gui/501");
  // Spaces and the newline around the number are trimmed, so "  1234\n" gives gui/1234.
  launchctl.id_answer(0, "  1234\n");
  EXPECT_EQ(launchd_gui_domain(tools), "gui/1234");
  // A tool that fails or prints no user id: this process's own user id.
  const std::string own = "gui/" + std::to_string(::getuid());
  // When id fails, prints nothing, or prints text that is not a bare number such as "uid=12(x)",
  // the domain falls back to getuid().
  launchctl.id_answer(1, "");
  EXPECT_EQ(launchd_gui_domain(tools), own);
  launchctl.id_answer(0, "");
  EXPECT_EQ(launchd_gui_domain(tools), own);
  launchctl.id_answer(0, "uid=12(x)");
  EXPECT_EQ(launchd_gui_domain(tools), own);
  // A tool that cannot start at all: the first user's id.
  tools.id_program = "e-ovanti-no-such-id";
  // Unlike the failing cases above, an id program that cannot start gives gui/501 and not this
  // process's own id.
  EXPECT_EQ(launchd_gui_domain(tools), "gui/501");
}

TEST_F(LaunchAgentTest, BootstrapBootsOutAJobLeftLoadedThenLoadsIntoTheUserDomain) {
  // Whatever the boot-out answers (not loaded, here).
  launchctl.answer("bootout", 3);
  EXPECT_TRUE(launchctl_bootstrap(tools).has_value());
  EXPECT_THAT(launchctl.calls(),
              ElementsAre(std::string("bootout|gui/501/") + kLabel, "bootstrap|gui/501|" + plist));
}

TEST_F(LaunchAgentTest, AFailedBootstrapFallsBackToLoadWhoseResultDecides) {
  // bootstrap exits 37, so load is tried with the property list. Load succeeds, and that success
  // decides the result.
  launchctl.answer("bootstrap", 37);
  EXPECT_TRUE(launchctl_bootstrap(tools).has_value());
  EXPECT_THAT(launchctl.calls(), ElementsAre(std::string("bootout|gui/501/") + kLabel, "bootstrap|gui/501|" + plist,
                                             "load|" + plist));

  launchctl.answer("load", 5);
  auto failed = launchctl_bootstrap(tools);
  ASSERT_FALSE(failed.has_value());
  // A failed load's exit code appears as "Some(5)"; a load killed by a signal has no code and
  // shows "None".
  EXPECT_EQ(failed.error(), tools.admin_program + " a échoué (code Some(5))");

  launchctl.die_by_signal("load");
  failed = launchctl_bootstrap(tools);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), tools.admin_program + " a échoué (code None)");
}

TEST_F(LaunchAgentTest, AnAdminProgramThatCannotStartIsNamedWithTheSystemError) {
  // An admin program that cannot start is reported with the system error and its errno, not with
  // an exit-code message.
  tools.admin_program = launchctl.bin() + "/missing-launchctl";
  const auto failed = launchctl_bootstrap(tools);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), tools.admin_program + ": No such file or directory (os error 2)");
}

TEST_F(LaunchAgentTest, StopRunsKillBootoutAndUnloadAlways) {
  // Kill sends SIGTERM to the service in the user's domain, then bootout and unload run with the
  // property list, always in this order.
  EXPECT_TRUE(stop_service(tools).has_value());
  EXPECT_THAT(launchctl.calls(), ElementsAre(std::string("kill|SIGTERM|gui/501/") + kLabel, "bootout|gui/501|" + plist,
                                             "unload|" + plist));
}

TEST_F(LaunchAgentTest, StopIsDoneWhenTheJobIsUnloadedOrNotLoaded) {
  struct Case {
    const char* name;
    std::vector<const char*> succeeding;  // of kill, bootout and unload; the others answer 3
    int list_code;                        // "list" after the three, when it runs
    bool plist_left;
    bool done;
  };
  // Rows give which stop commands succeed (the others exit 3), the list exit code (0 loaded, 113
  // not loaded), whether the property list exists, and whether the stop counts as done. For
  // example, when only kill succeeds and list returns 0, the job is still loaded, so the stop is
  // not done.
  const Case cases[] = {
      {"bootout", {"bootout"}, 0, true, true},
      {"unload", {"unload"}, 0, true, true},
      // A kill alone stops nothing for good: a job kept alive starts its program again.
      {"kill_alone_job_loaded", {"kill"}, 0, true, false},
      {"kill_alone_job_not_loaded", {"kill"}, 113, true, true},
      {"none_job_not_loaded", {}, 113, true, true},
      {"none_job_loaded", {}, 0, true, false},
      // A job still loaded is not stopped because its property list is gone.
      {"none_job_loaded_without_plist", {}, 0, false, false},
      {"none_job_not_loaded_without_plist", {}, 113, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Each case starts clean: the property list is removed and then restored only if the case
    // keeps it.
    fs::remove(plist, ignored);
    if (c.plist_left) launchctl.install_plist();
    for (const char* command : {"kill", "bootout", "unload"}) launchctl.answer(command, 3);
    for (const char* command : c.succeeding) launchctl.answer(command, 0);
    launchctl.answer("list", c.list_code);
    // Counting from here isolates this case's calls from earlier cases.
    const std::size_t before = launchctl.calls().size();
    const auto stopped = stop_service(tools);
    if (c.done) {
      EXPECT_TRUE(stopped.has_value());
    } else {
      ASSERT_FALSE(stopped.has_value());
      EXPECT_EQ(stopped.error(), "launchctl n'a pas confirmé l'arrêt du processus");
    }
    // All three always run; the state is read only when neither unloading command succeeded.
    const bool unloaded = c.succeeding.size() == 1 && std::string(c.succeeding[0]) != "kill";
    EXPECT_EQ(launchctl.calls().size() - before, unloaded ? 3u : 4u);
  }
}

TEST_F(LaunchAgentTest, AStopWhoseStateCannotBeReadIsNotConfirmed) {
  launchctl.install_plist();
  for (const char* command : {"kill", "bootout", "unload"}) launchctl.answer(command, 3);
  // list hangs past the 300 ms limit. The state cannot be read, so the stop is reported as not
  // confirmed rather than done.
  launchctl.hang("list");
  tools.list_time_limit = 300ms;
  const auto stopped = stop_service(tools);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "launchctl n'a pas confirmé l'arrêt du processus");
}

// SIGCHLD ignored, as a window started by a parent that ignores it inherits it (the
// setting survives exec and the detached relaunch); the old setting comes back at the end.
class IgnoredChildSignal {
 public:
  // The previous SIGCHLD disposition is saved in saved_ for the destructor to put back.
  IgnoredChildSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGCHLD, &ignore, &saved_);
  }
  ~IgnoredChildSignal() { ::sigaction(SIGCHLD, &saved_, nullptr); }
  IgnoredChildSignal(const IgnoredChildSignal&) = delete;
  IgnoredChildSignal& operator=(const IgnoredChildSignal&) = delete;

 private:
  struct sigaction saved_ {};
};

// With SIGCHLD ignored, POSIX lets children be reaped automatically, so their exit status may be
// unavailable to a wait. Each case checks that failures and states still come out as they do
// without the ignored signal.
TEST_F(LaunchAgentTest, FailuresStayFailuresWhenTheWindowIgnoresChildSignals) {
  launchctl.install_plist();
  struct Case {
    const char* name;
    std::function<void()> answers;
    std::function<void()> check;
  };
  const auto all_fail = [&] {
    for (const char* command : {"kill", "bootout", "unload"}) launchctl.answer(command, 3);
    launchctl.answer("list", 0);  // still loaded
  };
  const std::vector<Case> cases{
      {"stop_not_confirmed", all_fail,
       [&] {
         const auto stopped = stop_service(tools);
         ASSERT_FALSE(stopped.has_value());
         EXPECT_EQ(stopped.error(), "launchctl n'a pas confirmé l'arrêt du processus");
       }},
      {"bootstrap_then_load_fail",
       [&] {
         launchctl.answer("bootstrap", 37);
         launchctl.answer("load", 5);
       },
       [&] {
         const auto loaded = launchctl_bootstrap(tools);
         ASSERT_FALSE(loaded.has_value());
         EXPECT_EQ(loaded.error(), tools.admin_program + " a échoué (code Some(5))");
       }},
      {"load_killed", [&] { launchctl.die_by_signal("load"); },
       [&] {
         const auto loaded = launchctl_bootstrap(tools);
         ASSERT_FALSE(loaded.has_value());
         EXPECT_EQ(loaded.error(), tools.admin_program + " a échoué (code None)");
       }},
      {"list_failed_with_a_pid_in_its_output", [&] { launchctl.answer("list", 1, "\"PID\" = 12;\n"); },
       [&] { EXPECT_EQ(launchctl_list(tools), ServiceStatus::Stopped); }},
      {"list_running", [&] { launchctl.answer("list", 0, "\"PID\" = 12;\n"); },
       [&] { EXPECT_EQ(launchctl_list(tools), ServiceStatus::Running); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answers are scripted first. The guard lives only around the check, so the old
    // disposition returns after each case.
    c.answers();
    IgnoredChildSignal ignored;
    c.check();
  }
}

#ifndef __APPLE__
// Off macOS, both the list and the admin roles point at a program beside this test's own
// executable, found through /proc/self/exe. id is the bare name, the list limit is 20 s, and no
// executable is preset.
TEST(DefaultServiceTools, WithoutLaunchdBothLaunchctlCommandsGoToTheStandinBesideTheExecutable) {
  const ServiceTools tools = default_service_tools();
  const fs::path beside = fs::read_symlink("/proc/self/exe").replace_filename("e-ovanti-launchctl");
  EXPECT_EQ(tools.list_program, beside.string());
  EXPECT_EQ(tools.admin_program, beside.string());
  EXPECT_EQ(tools.id_program, "id");
  EXPECT_EQ(tools.list_time_limit, std::chrono::seconds(20));
  EXPECT_FALSE(tools.executable.has_value());
}
#endif

TEST(XmlEscape, EscapesTheFiveCharactersAmpersandFirst) {
  // The ampersand is escaped first, so "&lt;" becomes "&amp;lt;". Non-ASCII text passes through
  // unchanged.
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(xml_escape("/Users/élodie/e-ovanti"), "/Users/élodie/e-ovanti");
}

TEST(AgentProgram, TheWindowOnlyBuildRunsADriverBesideIt) {
  struct Case {
    std::string executable;
    std::vector<std::string> beside;
    std::optional<std::string> expected;  // none: the refusal
  };
  // Rows give the executable name, the files beside it, and the expected program, or none for the
  // refusal. A name without the -gui part runs itself. A -gui name prefers the plain driver name
  // over the -driver name and keeps its extension. It refuses when neither exists, as with .exe
  // when only extensionless files are present.
  const Case cases[] = {
      {"e-ovanti", {}, "e-ovanti"},
      {"e-ovanti-gui", {"e-ovanti-driver"}, "e-ovanti-driver"},
      {"e-ovanti-gui", {"e-ovanti", "e-ovanti-driver"}, "e-ovanti"},
      {"e-ovanti-gui", {}, std::nullopt},
      {"e-ovanti-gui.exe", {"e-ovanti.exe"}, "e-ovanti.exe"},
      {"e-ovanti-gui.exe", {"e-ovanti", "e-ovanti-driver"}, std::nullopt},
      {"other", {}, "other"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    // Each case gets its own temporary directory, so files from one row cannot satisfy another.
    for (const auto& name : c.beside) std::ofstream(dir / name) << "x";
    const auto program = agent_program_for(dir / c.executable);
    if (c.expected) {
      ASSERT_TRUE(program.has_value()) << c.executable;
      EXPECT_EQ(*program, fs::path(dir / *c.expected));
    } else {
      ASSERT_FALSE(program.has_value()) << c.executable;
      EXPECT_EQ(program.error(),
                "Le binaire GUI autonome ne contient pas le driver. Installez e-ovanti ou e-ovanti-driver dans le même "
                "dossier.");
    }
  }
}

TEST(FindDriverBinary, ReplacesTheFileNameAndKeepsTheExtension) {
  testing::TempDir dir;
  std::ofstream(dir / "e-ovanti") << "x";
  std::ofstream(dir / "e-ovanti.bin") << "x";
  fs::create_directories(dir / "e-ovanti-driver");
  // The given name replaces the file name and the executable's extension is kept, so a .bin
  // executable finds the .bin driver.
  EXPECT_EQ(find_driver_binary(dir / "e-ovanti-gui", "e-ovanti"), fs::path(dir / "e-ovanti"));
  EXPECT_EQ(find_driver_binary(dir / "e-ovanti-gui.bin", "e-ovanti"), fs::path(dir / "e-ovanti.bin"));
  // Something that exists, whatever it is.
  EXPECT_EQ(find_driver_binary(dir / "e-ovanti-gui", "e-ovanti-driver"), fs::path(dir / "e-ovanti-driver"));
  EXPECT_EQ(find_driver_binary(dir / "e-ovanti-gui", "e-ovanti-missing"), std::nullopt);
  // Only the executable's own directory is searched. Here sub/ holds nothing, so no driver is
  // found.
  EXPECT_EQ(find_driver_binary(dir / "sub/e-ovanti-gui", "e-ovanti"), std::nullopt);
}

}  // namespace
}  // namespace eovanti::gui
