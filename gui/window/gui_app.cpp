/*
 * Builds the window's state and draws each frame of it. gui_app_new applies the theme, loads the
 * configuration, opens the job and status channels, and starts the poll worker, whose redraw
 * callback wakes the window. Each gui_app_update first drains the status and service channels and
 * sets the next repaint delay. It then lays out the work area from the edges inward: top bar,
 * bottom bar, the message bar stacked above the bottom bar, and the central area in the space left
 * over. The central area draws the dashboard or the settings page, whose save row stays fixed
 * below its scroll area.
 */
#include "gui/window/gui_app.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "driver/common/unicode_text.hpp"
#include "driver/config/profile_config.hpp"
#include "driver/config/setting_parsers.hpp"
#include "gui/status/probe_targets.hpp"
#include "gui/window/display_text.hpp"
#include "gui/window/theme.hpp"
#include "gui/window/ui_texts.hpp"
#include "gui/window/widgets.hpp"

namespace eovanti::gui {
namespace {

// The edge panels cannot be moved, resized, navigated or raised by a click, and they write nothing
// to the saved settings.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;

constexpr float kTopBarHeight = 40.0f;
constexpr float kBottomBarHeight = 27.0f;
// The central area's inner margin, and the settings page's save row below its scroll
// area: space above the row, the 32-point button, the margin below.
constexpr float kCentralMargin = 18.0f;
constexpr float kSaveRowTop = 10.0f;
// 10 + 32 + 18 = 60 points are reserved below the settings page's scroll area.
constexpr float kSaveRowHeight = kSaveRowTop + 32.0f + kCentralMargin;

// The message bar's height: its text wraps before the close button.
float message_bar_height(const GuiApp& app, float width) {
  // The text is measured in the same 12.5-point font the bar draws, always with the error mark as
  // its prefix. The wrap width keeps 32 for padding and 40 for the close button, with a floor of
  // 100. Example: a width of 840 wraps at 768. A single line shorter than 20 still gives 20 + 18 =
  // 38.
  if (!app.message_text) return 0.0f;
  const std::string text = std::string(ui_text::message_error_mark) + *app.message_text;
  ui::push_font(12.5f, false);
  const std::string shown = display_text(text);
  const float wrap = std::max(100.0f, width - 32.0f - 40.0f);
  const float h = ImGui::CalcTextSize(shown.c_str(), nullptr, false, wrap).y;
  ImGui::PopFont();
  return std::max(h, 20.0f) + 18.0f;
}

// A panel along one edge: its fill, its inner margin, and its separator line on the
// side that faces the central area.
bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, Colour fill, Colour border, ImVec2 padding,
                 bool line_below) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_vec4(fill));
  const bool open = ImGui::Begin(id, nullptr, kPanelFlags);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  // The top bar gets its line on its bottom pixel row; the bars below get theirs on their top row.
  // The half-pixel offset centres the one-pixel line on a pixel row.
  const float y = line_below ? pos.y + size.y - 1.0f : pos.y;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x, y + 0.5f), ImVec2(pos.x + size.x, y + 0.5f),
                                      to_imgui_u32(border), 1.0f);
  return open;
}

void top_bar(GuiApp& app, ImVec2 origin, float width) {
  begin_panel("##top_bar", origin, ImVec2(width, kTopBarHeight), palette::white, palette::border,
              ImVec2(16.0f, 8.0f), true);
  ui::label(ui_text::brand, ui::TextStyle{15.0f, true, palette::accent});
  ImGui::SameLine(0.0f, 20.0f);
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  ImGui::SameLine(0.0f, 4.0f);
  const bool dashboard = app.page == Page::Dashboard;
  if (ui::selectable("page_dashboard", ui_text::page_dashboard, dashboard,
                     ui::TextStyle{13.0f, false, dashboard ? palette::accent : palette::muted})) {
    app.page = Page::Dashboard;
  }
  ImGui::SameLine();
  // With only two pages, Settings shows as selected whenever the dashboard is not.
  if (ui::selectable("page_settings", ui_text::page_settings, !dashboard,
                     ui::TextStyle{13.0f, false, !dashboard ? palette::accent : palette::muted})) {
    app.page = Page::Settings;
  }
  // The indicator follows the selected profile's status only, not every profile.
  const bool running = app.current_status.health_ok;
  const std::string_view state = running ? ui_text::driver_running : ui_text::driver_stopped;
  const ui::TextStyle state_style{11.5f, false, running ? palette::green : palette::muted};
  const ui::TextStyle label_style{11.5f, false, palette::muted};
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Both labels and the gap between them are measured so that align_right can push the pair
  // against the right edge.
  const float right = ui::label_size(ui_text::driver_label, label_style).x + spacing +
                      ui::label_size(state, state_style).x;
  ImGui::SameLine();
  ui::align_right(right);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2.0f);
  ui::label(ui_text::driver_label, label_style);
  ImGui::SameLine();
  ui::label(state, state_style);
  ImGui::End();
}

