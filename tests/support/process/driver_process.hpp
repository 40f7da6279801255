#pragma once
// The built e-ovanti run in a sandbox: a temporary directory holding the home directory,
// the working directory (with an empty .env, so no .env above it is read) and the
// journal; the HTTP API on a free loopback port.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process/child_process.hpp"
#include "tests/support/process/loopback_http_client.hpp"

namespace eovanti::testing {

// Path of the executable under test.
std::string e_ovanti_path();

// Whether the hosted-service endpoint built into the executable is on this machine; the
// driver connects to it as soon as it starts, so driver runs are skipped otherwise.
bool saas_endpoint_is_loopback();

#define EOVANTI_REQUIRE_LOOPBACK_SAAS()                                                            \
  do {                                                                                             \
    if (!::eovanti::testing::saas_endpoint_is_loopback())                                          \
      GTEST_SKIP() << "hosted-service endpoint of this build is not a loopback address";           \
  } while (0)

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& root() const { return root_; }
  const std::string& home() const { return home_; }
  const std::string& work() const { return work_; }
  // HOME, NO_COLOR=1, DRIVER_HOST=127.0.0.1 and OPERATION_JOURNAL_FILE in the sandbox.
  std::map<std::string, std::string> base_environment() const;

 private:
  std::string root_;
  std::string home_;
  std::string work_;
};

// Log lines of an output, each without its timestamp: "LEVEL target: message" with the
// level in its five-character form (" INFO"). A line whose prefix is not the expected
// timestamp and level comes back as "<unformatted> " followed by the line.
std::vector<std::string> log_records(const std::string& output);
// The records whose target is one of `targets`.
std::vector<std::string> records_of(const std::vector<std::string>& records, const std::vector<std::string>& targets);
std::size_t count_records_starting(const std::vector<std::string>& records, const std::string& prefix);

using Env = std::map<std::string, std::string>;

inline constexpr const char* kReadyLine = "[runtime] Tous les Profils MCF sont prêts : [1]";
inline constexpr const char* kLastEndpointLine = "/ports          — liste ports série\n";

// e-ovanti started in a sandbox with the base environment, DRIVER_PORT set to a free
// port and `extra` on top (an entry overrides the base one).
class ProcessRun {
 public:
  explicit ProcessRun(const std::map<std::string, std::string>& extra,
                      const std::vector<std::string>& arguments = {"--driver-only"});
  ProcessRun(const std::map<std::string, std::string>& extra, const std::vector<std::string>& arguments,
             uint16_t port);

  uint16_t port() const { return port_; }
  ChildProcess& process() { return *process_; }
  const Sandbox& sandbox() const { return sandbox_; }
  std::vector<std::string> records() const { return log_records(process_->out()); }

  // Waits for the readiness line and the endpoint lines (the HTTP API then listens).
  bool wait_ready();
  std::optional<HttpAnswer> get(const std::string& target, const HeaderList& headers = {});

 private:
  Sandbox sandbox_;
  uint16_t port_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace eovanti::testing
