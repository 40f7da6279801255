#pragma once
// The native window: GLFW with an OpenGL 3 context and the ImGui GLFW and OpenGL 3
// backends. Runs frames on the calling thread until the window is closed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace eovanti::gui {

struct WindowOptions {
  std::string title;
  int width = 840;
  int height = 640;
  int min_width = 660;
  int min_height = 500;
  // Ends the loop after this many frames (tests and pictures); empty: until closed.
  std::optional<int> frame_limit;
};

// Asks the window for a frame now, from any thread. Safe to use after the window has
// ended (it then does nothing): GLFW is never called once it is terminated.
class RedrawSignal {
 public:
  RedrawSignal();
  void request() const;

  struct State;

 private:
  friend class WindowLoop;
  std::shared_ptr<State> state_;
};

// What the toolkit hands to the application when the window has been created.
struct CreationContext {
  RedrawSignal redraw;
};

struct WindowCallbacks {
  // Once, with the ImGui context and the fonts in place, before the first frame.
  std::function<void(const CreationContext&)> create;
  // Draws one frame (between NewFrame and Render); returns how long the window may wait
  // for input before the next frame.
  std::function<std::chrono::milliseconds()> frame;
  // After each frame is rendered, with the OpenGL context current (frame index from 0).
  std::function<void(int)> after_render;
  // Checked after each frame: true ends the loop as if the window were closed.
  std::function<bool()> should_stop;
};

// Opens the window and runs it; the error is GLFW's own text when the window or its
// context cannot be created (no display, for instance).
std::expected<void, std::string> run_window(const WindowOptions& options, const WindowCallbacks& callbacks);

// The current frame buffer of the window (after rendering, before the swap): RGBA
// bytes, rows from top to bottom.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};
Pixels read_frame_pixels();

// Writes the pixels as a PNG file; false on failure.
bool write_png(const std::string& path, const Pixels& pixels);

}  // namespace eovanti::gui
