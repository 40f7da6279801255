/*
 * Draws the window's widgets on ImGui. Each widget applies a TextStyle through the Scoped guard,
 * passes its text through display_text for drawing, and then calls record, which appends the
 * widget's exact text and its rectangle to the calling thread's ItemLog when one is set. Cards use
 * a thread-local stack of CardFrame: begin_card opens a group drawn on a foreground channel and
 * narrows the window's right edge, and end_card paints the background under it and restores the
 * edge, so each begin_card needs one matching end_card. The number field's in-place editing rests
 * on parse_unsigned.
 */
#include "gui/window/widgets.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "gui/window/display_text.hpp"

namespace eovanti::gui::ui {
namespace {

// Null means nothing is logged; being thread_local, each thread has its own log.
thread_local ItemLog* g_log = nullptr;

// Takes its rectangle from ImGui's last item, so call it right after the widget is submitted. The
// text stored is the caller's text, not display_text's output.
void record(ItemKind kind, std::string_view text, std::optional<Colour> colour, bool enabled = true,
            bool selected = false) {
  if (!g_log) return;
  g_log->items.push_back(DrawnItem{kind, std::string(text), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                   colour, enabled, selected});
}

// Pops only what its constructor pushed, colour first and then font, the reverse of the push
// order, so every exit from a widget leaves the ImGui stacks balanced.
struct Scoped {
  bool font = false;
  bool colour = false;
  Scoped(const TextStyle& style) {
    // With no fonts in the context, no font is pushed and the current font's size and weight
    // apply.
    if (fonts_of_context()) {
      push_font(style.size, style.bold);
      font = true;
    }
    if (style.colour) {
      ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_vec4(*style.colour));
      colour = true;
    }
  }
  ~Scoped() {
    if (colour) ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
  }
};

// Expects text that has already passed through display_text, and measures it in the style's font.
ImVec2 text_size(const std::string& shown, const TextStyle& style) {
  Scoped s(style);
  return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), false);
}

// One open card: the splitter keeps its contents on channel 1 so the background can be painted
// afterwards on channel 0, underneath them. The saved edges are restored by end_card.
struct CardFrame {
  ImDrawListSplitter splitter;
  ImVec2 start;
  float width = 0;
  Colour fill;
  bool border = true;
  float saved_content_max = 0;
  float saved_work_max = 0;
};
// Holds open cards so they can nest; each frame lives on the heap, so growing the vector never
// moves a splitter while it is in use.
thread_local std::vector<std::unique_ptr<CardFrame>> g_cards;

constexpr float kCardPadX = 14.0f;
constexpr float kCardPadY = 10.0f;

template <class T>
bool number_field_impl(std::string_view id, T& value, float width) {
  // Passed to the callback as UserData so that it can write the value directly and report whether
  // it changed.
  struct Edit {
    T* value;
    bool changed = false;
  } edit{&value};
  std::string text = std::to_string(value);
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::SetNextItemWidth(width);
  // The callback runs on every frame of editing. Example with value 42: typing "42a" fails to
  // parse, so the text is reset to "42"; typing "+7" stores 7 and the text becomes "7"; for a
  // uint16_t, "70000" exceeds the maximum and the text reverts. An empty field reverts to the
  // stored number.
  ImGui::InputText(
      "##number", &text, ImGuiInputTextFlags_CallbackAlways,
      [](ImGuiInputTextCallbackData* data) -> int {
        auto* e = static_cast<Edit*>(data->UserData);
        const std::string_view typed(data->Buf, static_cast<std::size_t>(data->BufTextLen));
        if (auto parsed = parse_unsigned(typed, std::numeric_limits<T>::max())) {
          if (static_cast<T>(*parsed) != *e->value) {
            *e->value = static_cast<T>(*parsed);
            e->changed = true;
          }
        }
        const std::string shown = std::to_string(*e->value);
        if (typed != shown) {
          data->DeleteChars(0, data->BufTextLen);
          data->InsertChars(0, shown.data(), shown.data() + shown.size());
        }
        return 0;
      },
      &edit);
  ImGui::PopID();
  record(ItemKind::TextField, id, std::nullopt);
  return edit.changed;
}

