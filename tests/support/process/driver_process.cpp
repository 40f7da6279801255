/*
 * Builds the sandbox and child process that the e-ovanti tests run against, and parses the child's
 * log output. ProcessRun creates a Sandbox and starts the executable in its work directory, with
 * the sandbox environment plus DRIVER_PORT and the caller's entries. It then answers readiness
 * checks and HTTP GET requests on that port. log_records strips timestamps so that records_of and
 * count_records_starting can match on level, target and message.
 */
#include "tests/support/process/driver_process.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace eovanti::testing {

namespace fs = std::filesystem;

std::string e_ovanti_path() { return EOVANTI_EXECUTABLE; }

bool saas_endpoint_is_loopback() {
  const std::string host = EOVANTI_BUILD_SAAS_HOST;
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "e-ovanti-app-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the path of the directory it
  // created.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  home_ = root_ + "/home";
  work_ = root_ + "/work";
  fs::create_directories(home_);
  fs::create_directories(work_);
  std::ofstream(work_ + "/.env") << "# nothing\n";
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  // Errors are ignored so that a failed removal cannot throw from the destructor.
  fs::remove_all(root_, ignored);
}

std::map<std::string, std::string> Sandbox::base_environment() const {
  return {{"HOME", home_},
          {"NO_COLOR", "1"},
          {"DRIVER_HOST", "127.0.0.1"},
          {"OPERATION_JOURNAL_FILE", root_ + "/journal"}};
}

std::vector<std::string> log_records(const std::string& output) {
  static const std::regex prefix(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) )");
  std::vector<std::string> records;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_search(line, match, prefix)) {
      // The matched prefix is 28 characters (10 for the date, 1 for T, 15 for the time with six
      // fractional digits, 1 for Z and 1 space), so the kept text starts at the five-character
      // level.
      records.push_back(line.substr(28));
    } else {
      records.push_back("<unformatted> " + line);
    }
  }
  return records;
}

std::vector<std::string> records_of(const std::vector<std::string>& records, const std::vector<std::string>& targets) {
  std::vector<std::string> kept;
  for (const auto& record : records) {
    if (record.size() < 6) continue;
    // Level and space take the first six characters, so the target runs from index 6 to the first
    // ": "; for " INFO api: up" it is "api". Records without ": " are dropped.
    const std::size_t colon = record.find(": ", 6);
    if (colon == std::string::npos) continue;
    const std::string target = record.substr(6, colon - 6);
    for (const auto& t : targets) {
      if (target == t) {
        kept.push_back(record);
        break;
      }
    }
  }
  return kept;
}

std::size_t count_records_starting(const std::vector<std::string>& records, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& r : records) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

ProcessRun::ProcessRun(const std::map<std::string, std::string>& extra, const std::vector<std::string>& arguments)
    : ProcessRun(extra, arguments, free_loopback_port()) {}

// Members are built in declaration order, so the sandbox exists before the child starts. They are
// destroyed in reverse, so the child is killed before the sandbox directory is removed.
ProcessRun::ProcessRun(const std::map<std::string, std::string>& extra, const std::vector<std::string>& arguments,
                       uint16_t port)
    : port_(port) {
  auto environment = sandbox_.base_environment();
  environment["DRIVER_PORT"] = std::to_string(port_);
  // Applied after DRIVER_PORT, so extra can override it as well as the base entries.
  for (const auto& [k, v] : extra) environment[k] = v;
  process_ = std::make_unique<ChildProcess>(e_ovanti_path(), arguments, environment, sandbox_.work());
}

bool ProcessRun::wait_ready() {
  // The endpoint reports before it logs its endpoint lines: the readiness line and the
  // endpoint lines come in either order.
  return process_->wait_until(
      [&] {
        const std::string& out = process_->out();
        return out.find(kReadyLine) != std::string::npos && out.find(kLastEndpointLine) != std::string::npos;
      },
      milliseconds(5000));
}

std::optional<HttpAnswer> ProcessRun::get(const std::string& target, const HeaderList& headers) {
  return http_request(port_, "GET", target, headers);
}

}  // namespace eovanti::testing
