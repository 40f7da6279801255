#pragma once
// The desktop window's state and its per-frame update: the top bar with the page
// selectors and the driver indicator, the bottom bar with the application directory,
// the message bar, and the settings page or the dashboard in the central area.
//
// Only the window thread touches a GuiApp. The status poll worker reaches it through the
// status channel, a running service action through its one-shot result channel.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/config/gui_config.hpp"
#include "gui/service/service_action_channel.hpp"
#include "gui/service/service_status.hpp"
#include "gui/status/channel.hpp"
#include "gui/status/profile_status.hpp"
#include "gui/status/status_worker.hpp"
#include "gui/window/window_runner.hpp"

namespace eovanti::gui {

enum class Page { Dashboard, Settings };

// Everything the window asks of the rest of the system; the tests put stand-ins here.
struct GuiServices {
  std::function<GuiConfig()> load_config;
  std::function<std::expected<void, std::string>(const GuiConfig&)> save_config;
  std::function<std::filesystem::path()> app_dir;
  // The agent's state (blocks up to the list time limit).
  std::function<ServiceStatus()> list_service;
  // Starts the status poll worker on a thread of its own.
  std::function<void(ChannelReceiver<ProbeTargetList>, ChannelSender<ProfileStatusList>, ProbeTargetList,
                     std::function<void()> request_redraw)>
      start_worker;
  // The five service actions, each on a thread of its own.
  std::function<void(ServiceActionSender, ProbeTargetList)> start_action;
  std::function<void(ServiceActionSender)> stop_action;
  std::function<void(ServiceActionSender)> uninstall_action;
  std::function<void(ServiceActionSender, std::filesystem::path, ProbeTargetList)> update_action;
  std::function<void(ServiceActionSender, std::filesystem::path, ProbeTargetList)> install_action;
};

// The real configuration files, poll worker, launch agent and service actions.
GuiServices system_gui_services();

struct GuiApp {
  ProfileStatus current_status;
  ChannelReceiver<ProfileStatusList> status_rx;
  ChannelSender<ProbeTargetList> job_tx;
  std::optional<ServiceActionReceiver> service_rx;
  GuiConfig config;
  ProfileStatusList statuses;
  std::optional<std::string> message_text;
  bool message_is_error = false;
  ServiceStatus service_status = ServiceStatus::NotInstalled;
  std::size_t selected_profile = 0;
  Page page = Page::Dashboard;
  bool service_busy = false;

  GuiServices services;
  // How long the window may wait for input before the next frame, set by each update.
  std::chrono::milliseconds repaint_after{2000};
};

// Installs the theme into the current ImGui context, loads the configuration, starts the
// poll worker with the first targets and reads the agent's state.
GuiApp gui_app_new(const CreationContext& context, GuiServices services = system_gui_services());

// One frame: drains the status and service channels, schedules the next repaint and
// draws the bars and the selected page. Call between ImGui::NewFrame and ImGui::Render.
void gui_app_update(GuiApp& app);

// current_status becomes the status of the selected profile (the empty status when the
// list has no entry for it).
void select_profile_status(GuiApp& app);

// The pages and their parts, drawn by gui_app_update.
void settings_page(GuiApp& app);
void settings_page_body(GuiApp& app);
// The restart notice and the "Enregistrer" button, drawn below the settings page's
// scroll area so that they are always in view.
void settings_save_row(GuiApp& app);
void dashboard_page(GuiApp& app);
void dashboard_profile_card(GuiApp& app, std::size_t index, float width, std::optional<std::size_t>& clicked);
void service_status_section(GuiApp& app);
void service_buttons(bool installed, GuiApp& app);

// Shared by both pages: the red capacity text when mcf_count is not 1.
void capacity_notice(const GuiApp& app);
// The display name of the family that the device-kind text names, or
// "Détection automatique".
std::string device_family_name(const std::string& device_kind);
// The trimmed port, or "Port automatique" when nothing is left.
std::string serial_port_text(const std::string& device_port);

}  // namespace eovanti::gui
