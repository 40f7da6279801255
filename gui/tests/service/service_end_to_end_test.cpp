// The whole road on this machine: the service actions run the real launchctl stand-in,
// which runs the real driver (simulated device, HTTP API on a free loopback port) in
// the background from the property list that the install wrote, with a temporary HOME.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/config/app_dirs.hpp"
#include "gui/service/http_port_probe.hpp"
#include "gui/service/launch_agent.hpp"
#include "gui/service/service_actions.hpp"
#include "gui/tests/service/scripted_launchctl.hpp"
#include "tests/support/process/loopback_http_client.hpp"
#include "tests/support/process/driver_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/launchctl_standin/job_supervisor.hpp"
#include "tools/launchctl_standin/state_directory.hpp"

namespace eovanti::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServiceEndToEnd : public ::testing::Test {
 protected:
  ServiceEndToEnd() : home_env_("HOME", dir_ / "home") {
    fs::create_directories(dir_ / "home");
    tools_.list_program = EOVANTI_LAUNCHCTL_STANDIN;
    tools_.admin_program = EOVANTI_LAUNCHCTL_STANDIN;
    tools_.id_program = "id";
    tools_.executable = testing::e_ovanti_path();
    target_.profile_number = 1;
    target_.driver_host = "127.0.0.1";
    target_.driver_port = testing::free_loopback_port();
  }

  ~ServiceEndToEnd() override {
    // Whatever happened, nothing keeps running.
    if (auto state = launchctl::StateDirectory::open_for_user()) {
      launchctl::unload_job(*state, kLaunchAgentLabel, 30s);
    }
  }

  ServiceActionResult run(const std::function<void(ServiceActionSender)>& start) {
    auto [sender, receiver] = make_service_action_channel();
    start(std::move(sender));
    return receiver.receive_for(120s).value_or(ServiceActionResult::failed("no result"));
  }

  // The driver's process id once /health answers.
  std::optional<std::uint32_t> wait_for_health() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto answer = testing::http_request(target_.driver_port, "GET", "/health", {}, 2s); answer && answer->status == 200) {
        const auto body = nlohmann::json::parse(answer->body, nullptr, false);
        if (body.is_object() && body.contains("process_id")) return body["process_id"].get<std::uint32_t>();
        return 0;
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  bool supervisor_running() {
    auto state = launchctl::StateDirectory::open_for_user();
    return state && state->supervisor_of(kLaunchAgentLabel).has_value();
  }

  testing::TempDir dir_;
  testing::ScopedEnv home_env_;
  ServiceTools tools_;
  ProbeTarget target_;
};

// The log files lie in /tmp under fixed names: a file of another user there is refused.
bool log_files_usable() {
  for (const char* path : {"/tmp/e-ovanti-driver.log", "/tmp/e-ovanti-driver.err"}) {
    struct stat st {};
    if (::lstat(path, &st) == 0 && (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode))) return false;
  }
  return true;
}

TEST_F(ServiceEndToEnd, InstallStopStartStopUninstallWithTheRealDriver) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  if (!log_files_usable()) GTEST_SKIP() << "/tmp/e-ovanti-driver.log or .err belongs to another user";

  // What the window saves before an install: the driver's .env in the application
  // directory, which is the agent's working directory.
  const fs::path app_dir = app_dirs();
  ASSERT_EQ(app_dir, fs::path(dir_ / "home") / "Library/Application Support/com.korvane.mcf-driver");
  std::ofstream(app_dir / ".env") << "MCF_MOCK=true\nDRIVER_HOST=127.0.0.1\nDRIVER_PORT=" << target_.driver_port
                                  << "\nOPERATION_JOURNAL_FILE=" << dir_ / "journal.sqlite3" << "\n";
  const std::vector<ProbeTarget> targets{target_};
  EXPECT_EQ(launchctl_list(tools_), ServiceStatus::NotInstalled);

  auto result = run([&](ServiceActionSender s) { install_service_action(std::move(s), app_dir, targets, tools_); });
  ASSERT_EQ(result, ServiceActionResult::done("Service installé et activé.", ServiceStatus::Running));
  const auto first_pid = wait_for_health();
  ASSERT_TRUE(first_pid.has_value()) << "the driver did not answer /health";
  EXPECT_EQ(launchctl_list(tools_), ServiceStatus::Running);

  result = run([&](ServiceActionSender s) { stop_service_action(std::move(s), tools_); });
  EXPECT_EQ(result, ServiceActionResult::done("Service arrêté.", ServiceStatus::Stopped));
  // Stopped means gone: the port is free at once and the driver has ended.
  EXPECT_TRUE(probe_http_ports(targets).has_value());
  if (*first_pid != 0) {
    EXPECT_TRUE(testing::process_gone(static_cast<int>(*first_pid)));
  }
  EXPECT_FALSE(supervisor_running());

  result = run([&](ServiceActionSender s) { start_service_action(std::move(s), targets, tools_); });
  ASSERT_EQ(result, ServiceActionResult::done("Service démarré.", ServiceStatus::Running));
  const auto second_pid = wait_for_health();
  ASSERT_TRUE(second_pid.has_value());
  EXPECT_NE(*second_pid, *first_pid);

  // A second start is refused while it runs.
  result = run([&](ServiceActionSender s) { start_service_action(std::move(s), targets, tools_); });
  EXPECT_EQ(result.kind, ServiceActionResult::Kind::Failed);

  result = run([&](ServiceActionSender s) { stop_service_action(std::move(s), tools_); });
  EXPECT_EQ(result, ServiceActionResult::done("Service arrêté.", ServiceStatus::Stopped));
  result = run([&](ServiceActionSender s) { uninstall_service_action(std::move(s), tools_); });
  EXPECT_EQ(result, ServiceActionResult::done("Service désinstallé.", ServiceStatus::NotInstalled));
  EXPECT_EQ(launchctl_list(tools_), ServiceStatus::NotInstalled);
  EXPECT_FALSE(fs::exists(launch_agent_plist_path()));

  // Nothing is left behind.
  EXPECT_FALSE(supervisor_running());
  if (*second_pid != 0) {
    EXPECT_TRUE(testing::process_gone(static_cast<int>(*second_pid)));
  }
  EXPECT_TRUE(probe_http_ports(targets).has_value());
}

}  // namespace
}  // namespace eovanti::gui