template <class T>
bool drag_impl(std::string_view id, T& value, T min, T max, ImGuiDataType type) {
  // Clamping before the call keeps a stored value that is out of range from reaching the widget;
  // clamping after keeps the result inside [min, max] even if ImGui writes a value past a bound.
  value = std::clamp(value, min, max);
  ImGui::PushID(id.data(), id.data() + id.size());
  // The 0.25 is the drag speed, the value change per mouse point moved.
  const bool changed = ImGui::DragScalar("##drag", type, &value, 0.25f, &min, &max, nullptr,
                                         ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopID();
  value = std::clamp(value, min, max);
  record(ItemKind::Drag, id, std::nullopt);
  return changed;
}

}  // namespace

void set_item_log(ItemLog* log) { g_log = log; }

void push_font(float size, bool bold) {
  const WindowFonts* fonts = fonts_of_context();
  // Without fonts, nullptr is pushed, so the pop stays paired with this push.
  ImGui::PushFont(fonts ? fonts->font(size, bold) : nullptr);
}

void label(std::string_view text, const TextStyle& style) {
  Scoped s(style);
  const std::string shown = display_text(text);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  record(ItemKind::Text, text, style.colour);
}

ImVec2 label_size(std::string_view text, const TextStyle& style) {
  Scoped s(style);
  const std::string shown = display_text(text);
  return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), false);
}

void wrapped_label(std::string_view text, const TextStyle& style) {
  Scoped s(style);
  const std::string shown = display_text(text);
  // A wrap position of 0 wraps at the right edge of the content region; inside a card, that is the
  // card's inner edge.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopTextWrapPos();
  record(ItemKind::Text, text, style.colour);
}

void section_label(std::string_view text) { label(text, TextStyle{13.0f, true, palette::section_text}); }

ImVec2 colored_label_size(std::string_view text) {
  Scoped s(TextStyle{12.5f, true, std::nullopt});
  const std::string shown = display_text(text);
  const ImVec2 t = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), false);
  // Must match colored_label: 16 adds the horizontal margins of 8 and 6 the vertical margins of 3,
  // in the same 12.5-point bold.
  return ImVec2(t.x + 16.0f, t.y + 6.0f);
}

void colored_label(std::string_view text, Colour colour) {
  Scoped s(TextStyle{12.5f, true, colour});
  const std::string shown = display_text(text);
  const ImVec2 t = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), false);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size(t.x + 16.0f, t.y + 6.0f);
  Colour tint = colour;
  // Only the alpha changes, so the pill is a faint tint of the text colour.
  tint.a = 24;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(pos, ImVec2(pos.x + size.x, pos.y + size.y), to_imgui_u32(tint), 20.0f);
  dl->AddText(ImVec2(pos.x + 8.0f, pos.y + 3.0f), to_imgui_u32(colour), shown.data(), shown.data() + shown.size());
  // Reserves the pill's space in the layout and makes it the last item, so record logs the pill's
  // rectangle.
  ImGui::Dummy(size);
  record(ItemKind::Badge, text, colour);
}

bool selectable(std::string_view id, std::string_view text, bool selected, const TextStyle& style, bool enabled) {
  Scoped s(style);
  const std::string shown = display_text(text);
  const ImVec2 size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size(), false);
  ImGui::PushID(id.data(), id.data() + id.size());
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The label is hidden behind "##" and the text is drawn by hand afterwards at the same position,
  // so the highlight covers the text's exact size.
  const bool clicked = ImGui::Selectable("##selectable", selected,
                                         enabled ? ImGuiSelectableFlags_None : ImGuiSelectableFlags_Disabled, size);
  ImGui::PopID();
  // Reads the text colour after Scoped pushed it, so a style colour applies; disabled entries are
  // faded by the style's DisabledAlpha.
  ImVec4 colour = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  if (!enabled) colour.w *= ImGui::GetStyle().DisabledAlpha;
  ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(colour), shown.data(), shown.data() + shown.size());
  record(ItemKind::Selectable, text, style.colour, enabled, selected);
  return clicked && enabled;
}

