#pragma once
// The window's drawing elements on top of ImGui: labels at a size, weight and colour,
// the card frame, section_label, the colored_label badge, buttons, selectable labels,
// combo boxes, text, number and drag fields. Every text goes through display_text; the
// exact text is what the item log records, so tests can find items by their real label.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/window/fonts.hpp"
#include "gui/window/palette.hpp"

namespace eovanti::gui::ui {

struct TextStyle {
  float size = default_text_size;
  bool bold = false;
  std::optional<Colour> colour;  // the theme's text colour when empty
};

// Every item drawn while a log is set on this thread: its kind, exact text, rectangle
// (screen coordinates), colour, and whether it was enabled and shown selected.
enum class ItemKind { Text, Badge, Button, Selectable, Combo, ComboEntry, TextField, Drag, Checkbox, Section, Tooltip };
struct DrawnItem {
  ItemKind kind;
  std::string text;
  ImVec2 min;
  ImVec2 max;
  std::optional<Colour> colour;
  bool enabled = true;
  bool selected = false;
};
struct ItemLog {
  std::vector<DrawnItem> items;
};
// Sets (or clears, with nullptr) the log of the calling thread.
void set_item_log(ItemLog* log);

// Pushes the font of a size and weight; pop with ImGui::PopFont().
void push_font(float size, bool bold);

// A label (no wrapping) and its size before drawing.
void label(std::string_view text, const TextStyle& style = {});
ImVec2 label_size(std::string_view text, const TextStyle& style = {});
// A label that wraps at the right edge of the available region.
void wrapped_label(std::string_view text, const TextStyle& style = {});

// Bold 13-point label in (50,50,70) that opens a card section.
void section_label(std::string_view text);

// A badge: the text in 12.5-point bold in the colour, on a pill filled with the colour
// at alpha 24 (inner margin 8 and 3).
void colored_label(std::string_view text, Colour colour);
ImVec2 colored_label_size(std::string_view text);

// A selectable label; true when clicked. Disabled entries draw faded and never click.
bool selectable(std::string_view id, std::string_view text, bool selected, const TextStyle& style = {},
                bool enabled = true);

struct ButtonStyle {
  TextStyle text;
  ImVec2 min_size{0.0f, 0.0f};
  bool frame = true;
  std::optional<Colour> fill;
  float rounding = 6.0f;
};
// A button; true when clicked while enabled.
bool button(std::string_view id, std::string_view text, const ButtonStyle& style = {}, bool enabled = true);
ImVec2 button_size(std::string_view text, const ButtonStyle& style = {});

// A combo box whose closed text is `shown`; draw its entries with combo_entry between
// begin_combo (when it returned true) and ImGui::EndCombo().
bool begin_combo(std::string_view id, std::string_view shown, float width);
bool combo_entry(std::string_view text, bool selected);

// A single-line text field editing `value` in place; true when it changed.
bool text_field(std::string_view id, std::string& value, std::string_view hint, float width, bool masked = false);

// A text field holding an unsigned number: each change of the text is parsed as an
// unsigned decimal of the value's width (an optional "+", then digits only); a text
// that parses is stored, any other text is replaced by the stored number again.
bool number_field(std::string_view id, uint16_t& value, float width);
bool number_field(std::string_view id, uint32_t& value, float width);

// A drag field moving by 0.25 per point; a stored value outside [min, max] is pulled to
// the nearest bound as soon as the field is shown.
bool drag_field(std::string_view id, uint8_t& value, uint8_t min, uint8_t max);
bool drag_field(std::string_view id, uint64_t& value, uint64_t min, uint64_t max);

bool checkbox(std::string_view text, bool& value);

// A collapsible section (collapsed at first); call ImGui::TreePop() when it returned true.
bool begin_section(std::string_view id, std::string_view text);

// Shows the text as a tooltip while the last item is hovered.
void tooltip_on_hover(std::string_view text);

// Card frame (inner margin 14 and 10, radius 8, border 1 in (220,220,232), white fill)
// of the given outer width; everything drawn until end_card() lies inside it.
void begin_card(float width, Colour fill = palette::white, bool border = true);
void end_card();

// Moves the cursor so that an item of this width ends at the right edge of the row.
void align_right(float width);

// Parses an unsigned decimal number of at most `max`: an optional leading "+", then at
// least one digit and nothing else.
std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max);

}  // namespace eovanti::gui::ui
