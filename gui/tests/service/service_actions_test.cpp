/*
 * Drives each service action (start, stop, uninstall, install, update) through a real channel
 * against the scripted launchctl. Each test checks both the single result the action sends and the
 * exact launchctl calls it made. Every test gets a fresh ScriptedLaunchctl, whose default list
 * answer means the agent is not loaded. Tests change that with answer, put a property list in
 * place with install_plist, and pass a free or held loopback port for the driver probe.
 */
#include "gui/service/service_actions.hpp"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui/service/launch_agent.hpp"
#include "gui/tests/service/scripted_launchctl.hpp"
#include "tests/support/process/loopback_http_client.hpp"

namespace eovanti::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::ScriptedLaunchctl;

constexpr const char* kLabel = "com.korvane.mcf-driver";
constexpr const char* kAlreadyRunning =
    "Le service est déjà démarré. Pour appliquer une configuration enregistrée, arrêtez-le puis démarrez-le hors "
    "facturation.";

class ServiceActionsTest : public ::testing::Test {
 protected:
  // Starts an action through `start` and waits for its one result.
  template <class Start>
  ServiceActionResult run(Start start) {
    auto [sender, receiver] = make_service_action_channel();
    start(std::move(sender));
    auto result = receiver.receive_for(30s);
    EXPECT_TRUE(result.has_value());
    EXPECT_FALSE(receiver.try_receive().has_value());  // one result only
    return result.value_or(ServiceActionResult::failed("no result"));
  }

  // One target for profile 1 on a port that free_loopback_port reports free, so the port probe in
  // start and update passes.
  std::vector<ProbeTarget> free_targets() const {
    ProbeTarget t;
    t.profile_number = 1;
    t.driver_host = "127.0.0.1";
    t.driver_port = testing::free_loopback_port();
    return {t};
  }

  // list exits 0 with a PID entry in its output, which the start action treats as an already
  // running agent.
  void running() { launchctl.answer("list", 0, "{\n\t\"PID\" = 77;\n};\n"); }

  // Declared first so HOME and PATH point into its tree before tools, plist and the call strings
  // below are taken from it, since members are built in declaration order.
  ScriptedLaunchctl launchctl;
  ServiceTools tools = launchctl.tools();
  std::string plist = launchctl.plist_path();
  std::string list_call = std::string("list|") + kLabel;
  std::string bootout_call = std::string("bootout|gui/501/") + kLabel;
};

TEST_F(ServiceActionsTest, StartWhileRunningIsRefusedAndRunsNothing) {
  launchctl.install_plist();
  running();
  const auto result = run([&](ServiceActionSender s) { start_service_action(std::move(s), free_targets(), tools); });
  EXPECT_EQ(result, ServiceActionResult::failed(std::string("Erreur démarrage : ") + kAlreadyRunning));
  // Only the state query ran; the refusal comes before any bootout or bootstrap.
  EXPECT_THAT(launchctl.calls(), ElementsAre(list_call));
}

TEST_F(ServiceActionsTest, StartOfAnAgentNotInstalledIsRefused) {
  const auto result = run([&](ServiceActionSender s) { start_service_action(std::move(s), free_targets(), tools); });
  EXPECT_EQ(result, ServiceActionResult::failed(
                        "Erreur démarrage : Le service n'est pas installé. Utilisez d'abord « Installer / mettre à jour »."));
  // Without a property list, the action stops before it even queries launchctl.
  EXPECT_TRUE(launchctl.calls().empty());
}

TEST_F(ServiceActionsTest, StartWithAPortHeldStartsNothing) {
  launchctl.install_plist();
  testing::HeldPort held;
  auto targets = free_targets();
  targets[0].driver_port = held.port();
  // The held port makes the probe fail after the list query and before anything is loaded.
  const auto result = run([&](ServiceActionSender s) { start_service_action(std::move(s), targets, tools); });
  EXPECT_EQ(result.kind, ServiceActionResult::Kind::Failed);
  EXPECT_EQ(result.message, "Erreur démarrage : MCF 1 : adresse HTTP 127.0.0.1:" + std::to_string(held.port()) +
                                " occupée ou inaccessible (Address already in use (os error 98)). Vérifiez l'ancien "
                                "driver avant de démarrer ; aucun processus inconnu n'a été arrêté.");
  EXPECT_THAT(launchctl.calls(), ElementsAre(list_call));
}

TEST_F(ServiceActionsTest, StartOfAStoppedAgentLoadsItAndReadsTheStateAgain) {
  launchctl.install_plist();
  const auto result = run([&](ServiceActionSender s) { start_service_action(std::move(s), free_targets(), tools); });
  EXPECT_EQ(result, ServiceActionResult::done("Service démarré.", ServiceStatus::Stopped));
  // The final list still gives the default not-loaded answer, because the script never changes
  // state, so the reread reports Stopped even though bootstrap succeeded.
  EXPECT_THAT(launchctl.calls(), ElementsAre(list_call, bootout_call, "bootstrap|gui/501|" + plist, list_call));
}

