#include "gui/window/display_text.hpp"

#include <imgui.h>

#include "driver/common/unicode_text.hpp"

namespace eovanti::gui {
namespace {

struct StandIn {
  char32_t symbol;
  std::u32string_view replacement;
};

// Emoji and symbols the window uses, each with plain symbols that DejaVu Sans holds.
constexpr StandIn kStandIns[] = {
    {U'\U0001F4CA', U"\u25A6"},        // bar chart -> square with grid
    {U'\U0001F504', U"\u21BB"},        // arrows in a circle -> clockwise open circle arrow
    {U'\U0001F4E6', U"\u25A3"},        // package -> square within a square
    {U'\U0001F5D1', U"\u2716"},        // waste basket -> heavy multiplication x
    {U'\U0001F4C2', U"\u25AD"},        // open folder -> white rectangle
    {U'\u23F8', U"\u275A\u275A"},      // pause -> two heavy vertical bars
    {U'\u23F3', U"\u231B"},            // hourglass flowing -> hourglass
    {U'\u2699', U"\u263C"},            // gear -> sun
    {U'\u2139', U"i"},                // information source -> i
};
constexpr char32_t kFallback = U'\u25A1';
constexpr std::string_view kStandInText = "▦↻▣✖▭❚⌛☼□";

bool invisible_modifier(char32_t c) {
  return (c >= 0xFE00 && c <= 0xFE0F) || c == 0x200D;
}

// The stand-in of a character that cannot be drawn: its own when the font draws all of
// it, else the fallback.
std::u32string_view stand_in(char32_t c, const Drawable& drawable) {
  static constexpr char32_t kFallbackText[] = {kFallback, 0};
  for (const auto& s : kStandIns) {
    if (s.symbol != c) continue;
    for (char32_t r : s.replacement) {
      if (!(r < 0x80 || drawable(r))) return kFallbackText;
    }
    return s.replacement;
  }
  return kFallbackText;
}

}  // namespace

std::string display_text(std::string_view text, const Drawable& drawable) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = decode_utf8_at(text, i, c);
    if (n == 0) {
      c = 0xFFFD;
      n = 1;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (invisible_modifier(c)) {
      // Drawn as nothing.
    } else if (c <= 0xFFFF && drawable(c)) {
      append_utf8(out, c);
    } else {
      for (char32_t r : stand_in(c, drawable)) append_utf8(out, r);
    }
    i += n;
  }
  return out;
}

std::string display_text(std::string_view text) {
  ImFont* font = ImGui::GetCurrentContext() ? ImGui::GetFont() : nullptr;
  if (!font) return display_text(text, [](char32_t c) { return c <= 0xFFFF; });
  return display_text(text, [font](char32_t c) {
    return c <= 0xFFFF && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
  });
}

std::string_view display_stand_ins() { return kStandInText; }

}  // namespace eovanti::gui
