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

#include <gmock/gmock.h>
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
#include "tools/launchctl_standin/failure_log.hpp"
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
  ServiceActionResult update(const fs::path& working_dir) {
    return run([&](ServiceActionSender s) { update_service_action(std::move(s), working_dir, {target_}, tools_); });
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

  // Waits (bounded) until the job is loaded without a process, its program having ended.
  bool wait_until_loaded_without_process() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const RunOutcome listed = standin_list();
      if (listed.exit_code == 0 && listed.out.find("LastExitStatus") != std::string::npos &&
          listed.out.find("PID") == std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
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

// A driver that ends at once (here a setting it refuses) leaves its job loaded and
// waiting to be started again, with no process: the window shows it stopped and offers
// Start and Update, which must work from there.
TEST_F(ServiceEndToEnd, StartAndUpdateOfAJobLoadedWithoutAProcess) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  const fs::path app_dir = write_app_dir_env();
  // The working directory's .env comes before the application directory's.
  const fs::path refusing = dir_ / "refusing";
  fs::create_directories(refusing);
  std::ofstream(refusing / ".env") << "MCF_COUNT=2\n";

  auto result = install(refusing);
  ASSERT_EQ(result.kind, ServiceActionResult::Kind::Done) << result.message;
  ASSERT_TRUE(wait_until_loaded_without_process());
  EXPECT_EQ(launchctl_list(tools_), ServiceStatus::Stopped);

  // Start, once the setting is mended: the driver runs.
  fs::remove(refusing / ".env");
  result = start();
  ASSERT_EQ(result, ServiceActionResult::done("Service démarré.", ServiceStatus::Running));
  ASSERT_TRUE(wait_for_health().has_value());

  // The same state again, then Update: the property list just written is the one loaded.
  ASSERT_EQ(stop(), ServiceActionResult::done("Service arrêté.", ServiceStatus::Stopped));
  std::ofstream(refusing / ".env") << "MCF_COUNT=2\n";
  result = start();
  ASSERT_EQ(result.kind, ServiceActionResult::Kind::Done) << result.message;
  ASSERT_TRUE(wait_until_loaded_without_process());
  result = update(app_dir);
  ASSERT_EQ(result, ServiceActionResult::done("Service mis à jour et redémarré.", ServiceStatus::Running));
  const auto pid = wait_for_health();
  ASSERT_TRUE(pid.has_value());
  if (*pid != 0) {
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/cwd"), app_dir);
  }

  ASSERT_EQ(uninstall(), ServiceActionResult::done("Service désinstallé.", ServiceStatus::NotInstalled));
  expect_nothing_runs(pid);
}

// A folder of the property list's path that others may write to after the install
// (~/Library opened to them): the stand-in runs nothing from there any more, but stopping
// runs nothing, so Stop and Uninstall still end the driver, and say so only then.
TEST_F(ServiceEndToEnd, StopAndUninstallEndTheDriverWhenAFolderOfThePlistWasOpenedToOthers) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  const fs::path app_dir = write_app_dir_env();
  const fs::path library = dir_ / "home/Library";
  ASSERT_EQ(install(app_dir), ServiceActionResult::done("Service installé et activé.", ServiceStatus::Running));
  const auto first_pid = wait_for_health();
  ASSERT_TRUE(first_pid.has_value());

  fs::permissions(library, fs::perms::all);
  EXPECT_EQ(stop(), ServiceActionResult::done("Service arrêté.", ServiceStatus::Stopped));
  expect_nothing_runs(first_pid);

  // Starting runs the driver: refused, and the stand-in's log says why.
  const auto refused = start();
  EXPECT_EQ(refused,
            ServiceActionResult::failed("Erreur démarrage : " + tools_.admin_program + " a échoué (code Some(5))"));
  const std::string log = testing::read_text(dir_ / "home/.local/state/e-ovanti-launchctl/" +
                                             launchctl::kFailureLogName);
  EXPECT_THAT(log, ::testing::HasSubstr(launch_agent_plist_path().string() + ": dubious permissions on folder " +
                                        library.string() + " (writable by group or others)"));
  expect_nothing_runs(std::nullopt);

  fs::permissions(library, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  ASSERT_EQ(start(), ServiceActionResult::done("Service démarré.", ServiceStatus::Running));
  const auto second_pid = wait_for_health();
  ASSERT_TRUE(second_pid.has_value());

  fs::permissions(library, fs::perms::all);
  EXPECT_EQ(uninstall(), ServiceActionResult::done("Service désinstallé.", ServiceStatus::NotInstalled));
  EXPECT_FALSE(fs::exists(launch_agent_plist_path()));
  expect_nothing_runs(second_pid);
}

}  // namespace
}  // namespace eovanti::gui