void bottom_bar(GuiApp& app, ImVec2 origin, ImVec2 size) {
  begin_panel("##bottom_bar", ImVec2(origin.x, origin.y + size.y - kBottomBarHeight),
              ImVec2(size.x, kBottomBarHeight), palette::bottom_bar_fill, palette::border, ImVec2(16.0f, 5.0f),
              false);
  ui::label(ui_text::folder_mark, ui::TextStyle{11.0f, false, palette::muted});
  ImGui::SameLine();
  ui::label(app.services.app_dir().string(), ui::TextStyle{10.5f, false, palette::muted});
  ImGui::End();
}

// Sits directly above the bottom bar, at the height message_bar_height measured. The close button
// clears message_text, so from the next frame both the bar and its reserved height are gone.
void message_bar(GuiApp& app, ImVec2 origin, ImVec2 size, float height) {
  if (!app.message_text) return;
  const bool error = app.message_is_error;
  begin_panel("##message_bar",
              ImVec2(origin.x, origin.y + size.y - kBottomBarHeight - height), ImVec2(size.x, height), error ? palette::error_fill : palette::success_fill,
              error ? palette::error_border : palette::success_border, ImVec2(16.0f, 8.0f), false);
  const std::string text =
      std::string(error ? ui_text::message_error_mark : ui_text::message_ok_mark) + *app.message_text;
  const ui::ButtonStyle close{ui::TextStyle{14.0f, false, palette::muted}, ImVec2(0, 0), false};
  const float close_width = ui::button_size(ui_text::close_mark, close).x;
  ImGui::PushTextWrapPos(std::max(100.0f, ImGui::GetContentRegionMax().x - 40.0f));
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2.0f);
  ui::label(text, ui::TextStyle{12.5f, false, error ? palette::red : palette::green});
  ImGui::PopTextWrapPos();
  ImGui::SameLine();
  ui::align_right(close_width);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 2.0f);
  if (ui::button("close_message", ui_text::close_mark, close)) app.message_text.reset();
  ImGui::End();
}

