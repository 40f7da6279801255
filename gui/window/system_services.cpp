// The window's services on the real system: config.json and .env in the application
// directory, the status poll worker, the launch agent and its actions.

#include "gui/config/app_dirs.hpp"
#include "gui/config/gui_config_loader.hpp"
#include "gui/config/gui_config_save.hpp"
#include "gui/service/launch_agent.hpp"
#include "gui/service/service_actions.hpp"
#include "gui/window/gui_app.hpp"

namespace eovanti::gui {

// Fills each GuiServices callback with a lambda that forwards to the system function, moving
// channels, targets and paths through; the returned object holds no other state.
GuiServices system_gui_services() {
  GuiServices s;
  s.load_config = [] { return load_gui_config(); };
  s.save_config = [](const GuiConfig& config) { return save_gui_config(config); };
  s.app_dir = [] { return app_dirs(); };
  s.list_service = [] { return launchctl_list(); };
  // The worker takes the job receiver, the status sender, a first target list and a redraw
  // callback, each moved in.
  s.start_worker = [](ChannelReceiver<ProbeTargetList> jobs, ChannelSender<ProfileStatusList> statuses,
                      ProbeTargetList targets, std::function<void()> redraw) {
    start_gui_worker(std::move(jobs), std::move(statuses), std::move(targets), std::move(redraw));
  };
  s.start_action = [](ServiceActionSender result, ProbeTargetList targets) {
    start_service_action(std::move(result), std::move(targets));
  };
  s.stop_action = [](ServiceActionSender result) { stop_service_action(std::move(result)); };
  s.uninstall_action = [](ServiceActionSender result) { uninstall_service_action(std::move(result)); };
  // Update and install also take a directory, which the service buttons fill from app_dir.
  s.update_action = [](ServiceActionSender result, std::filesystem::path dir, ProbeTargetList targets) {
    update_service_action(std::move(result), std::move(dir), std::move(targets));
  };
  s.install_action = [](ServiceActionSender result, std::filesystem::path dir, ProbeTargetList targets) {
    install_service_action(std::move(result), std::move(dir), std::move(targets));
  };
  return s;
}

}  // namespace eovanti::gui
