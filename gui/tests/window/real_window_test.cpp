// The real window under a private Xvfb: it opens with its title, renders frames, and
// what it drew (read back with glReadPixels) is not blank.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "gui/tests/window/xvfb_display.hpp"
#include "gui/window/desktop_window.hpp"
#include "gui/window/window_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti::gui {
namespace {

// Services that touch nothing outside the test: defaults, no worker, no agent, the
// test's own folder as the application directory.
GuiServices quiet_services(const std::filesystem::path& app_dir) {
  GuiServices s;
  // Loading returns defaults and saving reports success without writing anything.
  s.load_config = [] { return GuiConfig{}; };
  s.save_config = [](const GuiConfig&) -> std::expected<void, std::string> { return {}; };
  s.app_dir = [app_dir] { return app_dir; };
  s.list_service = [] { return ServiceStatus::NotInstalled; };
  // The worker is never started, so no profile status ever arrives.
  s.start_worker = [](ChannelReceiver<ProbeTargetList>, ChannelSender<ProfileStatusList>, ProbeTargetList,
                      std::function<void()>) {};
  s.start_action = [](ServiceActionSender, ProbeTargetList) {};
  s.stop_action = [](ServiceActionSender) {};
  s.uninstall_action = [](ServiceActionSender) {};
  s.update_action = [](ServiceActionSender, std::filesystem::path, ProbeTargetList) {};
  s.install_action = [](ServiceActionSender, std::filesystem::path, ProbeTargetList) {};
  return s;
}

TEST(RealWindow, OpensWithItsTitleAndRendersFrames) {
  testing::XvfbDisplay xvfb;
  // Without an Xvfb binary or display the test is skipped, with the reason given.
  if (xvfb.display().empty()) GTEST_SKIP() << xvfb.error();
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);

  DesktopWindowOptions options;
  // Eight frames bound the run, so run_desktop_window returns without any input; frame indices go
  // from 0 to 7.
  options.frame_limit = 8;
  options.max_wait = std::chrono::milliseconds(0);
  const eovanti::testing::TempDir app_dir;
  options.services = quiet_services(app_dir.path());
  Pixels last;
  std::optional<std::vector<std::string>> names;
  bool dashboard_drawn = false;
  // Called after each frame with its index. Window names are read mid-run at frame 3, and the
  // pixels at frame 7, the last one.
  options.after_render = [&](GuiApp& app, int index) {
    dashboard_drawn = dashboard_drawn || app.page == Page::Dashboard;
    if (index == 3) names = testing::window_names(xvfb.display());
    if (index == 7) last = read_frame_pixels();
  };
  const auto outcome = run_desktop_window(options);
  ::unsetenv("DISPLAY");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(dashboard_drawn);

#ifdef EOVANTI_TEST_HAS_X11
  // With X11 support the server must be readable. Without it `names` stays empty and the title
  // check below is skipped.
  ASSERT_TRUE(names.has_value()) << "the X server could not be read";
#endif
  if (names) {
    EXPECT_NE(std::find(names->begin(), names->end(), "E-Ovanti Driver"), names->end());
  }
  ASSERT_EQ(last.width, 840);
  ASSERT_EQ(last.height, 640);
  std::set<uint32_t> colours;
  // Each RGBA pixel is packed into a 24-bit key, ignoring alpha, e.g. (0x12,0x34,0x56) gives
  // 0x123456.
  for (std::size_t i = 0; i + 3 < last.rgba.size(); i += 4) {
    colours.insert(static_cast<uint32_t>(last.rgba[i]) << 16 | static_cast<uint32_t>(last.rgba[i + 1]) << 8 |
                   last.rgba[i + 2]);
  }
  // A frame cleared to one colour yields a single key, so more than ten distinct colours counts as
  // drawn content.
  EXPECT_GT(colours.size(), 10u) << "the frame is blank";
}

TEST(RealWindow, WithoutADisplayFailsWithTheToolkitsText) {
  const char* saved = std::getenv("DISPLAY");
  // The value is copied before unsetenv, since the getenv pointer is not kept valid across changes
  // to the environment.
  const std::string previous = saved ? saved : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  WindowOptions options;
  options.title = "E-Ovanti Driver";
  const auto outcome = run_window(options, {});
  if (saved) ::setenv("DISPLAY", previous.c_str(), 1);
  ASSERT_FALSE(outcome.has_value());
  // The failure must carry the toolkit's message, not an empty string.
  EXPECT_FALSE(outcome.error().empty());
}

}  // namespace
}  // namespace eovanti::gui
