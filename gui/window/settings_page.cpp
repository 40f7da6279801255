// The settings page: the active-device count, the profile list, the editor of the
// selected profile and the save button.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "driver/config/profile_config.hpp"
#include "gui/status/probe_targets.hpp"
#include "gui/window/gui_app.hpp"
#include "gui/window/ui_texts.hpp"
#include "gui/window/widgets.hpp"

namespace eovanti::gui {
namespace {

// Pairs the text shown in a combo with the text written into the configuration field.
struct Choice {
  std::string_view shown;
  std::string_view stored;
};

// An entry shows as selected only when the stored value matches its stored text exactly, so an
// unknown stored value selects none.
constexpr std::array<Choice, 3> kFamilies{{{ui_text::automatic_detection, "auto"},
                                           {"Korvane KX450", "korvane"},
                                           {"Datamega FIS-NANO", "datamega"}}};
constexpr std::array<Choice, 3> kDtrChoices{{{ui_text::dtr_auto, "auto"}, {ui_text::dtr_on, "true"},
                                             {ui_text::dtr_off, "false"}}};
// Parity and flow control store the very words they show.
constexpr std::array<std::string_view, 3> kParities{"none", "odd", "even"};
constexpr std::array<std::string_view, 3> kFlowControls{"none", "software", "hardware"};

const ui::TextStyle kRowLabel{12.0f, false, palette::muted};
const ui::TextStyle kSummary{11.5f, false, palette::muted};

// Suffixes widget ids with the profile index, e.g. id_of("name", 2) gives "name_2", so each
// profile's widgets keep their own ImGui state.
std::string id_of(std::string_view base, std::size_t index) { return fmt::format("{}_{}", base, index); }

// A grid: rows of cells with a fixed number of columns, a stable id and a spacing.
bool begin_grid(const std::string& id, int columns, ImVec2 spacing) {
  // Cell padding is half the spacing on each side, so neighbouring cells sit one full spacing
  // apart: a spacing of 10 x 7 gives 5 x 3.5 padding.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(spacing.x / 2.0f, spacing.y / 2.0f));
  const bool open = ImGui::BeginTable(id.c_str(), columns, ImGuiTableFlags_SizingFixedFit);
  // Callers call end_grid only when this returns true, so a table that did not open pops its
  // pushed style here.
  if (!open) ImGui::PopStyleVar();
  return open;
}
void end_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}
// Puts the label in the current column, aligned with the field frames, then moves on so the
// caller's field lands in the next column.
void row_label(std::string_view text, const ui::TextStyle& style) {
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ui::label(text, style);
  ImGui::TableNextColumn();
}

// A combo box over a fixed list: each entry is shown selected when the stored text
// equals its value exactly, and a click stores that value.
void choice_combo(const std::string& id, std::string_view shown, float width, std::string& stored,
                  std::span<const Choice> choices) {
  if (ui::begin_combo(id, shown, width)) {
    for (const Choice& choice : choices) {
      if (ui::combo_entry(choice.shown, stored == choice.stored)) stored = std::string(choice.stored);
    }
    ImGui::EndCombo();
  }
}
// The stored word itself is the preview, so a word outside the list still shows but matches no
// entry.
void word_combo(const std::string& id, float width, std::string& stored, std::span<const std::string_view> words) {
  if (ui::begin_combo(id, stored, width)) {
    for (std::string_view word : words) {
      if (ui::combo_entry(word, stored == word)) stored = std::string(word);
    }
    ImGui::EndCombo();
  }
}

// Anything other than exactly "true" or "false", the empty string included, shows as automatic.
std::string_view dtr_shown(const std::string& value) {
  if (value == "true") return ui_text::dtr_on;
  if (value == "false") return ui_text::dtr_off;
  return ui_text::dtr_auto;
}

// One card holds two groups side by side: the profile list on the left and the selected profile's
// summary on the right.
void profiles_card(GuiApp& app, float width) {
  GuiConfig& config = app.config;
  ui::begin_card(width);
  ImGui::BeginGroup();
  ui::label(ui_text::profiles_title, ui::TextStyle{default_text_size, true, std::nullopt});
  ImGui::Dummy(ImVec2(0, 4.0f));
  // Lists no more than capacity entries and never reads past the profile vector; the last argument
  // to ui::selectable is true only for indexes below mcf_count.
  for (std::size_t i = 0; i < config.capacity && i < config.profiles.size(); ++i) {
    const std::string text = fmt::format(fmt::runtime(ui_text::profile_entry), i + 1, config.profiles[i].name);
    if (ui::selectable(id_of("profile", i), text, i == app.selected_profile, ui::TextStyle{12.0f, false, std::nullopt},
                       i < config.mcf_count)) {
      // The index changes before select_profile_status is called, so that call sees the new
      // selection.
      app.selected_profile = i;
      select_profile_status(app);
    }
  }
  // A zero-height 210 px dummy keeps the list column at least that wide, however short the names
  // are.
  ImGui::Dummy(ImVec2(210.0f, 0.0f));
  ImGui::EndGroup();
  ImGui::SameLine();
  ImGui::BeginGroup();
  // Guards against an index with no profile, which the clamp in settings_page_body alone does not
  // exclude.
  if (app.selected_profile < config.profiles.size()) {
    const McfProfileConfig& profile = config.profiles[app.selected_profile];
    ui::label(profile.name, ui::TextStyle{15.0f, true, std::nullopt});
    ui::label(fmt::format(fmt::runtime(ui_text::profile_summary), device_family_name(profile.device_kind),
                          serial_port_text(profile.device_port), profile.driver_port),
              kSummary);
  }
  ImGui::Dummy(ImVec2(0, 4.0f));
  ui::label(fmt::format(fmt::runtime(ui_text::capacity_summary), config.capacity, config.mcf_count), kSummary);
  ImGui::EndGroup();
  ui::end_card();
}

// Edits profile p in place; i serves only to make the widget ids unique.
void device_card(McfProfileConfig& p, std::size_t i, float width) {
  ui::begin_card(width);
  ui::section_label(ui_text::device_section);
  ImGui::Dummy(ImVec2(0, 6.0f));
  if (begin_grid(id_of("cfg_terminal", i), 2, ImVec2(10.0f, 7.0f))) {
    row_label(ui_text::row_name, kRowLabel);
    ui::text_field(id_of("name", i), p.name, fmt::format(fmt::runtime(ui_text::name_hint), i + 1), 210.0f);
    row_label(ui_text::row_device, kRowLabel);
    choice_combo(id_of("cfg_device_kind", i), device_family_name(p.device_kind), 210.0f, p.device_kind, kFamilies);
    row_label(ui_text::row_port, kRowLabel);
    ui::text_field(id_of("device_port", i), p.device_port, ui_text::port_hint, 210.0f);
    row_label(ui_text::row_speed, kRowLabel);
    ui::number_field(id_of("device_baud", i), p.device_baud, 110.0f);
    row_label(ui_text::row_usb, kRowLabel);
    ImGui::AlignTextToFramePadding();
    ui::label(ui_text::vid, ui::TextStyle{11.0f, false, palette::muted});
    ImGui::SameLine();
    ui::text_field(id_of("device_vid", i), p.device_vid, {}, 68.0f);
    ImGui::SameLine();
    ui::label(ui_text::pid, ui::TextStyle{11.0f, false, palette::muted});
    ImGui::SameLine();
    ui::text_field(id_of("device_pid", i), p.device_pid, {}, 68.0f);
    end_grid();
  }
  ImGui::Dummy(ImVec2(0, 8.0f));
  // TreePop at the end runs only when begin_section returned true, matching the pattern used for
  // the HTTP options.
  if (ui::begin_section(id_of("serial_options", i), ui_text::serial_options)) {
    // Four columns hold two label/field pairs per row, so the seven serial options fill four rows
    // and the last row has one pair.
    if (begin_grid(id_of("cfg_serial_advanced", i), 4, ImVec2(8.0f, 6.0f))) {
      const ui::TextStyle plain{};
      constexpr float kField = 72.0f;
      row_label(ui_text::row_bits, plain);
      ImGui::SetNextItemWidth(kField);
      ui::drag_field(id_of("device_data_bits", i), p.device_data_bits, 5, 8);
      row_label(ui_text::row_parity, plain);
      word_combo(id_of("parity", i), 96.0f, p.device_parity, kParities);
      row_label(ui_text::row_stop, plain);
      ImGui::SetNextItemWidth(kField);
      ui::drag_field(id_of("device_stop_bits", i), p.device_stop_bits, 1, 2);
      row_label(ui_text::row_flow, plain);
      word_combo(id_of("flow", i), 96.0f, p.device_flow_control, kFlowControls);
      row_label(ui_text::row_detection, plain);
      ImGui::SetNextItemWidth(kField);
      ui::drag_field(id_of("device_auto_detect_timeout_ms", i), p.device_auto_detect_timeout_ms, 500, 30000);
      row_label(ui_text::row_write, plain);
      ImGui::SetNextItemWidth(kField);
      ui::drag_field(id_of("device_write_timeout_ms", i), p.device_write_timeout_ms, 100, 30000);
      row_label(ui_text::row_dtr, plain);
      choice_combo(id_of("dtr", i), dtr_shown(p.device_dtr), 96.0f, p.device_dtr, kDtrChoices);
      end_grid();
    }
    ImGui::TreePop();
  }
  ui::end_card();
}

void connections_card(McfProfileConfig& p, std::size_t i, float width) {
  ui::begin_card(width);
  ui::section_label(ui_text::connections_section);
  ImGui::Dummy(ImVec2(0, 6.0f));
  if (begin_grid(id_of("cfg_http", i), 2, ImVec2(8.0f, 7.0f))) {
    row_label(ui_text::row_address, kRowLabel);
    ui::text_field(id_of("driver_host", i), p.driver_host, {}, 150.0f);
    row_label(ui_text::row_http_port, kRowLabel);
    ui::number_field(id_of("driver_port", i), p.driver_port, 90.0f);
    row_label(ui_text::row_token, kRowLabel);
    ui::text_field(id_of("http_api_token", i), p.http_api_token, ui_text::token_hint, 220.0f, true);
    end_grid();
  }
  // The badge is rebuilt every frame from host and port, so it follows edits as they are typed.
  ui::colored_label(fmt::format(fmt::runtime(ui_text::http_badge), p.driver_host, p.driver_port), palette::accent);
  ImGui::Dummy(ImVec2(0, 8.0f));
  if (ui::begin_section(id_of("http_options", i), ui_text::http_options)) {
    if (begin_grid(id_of("cfg_http_advanced", i), 2, ImVec2(8.0f, 7.0f))) {
      row_label(ui_text::row_journal, {});
      ui::text_field(id_of("operation_journal_file", i), p.operation_journal_file, ui_text::journal_hint, 220.0f);
      row_label(ui_text::row_cors, {});
      ui::text_field(id_of("cors_origins", i), p.cors_origins, ui_text::cors_hint, 220.0f);
      end_grid();
    }
    ui::checkbox(ui_text::remote_checkbox, p.allow_unauthenticated_remote);
    ui::tooltip_on_hover(ui_text::remote_tooltip);
    ImGui::TreePop();
  }
  ui::end_card();
}

void saas_card(McfProfileConfig& p, std::size_t i, float width) {
  ui::begin_card(width);
  ui::section_label(ui_text::saas_section);
  ImGui::SameLine();
  // The badge is measured first so align_right can place it at the card's right edge on the
  // heading's line.
  ui::align_right(ui::colored_label_size(ui_text::saas_active).x);
  ui::colored_label(ui_text::saas_active, palette::green);
  ImGui::Dummy(ImVec2(0, 6.0f));
  if (begin_grid(id_of("cfg_saas", i), 2, ImVec2(8.0f, 6.0f))) {
    // The key's field takes the rest of the row.
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
    // With the label column fixed and the field column stretched, the key field takes the width
    // left minus 8 px, and never less than 60 px.
    ImGui::TableSetupColumn("field", ImGuiTableColumnFlags_WidthStretch);
    row_label(ui_text::row_api_key, kRowLabel);
    ui::text_field(id_of("api_key", i), p.api_key, ui_text::api_key_hint,
                   std::max(60.0f, ImGui::GetContentRegionAvail().x - 8.0f), true);
    end_grid();
  }
  ui::end_card();
}

// New targets reach the poll only after a successful save, and the message then names the
// application directory. On failure the error text replaces the message and is marked as an error.
void save(GuiApp& app) {
  if (auto saved = app.services.save_config(app.config); saved) {
    (void)app.job_tx.send(build_probe_targets(app.config));
    app.message_text = fmt::format(fmt::runtime(ui_text::saved_message), app.services.app_dir().string());
    app.message_is_error = false;
  } else {
    app.message_text = fmt::format(fmt::runtime(ui_text::save_error), saved.error());
    app.message_is_error = true;
  }
}

}  // namespace

