#pragma once
// The window's fonts: DejaVu Sans and DejaVu Sans Bold loaded into the ImGui font atlas
// at every size the pages use, with glyph ranges built from the window's texts.

#include <array>
#include <string>

#include <imgui.h>

namespace eovanti::gui {

// Text sizes of the window, in points; default_text_size is the size of plain labels.
inline constexpr float default_text_size = 14.0f;
inline constexpr std::array<float, 9> text_sizes{10.5f, 11.0f, 11.5f, 12.0f, 12.5f, 13.0f, 14.0f, 15.0f, 18.0f};

struct FontFiles {
  std::string regular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::string bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
};

// Owns the glyph ranges (which the atlas reads when it is built) and the loaded fonts.
// Install it into a context with install(); fonts_of_context() finds it again.
class WindowFonts {
 public:
  // Adds every font to the atlas of the current context (before its first frame) and
  // makes the regular default-size font the default. A missing font file falls back to
  // ImGui's built-in font at that size (the texts then draw with fewer symbols).
  void install(const FontFiles& files = {});

  // The loaded font nearest to the size, regular or bold.
  ImFont* font(float size, bool bold) const;

 private:
  ImVector<ImWchar> ranges_;
  std::array<ImFont*, text_sizes.size()> regular_{};
  std::array<ImFont*, text_sizes.size()> bold_{};
};

// The fonts installed into the current context; nullptr when none were.
const WindowFonts* fonts_of_context();

}  // namespace eovanti::gui