void central_area(GuiApp& app, ImVec2 pos, ImVec2 size) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui_vec4(palette::page_background));
  ImGui::Begin("##central", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  // The settings page keeps its save row in view below the scroll area, whatever the
  // window's size: it is what every edit leads to.
  const bool settings = app.page == Page::Settings;
  // The footer never exceeds the area. The std::max(1.0f, ...) sizes keep each child's size
  // positive, because ImGui reads a size of 0 as "fill the remaining space".
  const float footer = settings ? std::min(size.y, kSaveRowHeight) : 0.0f;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kCentralMargin, kCentralMargin));
  ImGui::BeginChild("##page", ImVec2(size.x, std::max(1.0f, size.y - footer)), false,
                    ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar();
  // Read just after BeginChild, so it reflects the page's content height from the previous frame.
  // It decides both the cut line and the save row's width.
  const bool scrolls = ImGui::GetScrollMaxY() > 0.0f;
  if (settings) {
    settings_page(app);
    settings_page_body(app);
  } else {
    dashboard_page(app);
  }
  ImGui::EndChild();
  if (settings) {
    if (scrolls) {
      // The page goes on under the row: a line tells where it is cut.
      ImGui::GetWindowDrawList()->AddLine(ImVec2(pos.x, pos.y + size.y - footer + 0.5f),
                                          ImVec2(pos.x + size.x, pos.y + size.y - footer + 0.5f),
                                          to_imgui_u32(palette::border), 1.0f);
    }
    // The row ends where the page's cards end, left of the page's scroll bar.
    const float width = size.x - 2 * kCentralMargin - (scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    // The position is relative to the central window, whose padding is zero. The row therefore
    // starts 18 in from the left and 10 below the cut.
    ImGui::SetCursorPos(ImVec2(kCentralMargin, size.y - footer + kSaveRowTop));
    ImGui::BeginChild("##save_row", ImVec2(std::max(1.0f, width), std::max(1.0f, footer - kSaveRowTop)), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    settings_save_row(app);
    ImGui::EndChild();
  }
  ImGui::End();
}

}  // namespace

// The theme must go into the current context before the first frame. The worker's first targets
// are built from config before config is moved into the app. redraw is copied into the lambda so
// the worker keeps its own handle. statuses starts with one empty status per active profile, so
// every dashboard card has an entry before the first list arrives.
GuiApp gui_app_new(const CreationContext& context, GuiServices services) {
  apply_theme(ImGui::GetStyle());
  GuiConfig config = services.load_config();
  auto [job_tx, job_rx] = make_channel<ProbeTargetList>();
  auto [status_tx, status_rx] = make_channel<ProfileStatusList>();
  RedrawSignal redraw = context.redraw;
  services.start_worker(std::move(job_rx), std::move(status_tx), build_probe_targets(config),
                        [redraw] { redraw.request(); });
  // This call can block up to the list time limit before the window first shows.
  const ServiceStatus service_status = services.list_service();
  const std::size_t active = active_profile_count(config);
  GuiApp app{
      .current_status = {},
      .status_rx = std::move(status_rx),
      .job_tx = std::move(job_tx),
      .service_rx = std::nullopt,
      .config = std::move(config),
      .statuses = ProfileStatusList(active),
      .message_text = std::nullopt,
      .message_is_error = false,
      .service_status = service_status,
      .selected_profile = 0,
      .page = Page::Dashboard,
      .service_busy = false,
      .services = std::move(services),
  };
  return app;
}

void select_profile_status(GuiApp& app) {
  app.current_status =
      app.selected_profile < app.statuses.size() ? app.statuses[app.selected_profile] : ProfileStatus{};
}

void gui_app_update(GuiApp& app) {
  // 1. Every queued status list; only the newest stays.
  while (auto list = app.status_rx.try_receive()) {
    // Several lists may be queued if the worker runs faster than the frames. Each replaces the
    // last, so only the newest survives, and current_status is recomputed from it.
    app.statuses = std::move(*list);
    select_profile_status(app);
  }
  // 2. The running service action's result, when it has arrived.
  if (app.service_rx) {
    // The channel is one-shot: once a result arrives, the receiver is dropped and busy is cleared.
    // A result that is not done is shown as an error message and leaves service_status unchanged.
    if (auto result = app.service_rx->try_receive()) {
      app.service_rx.reset();
      app.service_busy = false;
      app.message_text = result->message;
      app.message_is_error = !result->is_done();
      if (result->is_done()) app.service_status = result->status;
    }
  }
  // 3. The next frame without input.
  app.repaint_after = app.service_busy ? std::chrono::milliseconds(100) : std::chrono::milliseconds(2000);

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 origin = viewport->WorkPos;
  const ImVec2 size = viewport->WorkSize;
  top_bar(app, origin, size.x);
  bottom_bar(app, origin, size);
  // Measured before anything below the top bar is placed, since both the message bar's position
  // and the central area's height depend on it; 0 when there is no message. Example: a work area
  // 640 high with a 38-point message leaves 640 - 40 - 27 - 38 = 535 for the central area.
  const float message_height = message_bar_height(app, size.x);
  message_bar(app, origin, size, message_height);
  const float bottom = kBottomBarHeight + message_height;
  central_area(app, ImVec2(origin.x, origin.y + kTopBarHeight),
               ImVec2(size.x, std::max(0.0f, size.y - kTopBarHeight - bottom)));
}

void capacity_notice(const GuiApp& app) {
  // Shown whenever the configured MCF count is anything but 1, including 0. The text carries that
  // count and the compiled profile capacity.
  if (app.config.mcf_count == 1) return;
  ui::wrapped_label(fmt::format(fmt::runtime(ui_text::capacity_error), app.config.mcf_count, kCompiledProfileCapacity),
                    ui::TextStyle{default_text_size, false, palette::red});
}

std::string device_family_name(const std::string& device_kind) {
  // An unknown or empty device kind reads as automatic detection.
  if (const DeviceKindInfo* info = parse_device_kind(device_kind)) return std::string(info->display_name);
  return std::string(ui_text::automatic_detection);
}

std::string serial_port_text(const std::string& device_port) {
  const std::string_view port = trim_white_space(device_port);
  // A port made only of whitespace counts as unset and shows the automatic-port text. Any other
  // port is shown without its surrounding spaces.
  return port.empty() ? std::string(ui_text::automatic_port) : std::string(port);
}

}  // namespace eovanti::gui
