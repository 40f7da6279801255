#pragma once
// What is drawn for a text. The model and the tests keep the exact texts; this ImGui
// build has 16-bit characters and draws only what its font atlas holds, so the symbols
// it cannot draw (the emoji of the page selectors and buttons, anything above U+FFFF or
// missing from the font) get a drawable stand-in here, at display time, and nowhere else.

#include <functional>
#include <string>
#include <string_view>

namespace eovanti::gui {

// True when the character can be drawn as it is.
using Drawable = std::function<bool(char32_t)>;

// The text to draw: every character that `drawable` accepts (and that fits 16 bits) is
// kept; variation selectors and zero-width joiners are dropped; every other character
// becomes its stand-in (a similar symbol of the font) or, without one, U+25A1 "□".
// Invalid UTF-8 bytes count as U+FFFD.
std::string display_text(std::string_view text, const Drawable& drawable);

// The same with the font in use in the current ImGui context (or, without a context,
// every character up to U+FFFF accepted).
std::string display_text(std::string_view text);

// Every stand-in character, as UTF-8 (the font atlas loads their glyphs).
std::string_view display_stand_ins();

}  // namespace eovanti::gui