TEST_F(ServiceActionsTest, StopReportsItsOutcome) {
  launchctl.install_plist();
  auto result = run([&](ServiceActionSender s) { stop_service_action(std::move(s), tools); });
  EXPECT_EQ(result, ServiceActionResult::done("Service arrêté.", ServiceStatus::Stopped));
  // Neither bootout nor unload succeeded, and the job is still loaded.
  for (const char* command : {"kill", "bootout", "unload"}) launchctl.answer(command, 3);
  launchctl.answer("list", 0);
  result = run([&](ServiceActionSender s) { stop_service_action(std::move(s), tools); });
  EXPECT_EQ(result, ServiceActionResult::failed("Erreur arrêt : launchctl n'a pas confirmé l'arrêt du processus"));
}

TEST_F(ServiceActionsTest, UninstallWithNothingInstalledSucceedsAtOnce) {
  const auto result = run([&](ServiceActionSender s) { uninstall_service_action(std::move(s), tools); });
  EXPECT_EQ(result, ServiceActionResult::done("Service désinstallé.", ServiceStatus::NotInstalled));
  EXPECT_TRUE(launchctl.calls().empty());
}

TEST_F(ServiceActionsTest, UninstallDeletesThePropertyListEvenWhenTheStopFails) {
  // Nothing was loaded: the stop's commands fail, and nothing runs any more.
  launchctl.install_plist();
  for (const char* command : {"kill", "bootout", "unload"}) launchctl.answer(command, 3);
  launchctl.answer("list", 113);
  auto result = run([&](ServiceActionSender s) { uninstall_service_action(std::move(s), tools); });
  EXPECT_EQ(result, ServiceActionResult::done("Service désinstallé.", ServiceStatus::NotInstalled));
  EXPECT_FALSE(fs::exists(plist));
  EXPECT_EQ(launchctl.calls().size(), 4u);

  // The job is still loaded: the property list goes, and the uninstall says it is not done.
  launchctl.install_plist();
  // Even though the result is a failure, the property list is removed.
  launchctl.answer("list", 0, "{\n\t\"PID\" = 77;\n};\n");
  result = run([&](ServiceActionSender s) { uninstall_service_action(std::move(s), tools); });
  EXPECT_EQ(result, ServiceActionResult::failed(
                        "Erreur désinstallation : launchctl n'a pas confirmé l'arrêt du processus"));
  EXPECT_FALSE(fs::exists(plist));
}

TEST_F(ServiceActionsTest, UninstallFailsWhenThePropertyListCannotBeDeleted) {
  // Turning the plist path into a non-empty directory makes its removal fail, and the filesystem
  // error text reaches the message.
  fs::create_directories(plist + "/inside");
  const auto result = run([&](ServiceActionSender s) { uninstall_service_action(std::move(s), tools); });
  EXPECT_EQ(result, ServiceActionResult::failed(
                        "Erreur désinstallation : Suppression plist : Directory not empty (os error 39)"));
}

TEST_F(ServiceActionsTest, UpdateOfARunningAgentStopsProbesRewritesAndLoads) {
  launchctl.install_plist();
  running();
  // Set on this test's copy after tools() built it, so the rewritten property list names this
  // executable.
  tools.executable = "/opt/e-ovanti/e-ovanti";
  const auto result = run(
      [&](ServiceActionSender s) { update_service_action(std::move(s), "/srv/app dir", free_targets(), tools); });
  EXPECT_EQ(result, ServiceActionResult::done("Service mis à jour et redémarré.", ServiceStatus::Running));
  // The stop sends SIGTERM, then tries bootout by plist path, unload, and bootout by service
  // target, before bootstrap and the final list. The agent reads Running because list still
  // answers with a PID.
  EXPECT_THAT(launchctl.calls(),
              ElementsAre(list_call, std::string("kill|SIGTERM|gui/501/") + kLabel, "bootout|gui/501|" + plist,
                          "unload|" + plist, bootout_call, "bootstrap|gui/501|" + plist, list_call));
  // The working directory, which contains a space, must appear exactly as launch_agent_plist
  // renders it.
  EXPECT_EQ(testing::read_text(plist), launch_agent_plist("/opt/e-ovanti/e-ovanti", "/srv/app dir"));
}

TEST_F(ServiceActionsTest, InstallAndUpdateDifferOnlyInTheirTexts) {
  tools.executable = "/opt/e-ovanti/e-ovanti";
  auto result =
      run([&](ServiceActionSender s) { install_service_action(std::move(s), "/w", free_targets(), tools); });
  EXPECT_EQ(result, ServiceActionResult::done("Service installé et activé.", ServiceStatus::Stopped));
  // Failing both bootstrap and load with 37 makes install and update fail on the admin program,
  // whose absolute path and code appear in the message. Only the prefix differs between the two
  // actions.
  launchctl.answer("bootstrap", 37);
  launchctl.answer("load", 37);
  result = run([&](ServiceActionSender s) { install_service_action(std::move(s), "/w", free_targets(), tools); });
  EXPECT_EQ(result, ServiceActionResult::failed("Erreur installation : " + tools.admin_program +
                                                " a échoué (code Some(37))"));
  result = run([&](ServiceActionSender s) { update_service_action(std::move(s), "/w", free_targets(), tools); });
  EXPECT_EQ(result, ServiceActionResult::failed("Erreur mise à jour : " + tools.admin_program +
                                                " a échoué (code Some(37))"));
}

}  // namespace
}  // namespace eovanti::gui