// The heading row has the title on the left and, right-aligned on the same line, the active-device
// count and its combo.
void settings_page(GuiApp& app) {
  GuiConfig& config = app.config;
  ui::label(ui_text::settings_heading, ui::TextStyle{18.0f, true, palette::dark_text});
  ImGui::SameLine();
  const float label_width = ui::label_size(ui_text::active_devices, kRowLabel).x;
  // Reserves the label's width, one item spacing and the 64 px combo, so all three end at the
  // right edge.
  ui::align_right(label_width + ImGui::GetStyle().ItemSpacing.x + 64.0f);
  ImGui::AlignTextToFramePadding();
  ui::label(ui_text::active_devices, kRowLabel);
  ImGui::SameLine();
  const std::string shown = fmt::format(fmt::runtime(ui_text::count_of_capacity), config.mcf_count, kCompiledProfileCapacity);
  if (ui::begin_combo("mcf_count", shown, 64.0f)) {
    // Offers 1 through config.capacity, so zero cannot be picked here; with a capacity of 4 the
    // entries read 1/4 to 4/4.
    for (std::uint64_t n = 1; n <= config.capacity; ++n) {
      if (ui::combo_entry(fmt::format(fmt::runtime(ui_text::count_of_capacity), n, config.capacity),
                          config.mcf_count == n)) {
        config.mcf_count = n;
      }
    }
    ImGui::EndCombo();
  }
}

