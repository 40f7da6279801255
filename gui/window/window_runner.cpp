/*
 * Runs a GLFW window with an OpenGL 3.2 core context and ImGui on the calling thread. run_window
 * creates the window, the ImGui context and the fonts, calls the create callback, and then loops:
 * it waits for input for as long as the previous frame callback allowed, draws a frame, hands the
 * rendered back buffer to after_render and swaps. RedrawSignal shares a mutex-guarded alive flag
 * with WindowLoop, which turns it on before create and off before shutdown. GLFW errors are
 * collected through a callback and given back as the failure text. read_frame_pixels and write_png
 * turn the rendered frame into a top-down RGBA picture and a PNG.
 */
#include "gui/window/window_runner.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <mutex>

#include "gui/window/fonts.hpp"

namespace eovanti::gui {

// Shared by every copy of a signal; alive is changed and read only under the mutex.
struct RedrawSignal::State {
  std::mutex mutex;
  bool alive = false;
};

RedrawSignal::RedrawSignal() : state_(std::make_shared<State>()) {}

void RedrawSignal::request() const {
  std::lock_guard lock(state_->mutex);
  // Posting an empty event wakes glfwWaitEventsTimeout in the loop, which then draws a frame.
  if (state_->alive) glfwPostEmptyEvent();
}

class WindowLoop {
 public:
  static void set_alive(const RedrawSignal& signal, bool alive) {
    std::lock_guard lock(signal.state_->mutex);
    signal.state_->alive = alive;
  }
};

namespace {

// GLFW reports its errors through a callback; the last one is the failure's text.
std::mutex g_error_mutex;
std::string g_last_error;

// Keeps only the most recent message; a null description is replaced by the code.
void on_glfw_error(int code, const char* description) {
  std::lock_guard lock(g_error_mutex);
  g_last_error = description ? description : ("GLFW error " + std::to_string(code));
}

// Hands out the stored error once and clears it, so a later failure cannot report a stale message.
std::string take_error(std::string_view fallback) {
  std::lock_guard lock(g_error_mutex);
  std::string text = g_last_error.empty() ? std::string(fallback) : g_last_error;
  g_last_error.clear();
  return text;
}

}  // namespace

std::expected<void, std::string> run_window(const WindowOptions& options, const WindowCallbacks& callbacks) {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) return std::unexpected(take_error("GLFW could not be initialised"));

  // A 3.2 core, forward-compatible context, which matches the "#version 150" shaders given to the
  // OpenGL 3 backend below.
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (!window) {
    std::string error = take_error("the window could not be created");
    glfwTerminate();
    return std::unexpected(std::move(error));
  }
  glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // No imgui.ini or log file is read or written, so layout does not persist between runs.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  auto fonts = std::make_unique<WindowFonts>();
  fonts->install();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");

  CreationContext creation;
  // Turned on before create, so a signal handed out there can already wake the loop.
  WindowLoop::set_alive(creation.redraw, true);
  if (callbacks.create) callbacks.create(creation);

  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds wait{0};
  int busy_frames = 2;  // a few quick frames let ImGui settle its layout
  for (int index = 0; !glfwWindowShouldClose(window); ++index) {
    if (busy_frames > 0) {
      --busy_frames;
      glfwPollEvents();
    } else {
      const auto before = Clock::now();
      // Example: with wait at 2000 ms, waking after 300 ms means input or a request arrived, and
      // two busy frames follow; waking only at the timeout keeps the loop idle.
      glfwWaitEventsTimeout(std::chrono::duration<double>(wait).count());
      // Woken by input (or by a request): draw a few frames in a row so that what the
      // input changed shows at once.
      if (Clock::now() - before + std::chrono::milliseconds(2) < wait) busy_frames = 2;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    // Without a frame callback, the window waits up to two seconds between frames.
    wait = callbacks.frame ? callbacks.frame() : std::chrono::milliseconds(2000);
    // While the user drags, types or holds a button, follow at the display's pace.
    if (ImGui::IsAnyItemActive() || ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      wait = std::min(wait, std::chrono::milliseconds(16));
    }
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(248.0f / 255.0f, 248.0f / 255.0f, 252.0f / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Runs before the swap, so read_frame_pixels sees this frame in the back buffer.
    if (callbacks.after_render) callbacks.after_render(index);
    glfwSwapBuffers(window);
    // Example: a limit of 3 stops after frames 0, 1 and 2.
    if (options.frame_limit && index + 1 >= *options.frame_limit) break;
    if (callbacks.should_stop && callbacks.should_stop()) break;
  }

  // Turned off before GLFW is terminated, so no request can post an event afterwards.
  WindowLoop::set_alive(creation.redraw, false);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(context);
  glfwDestroyWindow(window);
  glfwTerminate();
  return {};
}

Pixels read_frame_pixels() {
  Pixels pixels;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  pixels.width = viewport[2];
  pixels.height = viewport[3];
  // A zero-sized viewport returns empty pixels, which write_png refuses.
  if (pixels.width <= 0 || pixels.height <= 0) return pixels;
  std::vector<uint8_t> raw(static_cast<std::size_t>(pixels.width) * pixels.height * 4);
  // Packs rows tightly, so each row is exactly width times 4 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, pixels.width, pixels.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  // OpenGL's rows run from the bottom up.
  pixels.rgba.resize(raw.size());
  const std::size_t row = static_cast<std::size_t>(pixels.width) * 4;
  for (int y = 0; y < pixels.height; ++y) {
    // Output row y comes from row height-1-y; with a height of 4, the top row is taken from row 3.
    std::copy_n(raw.data() + (pixels.height - 1 - y) * row, row, pixels.rgba.data() + y * row);
  }
  return pixels;
}

bool write_png(const std::string& path, const Pixels& pixels) {
  if (pixels.rgba.empty()) return false;
  return stbi_write_png(path.c_str(), pixels.width, pixels.height, 4, pixels.rgba.data(), pixels.width * 4) != 0;
}

}  // namespace eovanti::gui
