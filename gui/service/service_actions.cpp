/*
 * Each public action wraps its steps in a callable that run_detached runs on a detached thread,
 * with its own copy of the tools. The ServiceOutcome, or any std::exception thrown, becomes one
 * ServiceActionResult whose message comes from the action's ActionTexts. Start checks the agent's
 * state and the HTTP ports before loading. Update and install run the same install_service and
 * differ only in their texts.
 */
#include "gui/service/service_actions.hpp"

#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "driver/common/os_error.hpp"
#include "gui/service/agent_install.hpp"
#include "gui/service/http_port_probe.hpp"
#include "gui/service/launch_agent.hpp"

namespace eovanti::gui {

namespace fs = std::filesystem;

namespace {

struct ActionTexts {
  const char* success;
  const char* failure;  // "{}" takes the error text
};

// Each failure text holds one "{}" and goes through fmt::runtime, as it is chosen at run time:
// "Erreur arrêt : {}" with the error "x" gives "Erreur arrêt : x".
constexpr ActionTexts kStart{"Service démarré.", "Erreur démarrage : {}"};
constexpr ActionTexts kStop{"Service arrêté.", "Erreur arrêt : {}"};
constexpr ActionTexts kUninstall{"Service désinstallé.", "Erreur désinstallation : {}"};
constexpr ActionTexts kUpdate{"Service mis à jour et redémarré.", "Erreur mise à jour : {}"};
constexpr ActionTexts kInstall{"Service installé et activé.", "Erreur installation : {}"};

// Runs the steps on a detached thread and sends their one result.
void run_detached(ServiceActionSender result, ActionTexts texts, ServiceTools tools,
                  std::function<ServiceOutcome(const ServiceTools&)> steps) {
  // The thread owns the sender, texts, tools and steps by value, so nothing refers to the caller's
  // frame after detach. If it ended before send, the sender's destructor would mark it gone.
  std::thread([result = std::move(result), texts, tools = std::move(tools), steps = std::move(steps)]() mutable {
    ServiceActionResult outcome;
    try {
      const ServiceOutcome done = steps(tools);
      // On success the state is read again with the same tools, so the window shows the agent as
      // the action left it.
      outcome = done ? ServiceActionResult::done(texts.success, launchctl_list(tools))
                     : ServiceActionResult::failed(fmt::format(fmt::runtime(texts.failure), done.error()));
    } catch (const std::exception& e) {
      outcome = ServiceActionResult::failed(fmt::format(fmt::runtime(texts.failure), e.what()));
    }
    result.send(std::move(outcome));
  }).detach();
}

ServiceOutcome start_steps(const ServiceTools& tools, const std::vector<ProbeTarget>& targets) {
  // Only Stopped goes on. A missing property list or a running agent fails with its own text
  // before any port probe or load.
  switch (launchctl_list(tools)) {
    case ServiceStatus::NotInstalled:
      return std::unexpected(std::string("Le service n'est pas installé. Utilisez d'abord « Installer / mettre à jour »."));
    case ServiceStatus::Running:
      return std::unexpected(std::string(
          "Le service est déjà démarré. Pour appliquer une configuration enregistrée, arrêtez-le puis démarrez-le "
          "hors facturation."));
    case ServiceStatus::Stopped:
      break;
  }
  // The ports are probed before bootstrap, and a probe failure is returned unchanged, so the agent
  // is not loaded.
  if (auto probed = probe_http_ports(targets); !probed) return probed;
  return launchctl_bootstrap(tools);
}

// The property list is deleted even when the stop failed, but the uninstall is done only
// when the job no longer runs: a job left loaded would go on without its property list.
ServiceOutcome uninstall_steps(const ServiceTools& tools) {
  const fs::path plist = launch_agent_plist_path();
  std::error_code ec;
  // No property list counts as already uninstalled: success, without stopping anything. An error
  // while checking makes exists return false, so it lands here too.
  if (!fs::exists(plist, ec)) return {};
  const ServiceOutcome stopped = stop_service(tools);
  // remove gives false without an error when the file is already gone, which is no failure. A real
  // removal error takes precedence over the stop's outcome.
  if (!fs::remove(plist, ec) && ec) return std::unexpected(fmt::format("Suppression plist : {}", os_error_text(ec.value())));
  return stopped;
}

}  // namespace

void start_service_action(ServiceActionSender result, std::vector<ProbeTarget> targets, ServiceTools tools) {
  run_detached(std::move(result), kStart, std::move(tools),
               [targets = std::move(targets)](const ServiceTools& t) { return start_steps(t, targets); });
}

void stop_service_action(ServiceActionSender result, ServiceTools tools) {
  run_detached(std::move(result), kStop, std::move(tools), [](const ServiceTools& t) { return stop_service(t); });
}

void uninstall_service_action(ServiceActionSender result, ServiceTools tools) {
  run_detached(std::move(result), kUninstall, std::move(tools), uninstall_steps);
}

void update_service_action(ServiceActionSender result, fs::path working_dir, std::vector<ProbeTarget> targets,
                           ServiceTools tools) {
  // Same steps as install_service_action; only the success and failure texts differ.
  run_detached(std::move(result), kUpdate, std::move(tools),
               [working_dir = std::move(working_dir), targets = std::move(targets)](const ServiceTools& t) {
                 return install_service(working_dir, targets, t);
               });
}

void install_service_action(ServiceActionSender result, fs::path working_dir, std::vector<ProbeTarget> targets,
                            ServiceTools tools) {
  run_detached(std::move(result), kInstall, std::move(tools),
               [working_dir = std::move(working_dir), targets = std::move(targets)](const ServiceTools& t) {
                 return install_service(working_dir, targets, t);
               });
}

}  // namespace eovanti::gui
