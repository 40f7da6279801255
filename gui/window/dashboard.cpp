// The dashboard: the state of every active profile's driver and the background service
// with its buttons.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "gui/window/gui_app.hpp"
#include "gui/window/ui_texts.hpp"
#include "gui/window/widgets.hpp"

namespace eovanti::gui {
namespace {

// Small, unbolded, muted text used for subtitles, device families, ports and the service state
// label.
const ui::TextStyle kMuted{11.5f, false, palette::muted};

// Counts the healthy statuses among the first `active` profiles. The bound on statuses.size()
// covers a status list shorter than the active count, and each missing entry counts as not
// connected. Example: with active 3 and a list of 2 healthy statuses, the count is 2.
std::size_t connected_count(const GuiApp& app, std::size_t active) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < active && i < app.statuses.size(); ++i) {
    if (is_healthy(app.statuses[i])) ++count;
  }
  return count;
}

// Green only when there is at least one active profile and every one is connected. Red when none
// is connected, which includes zero active profiles since connected is then 0 as well. Amber for a
// partial count such as 1 of 3.
Colour count_colour(std::size_t connected, std::size_t active) {
  if (active > 0 && connected == active) return palette::green;
  if (connected == 0) return palette::red;
  return palette::amber;
}

struct ServiceBadge {
  std::string_view text;
  Colour colour;
};
// Maps each service state to its label and colour. The return after the switch handles a value
// outside the three enumerators.
ServiceBadge service_badge(ServiceStatus status) {
  switch (status) {
    case ServiceStatus::NotInstalled:
      return {ui_text::service_not_installed, palette::muted};
    case ServiceStatus::Stopped:
      return {ui_text::service_stopped, palette::amber};
    case ServiceStatus::Running:
      return {ui_text::service_running, palette::green};
  }
  return {ui_text::service_stopped, palette::amber};
}

}  // namespace

// Draws one profile card. A click on its name is reported through `clicked` and not applied here,
// so the caller changes the selection only after every card of the frame is drawn. A card whose
// index has no status entry shows as disconnected in red.
void dashboard_profile_card(GuiApp& app, std::size_t index, float width, std::optional<std::size_t>& clicked) {
  const McfProfileConfig& profile = app.config.profiles[index];
  const ProfileStatus* status = index < app.statuses.size() ? &app.statuses[index] : nullptr;
  const bool healthy = status && is_healthy(*status);
  const Colour colour = healthy ? palette::green : palette::red;
  ui::begin_card(width);
  // The id is built from the index, which keeps cards that share a profile name distinct.
  if (ui::selectable(fmt::format("card_{}", index), profile.name, index == app.selected_profile,
                     ui::TextStyle{default_text_size, true, palette::dark_text})) {
    clicked = index;
  }
  const std::string_view state = healthy ? ui_text::card_connected : ui_text::card_disconnected;
  ImGui::SameLine();
  // The state label is measured first so that align_right can put it flush against the card's
  // right edge, on the same line as the name.
  ui::align_right(ui::colored_label_size(state).x);
  ui::colored_label(state, colour);
  ImGui::Dummy(ImVec2(0, 8.0f));
  ui::label(device_family_name(profile.device_kind), kMuted);
  ui::label(fmt::format(fmt::runtime(ui_text::card_ports), serial_port_text(profile.device_port), profile.driver_port),
            kMuted);
  // The mismatch line appears only when a message comes with it, because that message is what the
  // tooltip shows.
  if (status && status->mismatch && status->message) {
    ui::label(ui_text::card_mismatch, ui::TextStyle{default_text_size, false, palette::red});
    ui::tooltip_on_hover(*status->message);
  }
  ui::end_card();
}