ImVec2 button_size(std::string_view text, const ButtonStyle& style) {
  const ImVec2 t = text_size(display_text(text), style.text);
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // Example: text measuring 50 by 16 in a frameless button gives 54 by 18, and then each axis is
  // raised to min_size if that is larger.
  const ImVec2 natural = style.frame ? ImVec2(t.x + 2 * pad.x, t.y + 2 * pad.y) : ImVec2(t.x + 4.0f, t.y + 2.0f);
  return ImVec2(std::max(natural.x, style.min_size.x), std::max(natural.y, style.min_size.y));
}

bool button(std::string_view id, std::string_view text, const ButtonStyle& style, bool enabled) {
  const ImVec2 size = button_size(text, style);
  Scoped s(style.text);
  const std::string shown = display_text(text);
  int colours = 0;
  if (!style.frame) {
    // Frameless buttons have no fill at rest and only a faint dark tint while hovered or pressed.
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0.06f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0.12f));
    colours = 3;
  } else if (style.fill) {
    const ImVec4 f = to_imgui_vec4(*style.fill);
    ImGui::PushStyleColor(ImGuiCol_Button, f);
    // A given fill is lightened by 10% when hovered and darkened by 15% when pressed; alpha stays
    // unchanged.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(f.x * 1.1f, f.y * 1.1f, std::min(1.0f, f.z * 1.1f), f.w));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(f.x * 0.85f, f.y * 0.85f, f.z * 0.85f, f.w));
    colours = 3;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, style.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, style.frame ? 1.0f : 0.0f);
  // A frameless button is its text with a small margin.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, style.frame ? ImGui::GetStyle().FramePadding : ImVec2(2.0f, 1.0f));
  if (!enabled) ImGui::BeginDisabled();
  ImGui::PushID(id.data(), id.data() + id.size());
  // The "##button" suffix keeps the id out of the visible label, and the PushID above keeps
  // buttons with equal text apart.
  const bool clicked = ImGui::Button((shown + "##button").c_str(), size);
  ImGui::PopID();
  if (!enabled) ImGui::EndDisabled();
  // Pops the three style vars pushed above: rounding, border size and padding.
  ImGui::PopStyleVar(3);
  if (colours) ImGui::PopStyleColor(colours);
  record(ItemKind::Button, text, style.text.colour, enabled);
  return clicked && enabled;
}

bool begin_combo(std::string_view id, std::string_view shown, float width) {
  ImGui::SetNextItemWidth(width);
  const std::string closed = display_text(shown);
  const std::string label = "##" + std::string(id);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const float height = ImGui::GetFrameHeight();
  const bool open = ImGui::BeginCombo(label.c_str(), closed.c_str());
  // The rectangle is built from the cursor position taken before BeginCombo, the given width and
  // one frame height, not from the last item. selected records whether the combo is open.
  if (g_log) {
    g_log->items.push_back(DrawnItem{ItemKind::Combo, std::string(shown), pos, ImVec2(pos.x + width, pos.y + height),
                                     std::nullopt, true, open});
  }
  return open;
}

bool combo_entry(std::string_view text, bool selected) {
  const std::string shown = display_text(text);
  // Entries are told apart by their text.
  ImGui::PushID(text.data(), text.data() + text.size());
  const bool clicked = ImGui::Selectable((shown + "##entry").c_str(), selected);
  ImGui::PopID();
  record(ItemKind::ComboEntry, text, std::nullopt, true, selected);
  return clicked;
}

bool text_field(std::string_view id, std::string& value, std::string_view hint, float width, bool masked) {
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::SetNextItemWidth(width);
  const std::string shown_hint = display_text(hint);
  const ImGuiInputTextFlags flags = masked ? ImGuiInputTextFlags_Password : ImGuiInputTextFlags_None;
  const bool changed = hint.empty() ? ImGui::InputText("##text", &value, flags)
                                    : ImGui::InputTextWithHint("##text", shown_hint.c_str(), &value, flags);
  ImGui::PopID();
  record(ItemKind::TextField, id, std::nullopt);
  return changed;
}

bool number_field(std::string_view id, uint16_t& value, float width) { return number_field_impl(id, value, width); }
bool number_field(std::string_view id, uint32_t& value, float width) { return number_field_impl(id, value, width); }

