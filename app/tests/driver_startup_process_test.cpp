// Driver mode of e-ovanti, run as a process: the banner and start lines, the start-up
// checks of the profiles and an HTTP port that another socket holds.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process/driver_process.hpp"

namespace eovanti::testing {
namespace {

// The rule line printed above and below the banner title, compared byte for byte.
const std::string kRule = "═══════════════════════════════════════════════";

// The exit status of a driver that could not run, whatever stopped it.
constexpr int kDriverEndedStatus = 3;

// The level field is five characters wide and right-aligned, so INFO and WARN lines start with a
// blank and ERROR lines do not; the first line comes from the entry point and the next four from
// the driver.
std::vector<std::string> banner() {
  return {" INFO e_ovanti: Starting driver in interactive mode",
          " INFO e_ovanti_driver: " + kRule,
          " INFO e_ovanti_driver:   E-Ovanti Driver  v1.0.0",
          " INFO e_ovanti_driver:   Mode : SaaS (WebSocket uniquement)",
          " INFO e_ovanti_driver: " + kRule};
}

std::vector<std::string> endpoint_lines(uint16_t port) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string server = " INFO e_ovanti_driver::server: ";
  return {server + "[server:1] Driver MCF SaaS démarré → " + base,
          server + "[server] Endpoints de diagnostic :",
          server + "  GET  " + base + "/health",
          server + "  GET  " + base + "/check          — connectivité MCF",
          server + "  GET  " + base + "/info           — infos device + contribuable",
          server + "  GET  " + base + "/ports          — liste ports série"};
}

// The lines of the entry point, the driver and the HTTP server (the hosted-service
// link logs on its own target, interleaved).
std::vector<std::string> start_records(const ProcessRun& run) {
  // Keeps the records of these three log targets, so lines of other targets, such as the
  // hosted-service link, do not break the sequence.
  return records_of(run.records(), {"e_ovanti", "e_ovanti_driver", "e_ovanti_driver::server"});
}

struct StartCase {
  const char* name;
  std::map<std::string, std::string> environment;
  // The per-profile line and what follows it, before the endpoint lines; "{port}" stands
  // for the HTTP port.
  std::vector<std::string> profile_lines;
};
// gtest prints a parameter through PrintTo; printing the name keeps failure messages short.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartLines : public ::testing::TestWithParam<StartCase> {};

std::string with_port(std::string text, uint16_t port) {
  const auto at = text.find("{port}");
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

TEST_P(StartLines, AreWrittenInOrderByteForByte) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  ProcessRun run(GetParam().environment);
  ASSERT_TRUE(run.wait_ready()) << run.process().out();
  std::vector<std::string> expected = banner();
  // One active profile, since the compiled capacity is 1.
  expected.push_back(" INFO e_ovanti_driver: [init] 1 profil(s) MCF actif(s)");
  for (const auto& line : GetParam().profile_lines) expected.push_back(with_port(line, run.port()));
  // kReadyLine comes from the process support header and is the last line of the entry and driver
  // targets.
  expected.push_back(std::string(" INFO e_ovanti_driver: ") + kReadyLine);
  // The endpoint reports before it logs, so its lines and the readiness line may come in
  // either order; each sequence is exact.
  EXPECT_EQ(records_of(run.records(), {"e_ovanti", "e_ovanti_driver"}), expected) << run.process().out();
  // The server lines are compared as a sequence of their own because they interleave with the
  // driver's.
  EXPECT_EQ(records_of(run.records(), {"e_ovanti_driver::server"}), endpoint_lines(run.port()))
      << run.process().out();
  const std::string out = run.process().out();
  // A task line must not come before the profile's init line.
  EXPECT_LT(out.find("[init:1] "), out.find("[server:1] Driver MCF SaaS démarré")) << "tasks start after the init lines";
  for (const auto& record : run.records()) {
    // No record may start with "<unformatted>".
    EXPECT_EQ(record.rfind("<unformatted>", 0), std::string::npos) << record;
  }
  EXPECT_EQ(run.process().out().find('\x1b'), std::string::npos) << "NO_COLOR=1 writes no escape sequence";
}

// Three profiles: auto detection with the simulator, a blank port that behaves exactly like no
// port, and a named datamega profile whose NAME replaces "MCF 1" and that, without MCF_MOCK,
// writes no WARN line. The lambda turns each case name into the test name, so names must be valid
// gtest identifiers.
INSTANTIATE_TEST_SUITE_P(
    Profiles, StartLines,
    ::testing::Values(
        StartCase{"simulated_auto_detection",
                  {{"MCF_MOCK", "1"}},
                  {" INFO e_ovanti_driver: [init:1] MCF 1 — module=auto VID:PID=03EB:6119 (détection auto) — HTTP "
                   "127.0.0.1:{port}",
                   " WARN e_ovanti_driver: [init:1] MCF_MOCK actif — communications fiscales simulées"}},
        StartCase{"blank_port_detects",
                  {{"MCF_MOCK", "1"}, {"DEVICE_PORT", "   "}},
                  {" INFO e_ovanti_driver: [init:1] MCF 1 — module=auto VID:PID=03EB:6119 (détection auto) — HTTP "
                   "127.0.0.1:{port}",
                   " WARN e_ovanti_driver: [init:1] MCF_MOCK actif — communications fiscales simulées"}},
        StartCase{"named_datamega_fixed_port",
                  {{"NAME", "Caisse A"}, {"DEVICE_KIND", "datamega"}, {"DEVICE_PORT", "COM3"},
                   {"DEVICE_VID", "05C6"}, {"DEVICE_PID", "9018"}},
                  {" INFO e_ovanti_driver: [init:1] Caisse A — module=datamega VID:PID=05C6:9018 (port fixé : COM3) "
                   "— HTTP 127.0.0.1:{port}"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A host that is not a numeric socket address is looked up; the texts keep the host as
// configured and the endpoint listens on one address only.
struct HostCase {
  // The value given to DRIVER_HOST.
  const char* name;
  std::string host;
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class ListenHost : public ::testing::TestWithParam<HostCase> {};

// Whether /etc/hosts names `host`, so that looking it up sends no query off the machine.
bool hosts_file_names(const std::string& host) {
  // A missing or unreadable file ends the loop at once and gives false, which makes the localhost
  // case skip.
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    // Everything from '#' on is a comment; with no '#' find gives npos and the whole line is kept.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string word;
    words >> word;  // the address
    while (words >> word) {
      if (word == host) return true;
    }
  }
  return false;
}

TEST_P(ListenHost, IsLookedUpAndServed) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  const std::string host = GetParam().host;
  // The test is skipped rather than having the driver resolve localhost through some other source.
  if (host == "localhost" && !hosts_file_names(host)) GTEST_SKIP() << "localhost is not in /etc/hosts";
  ProcessRun run(Env{{"DRIVER_HOST", host}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();
  // The host is written without brackets, even for an IPv6 address: "::1" and port 8123 give
  // "::1:8123".
  const std::string address = host + ":" + std::to_string(run.port());
  const auto records = start_records(run);
  EXPECT_NE(std::find(records.begin(), records.end(),
                      " INFO e_ovanti_driver: [init:1] MCF 1 — module=auto VID:PID=03EB:6119 (détection auto) — HTTP " +
                          address),
            records.end())
      << run.process().out();
  EXPECT_NE(std::find(records.begin(), records.end(),
                      " INFO e_ovanti_driver::server: [server:1] Driver MCF SaaS démarré → http://" + address),
            records.end())
      << run.process().out();
  // The two requests differ only in their last argument. Exactly one must be answered, and for
  // "::1" it must be the one kept in v6, so the endpoint listens on a single resolved address.
  const auto v4 = http_request(run.port(), "GET", "/health", {}, milliseconds(2000), false);
  const auto v6 = http_request(run.port(), "GET", "/health", {}, milliseconds(2000), true);
  EXPECT_TRUE(v4.has_value() != v6.has_value()) << "exactly one address listens";
  if (host == "::1") {
    EXPECT_TRUE(v6.has_value());
  }
  // Whichever request was answered must be a 200.
  const auto& answer = v4 ? v4 : v6;
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ListenHost,
                         ::testing::Values(HostCase{"ipv6_loopback_without_brackets", "::1"},
                                           HostCase{"localhost", "localhost"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ValidationCase {
  const char* name;
  std::map<std::string, std::string> environment;
  // The text after the fixed prefix of both ERROR lines.
  std::string message;
};
void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.name; }

class ValidationFailure : public ::testing::TestWithParam<ValidationCase> {};

// The banner, the two ERROR lines, nothing started, and a status that says the driver
// could not run.
TEST_P(ValidationFailure, StopsTheDriverWithTwoErrorLines) {
  const ValidationCase& c = GetParam();
  ProcessRun run(c.environment);
  // An empty result means the process was still running after 5 s.
  const auto status = run.process().wait_exit(milliseconds(5000));
  ASSERT_TRUE(status.has_value()) << run.process().out();
  // 3 is the status the driver's ending is expected to give whatever made it stop.
  EXPECT_EQ(*status, kDriverEndedStatus);
  std::vector<std::string> expected = banner();
  expected.push_back("ERROR e_ovanti_driver: [init] Configuration multi-MCF invalide : " + c.message);
  expected.push_back("ERROR e_ovanti_driver: [runtime] Arrêt du driver : Validation : " + c.message);
  // Exactly the banner and the two errors: no "[init] 1 profil(s)" line, so validation comes
  // before any profile is announced.
  EXPECT_EQ(run.records(), expected) << run.process().out();
  // The port is the one the run was given; a short timeout suffices since nothing should accept.
  EXPECT_FALSE(http_request(run.port(), "GET", "/health", {}, milliseconds(500))) << "nothing listens";
}

INSTANTIATE_TEST_SUITE_P(
    Checks, ValidationFailure,
    ::testing::Values(
        ValidationCase{"count_two", {{"MCF_COUNT", "2"}}, "MCF_COUNT doit être compris entre 1 et la capacité compilée (1)"},
        ValidationCase{"count_zero", {{"MCF_COUNT", "0"}}, "MCF_COUNT doit être compris entre 1 et la capacité compilée (1)"},
        ValidationCase{"count_before_profile_checks",
                       {{"MCF_COUNT", "2"}, {"DRIVER_HOST", ""}},
                       "MCF_COUNT doit être compris entre 1 et la capacité compilée (1)"},
        ValidationCase{"dtr_before_timeouts",
                       {{"DEVICE_DTR", "yes"}, {"DEVICE_WRITE_TIMEOUT_MS", "5"}},
                       "MCF 1 : DEVICE_DTR : utilisez auto, true ou false"},
        ValidationCase{"write_timeout_low",
                       {{"DEVICE_WRITE_TIMEOUT_MS", "99"}},
                       "MCF 1 : DEVICE_WRITE_TIMEOUT_MS doit être compris entre 100 et 30000 ms"},
        ValidationCase{"detect_timeout_high",
                       {{"DEVICE_AUTO_DETECT_TIMEOUT_MS", "30001"}},
                       "MCF 1 : DEVICE_AUTO_DETECT_TIMEOUT_MS doit être compris entre 500 et 30000 ms"},
        ValidationCase{"empty_host", {{"DRIVER_HOST", ""}}, "MCF 1 : DRIVER_HOST est obligatoire"},
        ValidationCase{"blank_host_before_port",
                       {{"DRIVER_HOST", "   "}, {"DRIVER_PORT", "0"}},
                       "MCF 1 : DRIVER_HOST est obligatoire"},
        ValidationCase{"port_zero", {{"DRIVER_PORT", "0"}}, "MCF 1 : DRIVER_PORT doit être supérieur à 0"},
        ValidationCase{"any_address_without_token",
                       {{"DRIVER_HOST", "0.0.0.0"}},
                       "MCF 1 : DRIVER_API_TOKEN est obligatoire pour écouter sur '0.0.0.0'. Pour une migration legacy "
                       "temporaire, activez ALLOW_UNAUTHENTICATED_REMOTE=true"},
        ValidationCase{"blank_token_is_no_token",
                       {{"DRIVER_HOST", " 0.0.0.0 "}, {"DRIVER_API_TOKEN", "  "}},
                       "MCF 1 : DRIVER_API_TOKEN est obligatoire pour écouter sur '0.0.0.0'. Pour une migration legacy "
                       "temporaire, activez ALLOW_UNAUTHENTICATED_REMOTE=true"},
        ValidationCase{"token_with_accents",
                       {{"DRIVER_API_TOKEN", "s\xC3\xA9" "curit\xC3\xA9"}},
                       "MCF 1 : DRIVER_API_TOKEN ne peut contenir que des caractères ASCII visibles (lettres sans "
                       "accent, chiffres, ponctuation), des espaces et des tabulations"},
        ValidationCase{"second_cors_origin",
                       {{"DRIVER_CORS_ORIGINS", "https://app.example.test,ftp://files.example.test"}},
                       "MCF 1 : origine CORS invalide 'ftp://files.example.test'; utilisez une origine http:// ou "
                       "https:// complète"}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal path under a regular file cannot be resolved: its text, without prefix.
TEST(ValidationFailureJournal, UnresolvableJournalPath) {
  // Sandbox provides a scratch directory for the plain file.
  Sandbox scratch;
  const std::string file = scratch.root() + "/plain-file";
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  ProcessRun run(Env{{"OPERATION_JOURNAL_FILE", file + "/journal"}});
  const auto status = run.process().wait_exit(milliseconds(5000));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, kDriverEndedStatus);
  // Built from strerror so it matches the platform's text for ENOTDIR, followed by the error
  // number.
  const std::string message = std::string("Journal inaccessible : ") + std::strerror(ENOTDIR) + " (os error " +
                              std::to_string(ENOTDIR) + ")";
  const auto records = run.records();
  // Five banner lines plus two errors make seven records, so the errors sit at indexes 5 and 6.
  ASSERT_EQ(records.size(), banner().size() + 2) << run.process().out();
  EXPECT_EQ(records[5], "ERROR e_ovanti_driver: [init] Configuration multi-MCF invalide : " + message);
  EXPECT_EQ(records[6], "ERROR e_ovanti_driver: [runtime] Arrêt du driver : Validation : " + message);
}

// A log filter of "warn" hides the entry line and the banner, not the errors.
TEST(LogFilter, WarnHidesTheBanner) {
  // DRIVER_PORT 0 fails validation, so the process ends and its output is complete.
  ProcessRun run(Env{{"EOVANTI_LOG", "warn"}, {"DRIVER_PORT", "0"}});
  const auto status = run.process().wait_exit(milliseconds(5000));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, kDriverEndedStatus);
  const std::vector<std::string> expected{
      "ERROR e_ovanti_driver: [init] Configuration multi-MCF invalide : MCF 1 : DRIVER_PORT doit être supérieur à 0",
      "ERROR e_ovanti_driver: [runtime] Arrêt du driver : Validation : MCF 1 : DRIVER_PORT doit être supérieur à 0"};
  // The INFO lines of the banner and entry point are gone, and only the two ERROR lines remain.
  EXPECT_EQ(run.records(), expected) << run.process().out();
}

// Colours stay on when NO_COLOR is set but empty.
TEST(LogColours, EmptyNoColorKeepsColours) {
  // DRIVER_PORT 0 makes the process end, so its whole output can be searched.
  ProcessRun run(Env{{"NO_COLOR", ""}, {"DRIVER_PORT", "0"}});
  ASSERT_TRUE(run.process().wait_exit(milliseconds(5000)).has_value());
  // "\x1b[" starts a colour sequence; an empty NO_COLOR must not turn colours off.
  EXPECT_NE(run.process().out().find("\x1b["), std::string::npos) << run.process().out();
  EXPECT_NE(run.process().out().find("DRIVER_PORT doit être supérieur à 0"), std::string::npos);
}

// Another socket listens on the port: the bind error, the retry line, then no profile is
// ready and the driver stops; the process ends with the status of a driver that could
// not run.
TEST(PortInUse, NoProfileReadyStopsTheDriver) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  // HeldPort keeps another socket listening on a port for the test's lifetime; the run is given
  // that port.
  HeldPort held;
  ProcessRun run(Env{{"MCF_MOCK", "1"}}, {"--driver-only"}, held.port());
  const auto status = run.process().wait_exit(milliseconds(5000));
  ASSERT_TRUE(status.has_value()) << run.process().out();
  EXPECT_EQ(*status, kDriverEndedStatus);
  const std::string address = "127.0.0.1:" + std::to_string(held.port());
  // The OS text for EADDRINUSE followed by its number, as it appears in the bind error, the stop
  // line and the retry line.
  const std::string reason = std::string(std::strerror(EADDRINUSE)) + " (os error " + std::to_string(EADDRINUSE) + ")";
  std::vector<std::string> expected = banner();
  expected.push_back(" INFO e_ovanti_driver: [init] 1 profil(s) MCF actif(s)");
  expected.push_back(" INFO e_ovanti_driver: [init:1] MCF 1 — module=auto VID:PID=03EB:6119 (détection auto) — HTTP " +
                     address);
  expected.push_back(" WARN e_ovanti_driver: [init:1] MCF_MOCK actif — communications fiscales simulées");
  // The bind failure is logged on the server target, right after the profile lines.
  expected.push_back("ERROR e_ovanti_driver::server: [server:1] Impossible de démarrer le serveur TCP " + address +
                     " : " + reason);
  // With the only profile failing, the driver stops with an internal error that names the profile
  // and the reason.
  expected.push_back(
      "ERROR e_ovanti_driver: [runtime] Arrêt du driver : Erreur interne : Aucun Profil MCF n'a pu démarrer : MCF 1: " +
      reason);
  // The endpoint task's retry line races with the stop of the driver (it may come before
  // or after the last line, or not at all when the process ends first).
  const std::string retry = "ERROR e_ovanti_driver: [runtime:1] Endpoint HTTP SaaS indisponible : Erreur interne : "
                            "Bind HTTP " + address + " impossible : " + reason + " ; nouvelle tentative dans 2 s";
  // start_records leaves out other targets, so the retry line is the only line whose place varies.
  std::vector<std::string> records = start_records(run);
  const auto at = std::find(records.begin(), records.end(), retry);
  if (at != records.end()) {
    // The expected list holds the banner (indexes 0–4), the init line (5), the profile line (6)
    // and the WARN line (7), so the bind error is at 8 and the retry line must come after it.
    EXPECT_GT(at - records.begin(), 8) << "after the bind error line";
    // Removed so that the remaining lines compare exactly, whether or not the retry appeared.
    records.erase(at);
  }
  EXPECT_EQ(records, expected) << run.process().out();
  // The start announcement of the server must never be written when the bind failed.
  EXPECT_EQ(run.process().out().find("Driver MCF SaaS démarré"), std::string::npos);
}

// Driver mode's runtime has one thread per processor core the process may run on: the
// main thread and the named workers.
TEST(Runtime, RunsOneThreadPerProcessorCore) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  cpu_set_t cores;
  CPU_ZERO(&cores);
  // pid 0 means the calling process, so the count comes from the test's own affinity mask.
  ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
  ProcessRun run(Env{{"MCF_MOCK", "1"}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();
  int workers = 0;
  // Each entry under /proc/<pid>/task is one thread of the driver, and its comm file holds the
  // thread name; "runtime-worker" has 14 characters and fits the 15-character limit of comm.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(run.process().pid()) + "/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == "runtime-worker") ++workers;
  }
  // The main thread takes one core, so 4 allowed cores mean 3 named workers.
  EXPECT_EQ(workers, CPU_COUNT(&cores) - 1);
}

}  // namespace
}  // namespace eovanti::testing