void service_status_section(GuiApp& app) {
  ImGui::AlignTextToFramePadding();
  ui::label(ui_text::service_state, kMuted);
  ImGui::SameLine(0.0f, 8.0f);
  const ServiceBadge badge = service_badge(app.service_status);
  ui::colored_label(badge.text, badge.colour);
  ImGui::SameLine();
  const ui::ButtonStyle refresh{ui::TextStyle{14.0f, false, std::nullopt}, ImVec2(0, 0), false};
  ui::align_right(ui::button_size(ui_text::refresh_button, refresh).x);
  // list_service runs on the window thread inside this frame, and per GuiServices it can block up
  // to the list time limit.
  if (ui::button("refresh", ui_text::refresh_button, refresh)) app.service_status = app.services.list_service();
  ui::tooltip_on_hover(ui_text::refresh_tooltip);
}

void dashboard_page(GuiApp& app) {
  capacity_notice(app);
  const std::size_t active = active_profile_count(app.config);
  const std::size_t connected = connected_count(app, active);

  ImGui::BeginGroup();
  ui::label(ui_text::overview_heading, ui::TextStyle{18.0f, true, palette::dark_text});
  ui::label(ui_text::overview_subtitle, kMuted);
  ImGui::EndGroup();
  const float heading_height = ImGui::GetItemRectSize().y;
  ImGui::SameLine();
  const std::string count = fmt::format(fmt::runtime(ui_text::connected_count), connected, active);
  const ImVec2 badge = ui::colored_label_size(count);
  ui::align_right(badge.x);
  // Centres the count badge against the two-line heading group. With a heading 40 high and a badge
  // 20 high, the cursor moves down (40 - 20) / 2 = 10. std::max stops it moving up when the badge
  // is the taller one.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (heading_height - badge.y) / 2.0f));
  ui::colored_label(count, count_colour(connected, active));
  ImGui::Dummy(ImVec2(0, 12.0f));

  std::optional<std::size_t> clicked;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Lays the cards out in rows of up to three, each row sharing the width left after the gaps.
  // Example: 5 active, avail 600, spacing 8. The first row has 3 cards of floor((600 - 16) / 3) =
  // 194, and the second row has 2 cards of floor((600 - 8) / 2) = 296.
  for (std::size_t start = 0; start < active; start += 3) {
    const std::size_t columns = std::min<std::size_t>(3, active - start);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float width = std::floor((avail - spacing * static_cast<float>(columns - 1)) / static_cast<float>(columns));
    for (std::size_t j = 0; j < columns; ++j) {
      if (j > 0) ImGui::SameLine(0.0f, spacing);
      ImGui::BeginGroup();
      dashboard_profile_card(app, start + j, width, clicked);
      ImGui::EndGroup();
    }
    ImGui::Dummy(ImVec2(0, 8.0f));
  }
  // The selection changes after the loop so that every card of this frame is drawn against the
  // same selected profile. select_profile_status then refreshes current_status, which the top
  // bar's driver indicator reads.
  if (clicked) {
    app.selected_profile = *clicked;
    select_profile_status(app);
  }

  ImGui::Dummy(ImVec2(0, 24.0f));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 10.0f));
  ui::section_label(ui_text::service_section);
  ImGui::Dummy(ImVec2(0, 6.0f));
  ui::label(ui_text::service_subtitle, kMuted);
  ImGui::Dummy(ImVec2(0, 10.0f));

  // Whether the agent is installed decides which buttons service_buttons offers and whether the
  // environment notice card is shown.
  const bool installed = app.service_status != ServiceStatus::NotInstalled;
  ui::begin_card(ImGui::GetContentRegionAvail().x);
  service_status_section(app);
  ImGui::Dummy(ImVec2(0, 8.0f));
  if (app.service_busy) {
    ui::colored_label(ui_text::service_busy, palette::accent);
    ImGui::Dummy(ImVec2(0, 8.0f));
  }
  service_buttons(installed, app);
  if (installed) {
    ImGui::Dummy(ImVec2(0, 10.0f));
    ui::begin_card(ImGui::GetContentRegionAvail().x, palette::notice_fill);
    ui::wrapped_label(ui_text::env_notice, ui::TextStyle{12.0f, false, palette::notice_text});
    ui::end_card();
  }
  ui::end_card();
}

}  // namespace eovanti::gui