bool drag_field(std::string_view id, uint8_t& value, uint8_t min, uint8_t max) {
  return drag_impl(id, value, min, max, ImGuiDataType_U8);
}
bool drag_field(std::string_view id, uint64_t& value, uint64_t min, uint64_t max) {
  return drag_impl(id, value, min, max, ImGuiDataType_U64);
}

bool checkbox(std::string_view text, bool& value) {
  const std::string shown = display_text(text);
  const bool changed = ImGui::Checkbox(shown.c_str(), &value);
  // Records the value as it stands after this frame's click.
  record(ItemKind::Checkbox, text, std::nullopt, true, value);
  return changed;
}

bool begin_section(std::string_view id, std::string_view text) {
  const std::string shown = display_text(text);
  // The visible label is the text; the id after "##" keeps sections with equal text apart.
  const std::string label = shown + "##" + std::string(id);
  const bool open = ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_SpanAvailWidth);
  record(ItemKind::Section, text, std::nullopt, true, open);
  return open;
}

void tooltip_on_hover(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;
  const std::string shown = display_text(text);
  ImGui::BeginTooltip();
  // Long tooltips wrap at thirty times the current font size.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
  ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
  // Logged with an empty rectangle, since the tooltip is not the last item.
  if (g_log) g_log->items.push_back(DrawnItem{ItemKind::Tooltip, std::string(text), {}, {}, std::nullopt, true, false});
}

void begin_card(float width, Colour fill, bool border) {
  auto frame = std::make_unique<CardFrame>();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  frame->start = ImGui::GetCursorScreenPos();
  frame->width = width;
  frame->fill = fill;
  frame->border = border;
  // Contents go to channel 1 from now until end_card switches back to channel 0.
  frame->splitter.Split(window->DrawList, 2);
  frame->splitter.SetCurrentChannel(window->DrawList, 1);
  // The card's inner right edge is the right edge of everything inside it.
  frame->saved_content_max = window->ContentRegionRect.Max.x;
  frame->saved_work_max = window->WorkRect.Max.x;
  // Example: a card starting at x 100 with width 300 has an inner right edge of 386, and its
  // contents begin at 114, 10 below the top.
  const float inner_right = frame->start.x + width - kCardPadX;
  window->ContentRegionRect.Max.x = inner_right;
  window->WorkRect.Max.x = inner_right;
  ImGui::SetCursorScreenPos(ImVec2(frame->start.x + kCardPadX, frame->start.y + kCardPadY));
  ImGui::BeginGroup();
  g_cards.push_back(std::move(frame));
}

void end_card() {
  // An end_card without a begin_card does nothing.
  if (g_cards.empty()) return;
  std::unique_ptr<CardFrame> frame = std::move(g_cards.back());
  g_cards.pop_back();
  ImGui::EndGroup();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The group closed just before is the last item, so its bottom plus the padding gives the card's
  // outer bottom.
  const float bottom = ImGui::GetItemRectMax().y + kCardPadY;
  const ImVec2 min = frame->start;
  const ImVec2 max(frame->start.x + frame->width, bottom);
  frame->splitter.SetCurrentChannel(window->DrawList, 0);
  // Drawn on channel 0 after the contents were drawn, yet merged underneath them.
  window->DrawList->AddRectFilled(min, max, to_imgui_u32(frame->fill), 8.0f);
  if (frame->border) window->DrawList->AddRect(min, max, to_imgui_u32(palette::border), 8.0f, 0, 1.0f);
  frame->splitter.Merge(window->DrawList);
  window->ContentRegionRect.Max.x = frame->saved_content_max;
  window->WorkRect.Max.x = frame->saved_work_max;
  // Returns to the card's top-left and reserves its full outer size, so the layout continues below
  // the card as if it were one item.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(frame->width, max.y - min.y));
}

void align_right(float width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // When the row already has no more room than the width, the cursor stays where it is. Example:
  // 200 available and width 80 moves it 120 to the right.
  if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + avail - width);
}

std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max) {
  // Only one "+" is removed: "+" alone becomes empty and is rejected, and "++1" fails the digit
  // check.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    // Rejects signs, spaces and any other non-digit before from_chars sees the text, so "-1" never
    // parses.
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number that does not fit in 64 bits sets ec; a number that fits but exceeds max is also
  // rejected. Example: "+0042" with max 100 gives 42.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace eovanti::gui::ui
