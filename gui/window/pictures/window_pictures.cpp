// window-pictures: draws the desktop window on the current display (an Xvfb in
// scripts/screenshots) with the real configuration, status poll and agent state, and
// writes two PNG files into the given directory: the dashboard once the first status
// list has arrived, then the settings page. The window opens at 840 x 640, or at the
// size given as WIDTHxHEIGHT after the directory.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "gui/window/desktop_window.hpp"
#include "gui/window/window_runner.hpp"

int main(int argc, char** argv) {
  using namespace eovanti::gui;
  int width = 840;
  int height = 640;
  if ((argc != 2 && argc != 3) || (argc == 3 && (std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 660 ||
                                                height < 500 || width > 4000 || height > 4000))) {
    std::fprintf(stderr, "usage: window-pictures <output directory> [WIDTHxHEIGHT, at least 660x500]\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  using Clock = std::chrono::steady_clock;
  const auto opened = Clock::now();
  // Dashboard after the first status list (at most 15 s), settings a few frames later.
  enum class Stage { WaitStatus, Dashboard, Settings, Done } stage = Stage::WaitStatus;
  int settings_frames = 0;
  bool ok = true;
  DesktopWindowOptions options;
  options.max_wait = std::chrono::milliseconds(50);
  options.size = std::pair{width, height};
  options.before_frame = [&](GuiApp& app, int) {
    if (stage == Stage::Settings) app.page = Page::Settings;
  };
  bool done = false;
  options.after_render = [&](GuiApp& app, int) {
    switch (stage) {
      case Stage::WaitStatus: {
        const bool arrived = app.current_status.health_ok || Clock::now() - opened > std::chrono::seconds(15);
        if (arrived) stage = Stage::Dashboard;
        break;
      }
      case Stage::Dashboard:
        ok = write_png((out / "window-dashboard.png").string(), read_frame_pixels()) && ok;
        stage = Stage::Settings;
        break;
      case Stage::Settings:
        if (++settings_frames == 4) {
          ok = write_png((out / "window-settings.png").string(), read_frame_pixels()) && ok;
          stage = Stage::Done;
          done = true;
        }
        break;
      case Stage::Done:
        break;
    }
  };
  options.frame_limit = 100000;
  options.stop = [&] { return done; };
  const auto outcome = run_desktop_window(options);
  if (!outcome) {
    std::fprintf(stderr, "window-pictures: %s\n", outcome.error().c_str());
    return 1;
  }
  if (!ok) {
    std::fprintf(stderr, "window-pictures: the pictures could not be written into %s\n", out.c_str());
    return 1;
  }
  std::fflush(nullptr);
  std::quick_exit(0);
}
