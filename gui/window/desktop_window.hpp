#pragma once
// The desktop window of e-ovanti: "E-Ovanti Driver", 840 x 640 (at least 660 x 500),
// running GuiApp until the user closes it.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "gui/window/gui_app.hpp"

namespace eovanti::gui {

struct DesktopWindowOptions {
  // Stops after this many frames (tests and pictures); empty: until closed.
  std::optional<int> frame_limit;
  // The inner size to open at, in place of 840 x 640 (pictures at other sizes).
  std::optional<std::pair<int, int>> size;
  // The services of the window; the system's when empty.
  std::optional<GuiServices> services;
  // Caps the wait for input between two frames (pictures run without input).
  std::optional<std::chrono::milliseconds> max_wait;
  // Before each frame's update, and after each frame is rendered (OpenGL context current).
  std::function<void(GuiApp&, int frame)> before_frame;
  std::function<void(GuiApp&, int frame)> after_render;
  // Checked after each frame: true closes the window.
  std::function<bool()> stop;
};

// Runs the window; the error is the toolkit's own text when it cannot be opened.
std::expected<void, std::string> run_desktop_window(const DesktopWindowOptions& options = {});

}  // namespace eovanti::gui
