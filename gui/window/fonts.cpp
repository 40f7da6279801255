#include "gui/window/fonts.hpp"

#include <cmath>
#include <filesystem>
#include <string>

#include "gui/window/display_text.hpp"
#include "gui/window/ui_texts.hpp"

namespace eovanti::gui {
namespace {

// The TTF file is tried only when the path is a regular file. If the file is absent or fails to
// load, the built-in font is added at that pixel size instead, so every slot still gets a font.
ImFont* add_font(ImFontAtlas& atlas, const std::string& path, float size, const ImWchar* ranges) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    ImFontConfig config;
    config.OversampleH = 2;
    config.OversampleV = 1;
    if (ImFont* f = atlas.AddFontFromFileTTF(path.c_str(), size, &config, ranges)) return f;
  }
  ImFontConfig fallback;
  fallback.SizePixels = size;
  return atlas.AddFontDefault(&fallback);
}

}  // namespace

void WindowFonts::install(const FontFiles& files) {
  ImGuiIO& io = ImGui::GetIO();
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(io.Fonts->GetGlyphRangesDefault());
  // Latin Extended-A and the general punctuation, for names and paths typed by users.
  static const ImWchar extra[] = {0x0100, 0x017F, 0x2010, 0x205E, 0};
  builder.AddRanges(extra);
  for (std::string_view text : ui_text::all()) builder.AddText(text.data(), text.data() + text.size());
  const std::string_view stand_ins = display_stand_ins();
  builder.AddText(stand_ins.data(), stand_ins.data() + stand_ins.size());
  builder.BuildRanges(&ranges_);

  for (std::size_t i = 0; i < text_sizes.size(); ++i) {
    regular_[i] = add_font(*io.Fonts, files.regular, text_sizes[i], ranges_.Data);
    bold_[i] = add_font(*io.Fonts, files.bold, text_sizes[i], ranges_.Data);
  }
  io.FontDefault = font(default_text_size, false);
  io.UserData = this;
}

ImFont* WindowFonts::font(float size, bool bold) const {
  std::size_t best = 0;
  for (std::size_t i = 1; i < text_sizes.size(); ++i) {
    // The strict comparison keeps the smaller size on a tie. Example: 12.25 is equally near 12.0
    // and 12.5 and gets 12.0; 16 gets 15.0.
    if (std::fabs(text_sizes[i] - size) < std::fabs(text_sizes[best] - size)) best = i;
  }
  return bold ? bold_[best] : regular_[best];
}

const WindowFonts* fonts_of_context() {
  if (!ImGui::GetCurrentContext()) return nullptr;
  return static_cast<const WindowFonts*>(ImGui::GetIO().UserData);
}

}  // namespace eovanti::gui
