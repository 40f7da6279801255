// The row of service buttons: one service action at a time, and the actions that start
// the driver save the edited configuration first and hand the poll the new targets.

#include <fmt/format.h>
#include <imgui.h>

#include "gui/status/probe_targets.hpp"
#include "gui/window/gui_app.hpp"
#include "gui/window/ui_texts.hpp"
#include "gui/window/widgets.hpp"

namespace eovanti::gui {
namespace {

// The first button yields Install or Update and the third yields Start or Stop, depending on the
// service state.
enum class Action { Install, Update, Start, Stop, Uninstall };

// Saves the configuration and posts the new targets; none (with the error shown) when
// the save failed.
std::optional<ProbeTargetList> save_and_post(GuiApp& app) {
  if (auto saved = app.services.save_config(app.config); !saved) {
    app.message_text = fmt::format(fmt::runtime(ui_text::config_not_saved), saved.error());
    app.message_is_error = true;
    return std::nullopt;
  }
  // Targets are rebuilt from the just-saved configuration, sent to the poll with the send result
  // ignored, and also returned for the action.
  ProbeTargetList targets = build_probe_targets(app.config);
  (void)app.job_tx.send(targets);
  return targets;
}

void run(GuiApp& app, Action action) {
  std::optional<ProbeTargetList> targets;
  std::filesystem::path working_dir;
  // Only the actions that start the driver save first, and a failed save ends the click with the
  // error already set. Install and Update also pass the application directory, while Start passes
  // none.
  if (action == Action::Install || action == Action::Update || action == Action::Start) {
    targets = save_and_post(app);
    if (!targets) return;
    if (action != Action::Start) working_dir = app.services.app_dir();
  }
  // The busy check keeps to one action at a time; the flag is set before the action receives its
  // sender.
  if (app.service_busy) return;
  // The receiver is kept in app.service_rx and the sender is moved into the action, so its outcome
  // comes back over this channel.
  auto [sender, receiver] = make_service_action_channel();
  app.service_busy = true;
  app.service_rx.emplace(std::move(receiver));
  switch (action) {
    case Action::Install:
      app.services.install_action(std::move(sender), std::move(working_dir), std::move(*targets));
      break;
    case Action::Update:
      app.services.update_action(std::move(sender), std::move(working_dir), std::move(*targets));
      break;
    case Action::Start:
      app.services.start_action(std::move(sender), std::move(*targets));
      break;
    case Action::Stop:
      app.services.stop_action(std::move(sender));
      break;
    case Action::Uninstall:
      app.services.uninstall_action(std::move(sender));
      break;
  }
}

// Starts a new line when the button would not fit on this one.
void place(float width, bool first) {
  // The first button never shares a line. Any other button follows the previous item with an 8 px
  // gap and wraps when the width left is under its own, e.g. 120 px left for a 150 px button
  // starts a new line.
  if (first) return;
  ImGui::SameLine(0.0f, 8.0f);
  if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
}

}  // namespace

void service_buttons(bool installed, GuiApp& app) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, ImGui::GetStyle().ItemSpacing.y));
  // While an action runs, all three buttons are drawn disabled.
  const bool enabled = !app.service_busy;
  std::optional<Action> clicked;

  ui::ButtonStyle first{};
  first.min_size = ImVec2(190.0f, 32.0f);
  const std::string_view first_text = installed ? ui_text::update_service : ui_text::install_service;
  if (ui::button("service_install", first_text, first, enabled)) clicked = installed ? Action::Update : Action::Install;

  ui::ButtonStyle second{};
  second.min_size = ImVec2(150.0f, 32.0f);
  place(ui::button_size(ui_text::uninstall_service, second).x, false);
  if (ui::button("service_uninstall", ui_text::uninstall_service, second, enabled)) clicked = Action::Uninstall;

  const bool running = app.service_status == ServiceStatus::Running;
  ui::ButtonStyle third{};
  third.min_size = running ? ImVec2(110.0f, 32.0f) : ImVec2(120.0f, 32.0f);
  const std::string_view third_text = running ? ui_text::stop_service : ui_text::start_service;
  place(ui::button_size(third_text, third).x, false);
  if (ui::button("service_start_stop", third_text, third, enabled)) clicked = running ? Action::Stop : Action::Start;

  ImGui::PopStyleVar();
  // The action runs after the style is popped, at most once per frame, and takes the last clicked
  // button in drawing order.
  if (clicked) run(app, *clicked);
}

}  // namespace eovanti::gui
