// The whole road on this machine: the service actions run the real launchctl stand-in,
// which runs the real driver (simulated device, HTTP API on a free loopback port) in
// the background from the property list that the install wrote, with a temporary HOME.
// That property list sends the driver's output to fixed files in /tmp, the real
// agent's: each test mounts a /tmp of its own first (private_mounts.hpp), so that it
// neither reads nor writes them.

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
#include "gui/service/process_runner.hpp"
#include "gui/service/service_actions.hpp"
#include "gui/tests/service/scripted_launchctl.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/support/process/driver_process.hpp"
#include "tests/support/process/loopback_http_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/launchctl_standin/job_supervisor.hpp"
#include "tools/launchctl_standin/state_directory.hpp"

namespace eovanti::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Without a user namespace: there the machine's "/" shows as nobody's, and the stand-in
// would refuse every property list below it.
std::optional<std::string> mount_private_tmp() {
  return testing::mount_private_tmpfs(
      "/tmp", {fs::path(EOVANTI_LAUNCHCTL_STANDIN).parent_path(), fs::path(testing::e_ovanti_path()).parent_path()},
      testing::UserNamespace::Refused);
}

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

  void SetUp() override {
    if (private_tmp_error_) GTEST_SKIP() << "no /tmp of the test's own: " << *private_tmp_error_;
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
  ServiceActionResult install(const fs::path& working_dir) {
    return run([&](ServiceActionSender s) { install_service_action(std::move(s), working_dir, {target_}, tools_); });
  }
  ServiceActionResult start() {
    return run([&](ServiceActionSender s) { start_service_action(std::move(s), {target_}, tools_); });
  }
  ServiceActionResult stop() {
    return run([&](ServiceActionSender s) { stop_service_action(std::move(s), tools_); });
  }
  ServiceActionResult uninstall() {
    return run([&](ServiceActionSender s) { uninstall_service_action(std::move(s), tools_); });
  }

  // What the window saves before an install: the driver's .env in the application
  // directory, which is the agent's working directory.
  fs::path write_app_dir_env() {
    const fs::path app_dir = app_dirs();
    std::ofstream(app_dir / ".env") << "MCF_MOCK=true\nDRIVER_HOST=127.0.0.1\nDRIVER_PORT=" << target_.driver_port
                                    << "\nOPERATION_JOURNAL_FILE=" << dir_ / "journal.sqlite3" << "\n";
    return app_dir;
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

  // The stand-in's own answer to "list": loaded, and whether with a process.
  RunOutcome standin_list() {
    return run_program(RunRequest{EOVANTI_LAUNCHCTL_STANDIN, {"list", kLaunchAgentLabel}, false,
                                  StandardStreams::Collected, 60s});
  }

  // Everything of the job has ended: no driver, no supervisor, the port free.
  void expect_nothing_runs(std::optional<std::uint32_t> driver_pid) {
    EXPECT_FALSE(supervisor_running());
    EXPECT_EQ(standin_list().exit_code, 113);
    if (driver_pid && *driver_pid != 0) {
      EXPECT_TRUE(testing::process_gone(static_cast<int>(*driver_pid)));
    }
    EXPECT_TRUE(probe_http_ports({target_}).has_value());
  }

  // Declared first: the temporary folder below is made in the test's own /tmp.
  std::optional<std::string> private_tmp_error_ = mount_private_tmp();
  testing::TempDir dir_;
  testing::ScopedEnv home_env_;
  ServiceTools tools_;
  ProbeTarget target_;
};

TEST_F(ServiceEndToEnd, InstallStopStartStopUninstallWithTheRealDriver) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  const fs::path app_dir = write_app_dir_env();
  ASSERT_EQ(app_dir, fs::path(dir_ / "home") / "Library/Application Support/com.korvane.mcf-driver");
  EXPECT_EQ(launchctl_list(tools_), ServiceStatus::NotInstalled);

  auto result = install(app_dir);
  ASSERT_EQ(result, ServiceActionResult::done("Service installé et activé.", ServiceStatus::Running));
  const auto first_pid = wait_for_health();
  ASSERT_TRUE(first_pid.has_value()) << "the driver did not answer /health";
  EXPECT_EQ(launchctl_list(tools_), ServiceStatus::Running);
  // Its output goes to the agent's log files, here in the test's own /tmp.
  EXPECT_TRUE(fs::is_regular_file("/tmp/e-ovanti-driver.log"));

  result = stop();
  EXPECT_EQ(result, ServiceActionResult::done("Service arrêté.", ServiceStatus::Stopped));
  // Stopped means gone: the port is free at once and the driver has ended.
  expect_nothing_runs(first_pid);

  result = start();
  ASSERT_EQ(result, ServiceActionResult::done("Service démarré.", ServiceStatus::Running));
  const auto second_pid = wait_for_health();
  ASSERT_TRUE(second_pid.has_value());
  EXPECT_NE(*second_pid, *first_pid);

  // A second start is refused while it runs.
  result = start();
  EXPECT_EQ(result.kind, ServiceActionResult::Kind::Failed);

  result = stop();
  EXPECT_EQ(result, ServiceActionResult::done("Service arrêté.", ServiceStatus::Stopped));
  result = uninstall();
  EXPECT_EQ(result, ServiceActionResult::done("Service désinstallé.", ServiceStatus::NotInstalled));
  EXPECT_EQ(launchctl_list(tools_), ServiceStatus::NotInstalled);
  EXPECT_FALSE(fs::exists(launch_agent_plist_path()));

  // Nothing is left behind.
  expect_nothing_runs(second_pid);
}

}  // namespace
}  // namespace eovanti::gui