void settings_page_body(GuiApp& app) {
  GuiConfig& config = app.config;
  capacity_notice(app);
  ImGui::Dummy(ImVec2(0, 8.0f));
  // Clamps the selection to the last active profile, e.g. a selection of 3 with mcf_count 2
  // becomes 1; with no active profile it becomes 0.
  app.selected_profile = config.mcf_count == 0
                             ? 0
                             : std::min<std::size_t>(app.selected_profile, static_cast<std::size_t>(config.mcf_count - 1));
  const float width = ImGui::GetContentRegionAvail().x;
  profiles_card(app, width);
  // If the clamped index still has no profile, only the list card is drawn.
  if (app.selected_profile >= config.profiles.size()) return;
  const std::size_t i = app.selected_profile;
  McfProfileConfig& profile = config.profiles[i];

  ImGui::Dummy(ImVec2(0, 8.0f));
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Two equal columns with one spacing between them, floored to whole pixels: a width of 800 with
  // a spacing of 8 gives 396 each.
  const float column = std::floor((width - spacing) / 2.0f);
  ImGui::BeginGroup();
  device_card(profile, i, column);
  ImGui::EndGroup();
  // The device and connection cards sit in groups side by side, and the SaaS card below them spans
  // the full width.
  ImGui::SameLine(0.0f, spacing);
  ImGui::BeginGroup();
  connections_card(profile, i, column);
  ImGui::EndGroup();

  ImGui::Dummy(ImVec2(0, 8.0f));
  saas_card(profile, i, width);
}

void settings_save_row(GuiApp& app) {
  // The restart notice shows only while the status poll reports the driver as healthy.
  if (app.current_status.health_ok) {
    ImGui::AlignTextToFramePadding();
    ui::label(ui_text::restart_notice, ui::TextStyle{11.0f, false, palette::amber});
    ImGui::SameLine();
  }
  // Right-aligns the 210 px save button.
  ui::align_right(210.0f);
  const ui::ButtonStyle save_style{ui::TextStyle{default_text_size, false, palette::white}, ImVec2(210.0f, 32.0f), true,
                                   palette::accent, 6.0f};
  // save runs only on a frame where the button reports a click.
  if (ui::button("save", ui_text::save_button, save_style)) save(app);
}

}  // namespace eovanti::gui
