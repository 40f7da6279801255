// The window's drawing elements in a headless ImGui context: the display text of
// symbols the font cannot draw, the number and drag fields, the item log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "gui/tests/window/headless_harness.hpp"
#include "gui/window/display_text.hpp"
#include "gui/window/fonts.hpp"
#include "gui/window/ui_texts.hpp"
#include "gui/window/widgets.hpp"

namespace eovanti::gui {
namespace {

using testing::HeadlessHarness;

// `name` becomes the instance's test-name suffix, `text` is the input and `shown` is the expected
// display text.
struct DisplayCase {
  const char* name;
  std::string text;
  std::string shown;
};

class DisplayTextTable : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTextTable, KeepsWhatTheFontDrawsAndReplacesTheRest) {
  // A font that draws everything up to U+FFFF except the pause and hourglass symbols.
  const auto drawable = [](char32_t c) { return c <= 0xFFFF && c != U'\u23F8' && c != U'\u23F3'; };
  EXPECT_EQ(display_text(GetParam().text, drawable), GetParam().shown);
}

// The invalid input is split into two literals so that `b` is not swallowed into the \xff hex
// escape. The expected bytes EF BF BD are U+FFFD in UTF-8, and the same literal split applies
// there.
INSTANTIATE_TEST_SUITE_P(
    Symbols, DisplayTextTable,
    ::testing::Values(DisplayCase{"plain_french", "Vue d’ensemble — Écriture…", "Vue d’ensemble — Écriture…"},
                      DisplayCase{"double_blanks_kept", "MCF 1  ·  Caisse", "MCF 1  ·  Caisse"},
                      DisplayCase{"emoji_above_ffff", "📊 Tableau de bord", "▦ Tableau de bord"},
                      DisplayCase{"gear_variation_selector_dropped", "⚙️ Paramètres", "⚙ Paramètres"},
                      DisplayCase{"refresh", "🔄", "↻"},
                      DisplayCase{"package_keeps_two_blanks", "📦  Installer le service", "▣  Installer le service"},
                      DisplayCase{"waste_basket", "🗑  Désinstaller", "✖  Désinstaller"},
                      DisplayCase{"missing_from_font", "⏸ Arrêté", "❚❚ Arrêté"},
                      DisplayCase{"hourglass_missing", "⏳ Opération", "⌛ Opération"},
                      DisplayCase{"unknown_emoji_fallback", "a😀b", "a□b"},
                      DisplayCase{"invalid_utf8", std::string("a\xff") + "b", "a\xef\xbf\xbd" "b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayText, EveryWindowTextDrawsWithTheLoadedFont) {
  HeadlessHarness harness;
  harness.frame([] {
    ImGui::Begin("t");
    // Unlike the table above, this uses the real loaded font through display_text's default
    // drawability check.
    for (std::string_view text : ui_text::all()) {
      const std::string shown = display_text(text);
      // Every character drawn is in the atlas: nothing falls back to the font's "?".
      std::size_t i = 0;
      while (i < shown.size()) {
        unsigned int c = 0;
        // ImTextCharFromUtf8 returns the number of bytes consumed. The step below advances at
        // least one byte, so a zero return cannot stall the loop.
        const int n = ImTextCharFromUtf8(&c, shown.data() + i, shown.data() + shown.size());
        // FindGlyphNoFallback returns null for a missing glyph, where FindGlyph would silently
        // substitute the fallback.
        EXPECT_NE(ImGui::GetFont()->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
            << "U+" << std::hex << c << " in " << text;
        i += static_cast<std::size_t>(n > 0 ? n : 1);
      }
    }
    ImGui::End();
  });
}

// How much ink each pixel column of a text gets when drawn with the current font from
// x = 0: the strongest alpha of the atlas texels under the column.
std::vector<int> ink_columns(const std::string& shown) {
  ImFont* font = ImGui::GetFont();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // This is the atlas that the glyphs' U/V coordinates refer to, so they can be scaled to texel
  // indices by its width and height.
  font->ContainerAtlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  std::vector<int> columns;
  // `pen` is the x origin of the current glyph, advanced by AdvanceX after each one, as ImGui lays
  // out a single line.
  float pen = 0.0f;
  for (std::size_t i = 0; i < shown.size();) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, shown.data() + i, shown.data() + shown.size());
    i += static_cast<std::size_t>(n > 0 ? n : 1);
    const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
    if (!glyph) continue;
    const float left = pen + glyph->X0;
    const float right = pen + glyph->X1;
    // A glyph with a negative X0 is clamped at column 0. Every pixel column the glyph's quad
    // touches is visited.
    for (int x = std::max(0, static_cast<int>(std::floor(left))); x < static_cast<int>(std::ceil(right)); ++x) {
      if (columns.size() <= static_cast<std::size_t>(x)) columns.resize(static_cast<std::size_t>(x) + 1, 0);
      // Maps a screen x to an atlas x by linear interpolation over the quad, e.g. left 2, right 6
      // and x 4 give t 0.5, the midpoint between U0 and U1, times the atlas width.
      const auto texel = [&](float screen_x) {
        const float t = std::clamp((screen_x - left) / (right - left), 0.0f, 1.0f);
        return (glyph->U0 + t * (glyph->U1 - glyph->U0)) * static_cast<float>(width);
      };
      const int from = std::clamp(static_cast<int>(std::floor(texel(static_cast<float>(x)))), 0, width - 1);
      // At least one texel is sampled per column, even when the glyph is scaled down.
      const int to = std::clamp(static_cast<int>(std::ceil(texel(static_cast<float>(x) + 1.0f))), from + 1, width);
      for (int tx = from; tx < to; ++tx) {
        for (int ty = static_cast<int>(glyph->V0 * static_cast<float>(height));
             ty < static_cast<int>(std::ceil(glyph->V1 * static_cast<float>(height))); ++ty) {
          columns[static_cast<std::size_t>(x)] =
              std::max<int>(columns[static_cast<std::size_t>(x)], pixels[(ty * width + tx) * 4 + 3]);
        }
      }
    }
    pen += glyph->AdvanceX;
  }
  return columns;
}

// Runs of inked columns (alpha 128 or more) that clear columns (below 64) keep apart.
int separate_strokes(const std::vector<int>& columns) {
  int strokes = 0;
  bool in_stroke = false;
  // Hysteresis: a stroke starts at alpha 128 or more and ends only when alpha falls below 64, so
  // mid-range antialiased edges neither split a bar nor join two. For example 200,100,200 counts
  // one stroke, and 200,30,200 counts two.
  for (int alpha : columns) {
    if (alpha >= 128 && !in_stroke) {
      ++strokes;
      in_stroke = true;
    } else if (alpha < 64) {
      in_stroke = false;
    }
  }
  return strokes;
}

// The stopped agent's badge draws the pause sign that the font lacks: at the badge's
// size and weight it must read as a pause, two bars with clear space between them.
TEST(DisplayText, ThePauseSignDrawsAsTwoSeparateBars) {
  HeadlessHarness harness;
  std::vector<int> columns;
  harness.frame([&] {
    ImGui::Begin("t");
    // Matches the badge's font size; PopFont below restores the previous font before End.
    ui::push_font(12.5f, true);
    columns = ink_columns(display_text("\u23F8"));
    ImGui::PopFont();
    ImGui::End();
  });
  std::string drawn;
  // Failure output shows each column as '#', '+' or '.', e.g. "##..##".
  for (int alpha : columns) drawn += alpha >= 128 ? '#' : alpha >= 64 ? '+' : '.';
  EXPECT_EQ(separate_strokes(columns), 2) << drawn;
}

struct NumberCase {
  const char* name;
  std::string text;
  std::optional<uint64_t> value;
};

class ParseUnsignedTable : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseUnsignedTable, DigitsWithAnOptionalPlus) {
  // 65535 is the upper bound. A 23-digit input overflows uint64 and must be refused rather than
  // wrap around.
  EXPECT_EQ(ui::parse_unsigned(GetParam().text, 65535), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseUnsignedTable,
    ::testing::Values(NumberCase{"digits", "9600", 9600}, NumberCase{"plus", "+9600", 9600},
                      NumberCase{"leading_zeros", "0080", 80}, NumberCase{"max", "65535", 65535},
                      NumberCase{"above_max", "70000", std::nullopt}, NumberCase{"empty", "", std::nullopt},
                      NumberCase{"lone_plus", "+", std::nullopt}, NumberCase{"minus", "-1", std::nullopt},
                      NumberCase{"letter", "9600x", std::nullopt}, NumberCase{"blank", " 96", std::nullopt},
                      NumberCase{"two_plus", "++9", std::nullopt},
                      NumberCase{"overflow_64", "99999999999999999999999", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberField, AcceptsDigitsWithAPlusAndRevertsAnythingElse) {
  HeadlessHarness harness;
  uint32_t baud = 115200;
  uint16_t port = 38917;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("fields");
    ui::number_field("baud", baud, 110);
    ui::number_field("port", port, 90);
    ImGui::End();
  };
  // Two frames lay out the window and log the fields before type_into searches for them.
  harness.frames(2, draw);

  // Fields are found by the id logged as their text, restricted to the TextField kind.
  ASSERT_TRUE(harness.type_into("baud", "9600", draw));
  EXPECT_EQ(baud, 9600u);
  // The "x" is appended to the active field, giving "9600x". That fails to parse, so the bound
  // value is not overwritten.
  harness.type("x", draw);
  EXPECT_EQ(baud, 9600u) << "a letter leaves the speed unchanged";

  ASSERT_TRUE(harness.type_into("baud", "+19200", draw));
  EXPECT_EQ(baud, 19200u) << "a leading plus is accepted";

  // 70000 exceeds port's 65535 limit, so the previous value 38917 survives.
  ASSERT_TRUE(harness.type_into("port", "70000", draw));
  EXPECT_EQ(port, 38917) << "above 65535 is refused";
  ASSERT_TRUE(harness.type_into("port", "8080", draw));
  EXPECT_EQ(port, 8080);
}

// Drawing alone, with no input, clamps the stored values: 9 becomes the maximum 8, and 50 becomes
// the minimum 100.
TEST(DragField, PullsAStoredValueIntoItsRangeWhenShown) {
  HeadlessHarness harness;
  uint8_t bits = 9;
  uint64_t timeout = 50;
  harness.frame([&] {
    ImGui::Begin("drag");
    ui::drag_field("bits", bits, 5, 8);
    ui::drag_field("timeout", timeout, 100, 30000);
    ImGui::End();
  });
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(timeout, 100u);
}

TEST(Badge, RecordsItsTextAndColour) {
  HeadlessHarness harness;
  harness.frame([&] {
    ImGui::Begin("badge");
    ui::colored_label("Connecté", palette::green);
    ui::begin_card(300);
    ui::section_label("Appareil");
    ui::end_card();
    ImGui::End();
  });
  const auto badge = harness.find("Connecté", ui::ItemKind::Badge);
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->colour, palette::green);
  // Looked up without a kind, so any logged item whose text is exactly "Appareil" matches.
  const auto section = harness.find("Appareil");
  ASSERT_TRUE(section);
  EXPECT_EQ(section->colour, (Colour{50, 50, 70}));
}

}  // namespace
}  // namespace eovanti::gui
