// The real window under a private Xvfb: it opens with its title, renders frames, and
// what it drew (read back with glReadPixels) is not blank.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "gui/tests/window/xvfb_display.hpp"
#include "gui/window/palette.hpp"
#include "gui/window/theme.hpp"
#include "gui/window/widgets.hpp"
#include "gui/window/window_runner.hpp"

namespace eovanti::gui {
namespace {

TEST(RealWindow, OpensWithItsTitleAndRendersFrames) {
  testing::XvfbDisplay xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << xvfb.error();
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);

  WindowOptions options;
  options.title = "E-Ovanti Driver";
  options.frame_limit = 6;
  Pixels last;
  std::optional<std::vector<std::string>> names;
  WindowCallbacks callbacks;
  callbacks.create = [](const CreationContext&) { apply_theme(ImGui::GetStyle()); };
  callbacks.frame = [] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("frame", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::begin_card(300);
    ui::section_label("Appareil");
    ui::colored_label("Connecté", palette::green);
    ui::end_card();
    ImGui::End();
    return std::chrono::milliseconds(0);
  };
  callbacks.after_render = [&](int index) {
    if (index == 2) names = testing::window_names(xvfb.display());
    if (index == 5) last = read_frame_pixels();
  };
  const auto outcome = run_window(options, callbacks);
  ::unsetenv("DISPLAY");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();

#ifdef EOVANTI_TEST_HAS_X11
  ASSERT_TRUE(names.has_value()) << "the X server could not be read";
#endif
  if (names) {
    EXPECT_NE(std::find(names->begin(), names->end(), "E-Ovanti Driver"), names->end());
  }
  ASSERT_EQ(last.width, 840);
  ASSERT_EQ(last.height, 640);
  std::set<uint32_t> colours;
  for (std::size_t i = 0; i + 3 < last.rgba.size(); i += 4) {
    colours.insert(static_cast<uint32_t>(last.rgba[i]) << 16 | static_cast<uint32_t>(last.rgba[i + 1]) << 8 |
                   last.rgba[i + 2]);
  }
  EXPECT_GT(colours.size(), 10u) << "the frame is blank";
}

TEST(RealWindow, WithoutADisplayFailsWithTheToolkitsText) {
  const char* saved = std::getenv("DISPLAY");
  const std::string previous = saved ? saved : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  WindowOptions options;
  options.title = "E-Ovanti Driver";
  const auto outcome = run_window(options, {});
  if (saved) ::setenv("DISPLAY", previous.c_str(), 1);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_FALSE(outcome.error().empty());
}

}  // namespace
}  // namespace eovanti::gui
