/*
 * Starts a private Xvfb server for tests, learns its display name and stops it again on
 * destruction. The constructor spawns Xvfb with `-displayfd` pointing at a pipe, then reads the
 * display number the server writes there once it accepts connections. It sets display_ on success,
 * or leaves it empty and sets error_. window_names and close_window open the given display, walk
 * its window tree depth-first through for_each_named_window and close the connection again;
 * without X11 support they return no names and false.
 */
#include "gui/tests/window/xvfb_display.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#ifdef EOVANTI_TEST_HAS_X11
#include <X11/Xlib.h>
#endif

extern char** environ;

namespace eovanti::gui::testing {

XvfbDisplay::XvfbDisplay() {
  // The child inherits the write end and writes its display number into it; the parent reads the
  // other end.
  int fds[2];
  if (::pipe(fds) != 0) {
    error_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Closing the read end in the child keeps Xvfb from holding it open.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string fd_text = std::to_string(fds[1]);
  // `-noreset` keeps the server alive when its last client disconnects, so it survives between the
  // connections a test opens. `-nolisten tcp` limits it to local connections.
  std::vector<std::string> args{"Xvfb", "-displayfd", fd_text, "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawnp looks up "Xvfb" on PATH, using this process's environment.
  const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    // -1 stops the destructor from signalling a process that was never started.
    pid_ = -1;
    ::close(fds[0]);
    error_ = std::string("Xvfb could not be started: ") + std::strerror(rc);
    return;
  }
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // Waits in 200 ms slices until the 20 s deadline, looping again on timeout or an interrupted
    // poll.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    // End-of-file or a read error ends the wait; whatever was collected is then checked.
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    error_ = "Xvfb gave no display number";
    return;
  }
  // For example, "1\n" from Xvfb gives ":1".
  display_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
  // A failed spawn leaves pid_ at -1. If Xvfb started but gave no number, pid_ is still set, so
  // that server is stopped too.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM is followed by up to 50 checks 100 ms apart, about 5 s in all. After that comes
  // SIGKILL and a blocking wait that reaps the child.
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

#ifdef EOVANTI_TEST_HAS_X11
namespace {

// Calls `visit` with each window of the display and its name, top-level ones first,
// until it returns false.
void for_each_named_window(Display* x, const std::function<bool(Window, const std::string&)>& visit) {
  // A stack from the root window: each window is visited before its children, and the last child
  // listed is the first popped.
  std::vector<Window> pending{DefaultRootWindow(x)};
  while (!pending.empty()) {
    Window w = pending.back();
    pending.pop_back();
    char* name = nullptr;
    // Windows without a name are not passed to `visit`, but their children are still searched.
    if (XFetchName(x, w, &name) && name) {
      const std::string text(name);
      XFree(name);
      if (!visit(w, text)) return;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(x, w, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) pending.push_back(children[i]);
      if (children) XFree(children);
    }
  }
}

}  // namespace
#endif

// Returns nullopt when built without X11 or when the display cannot be opened; otherwise every
// named window's name, in visiting order.
std::optional<std::vector<std::string>> window_names(const std::string& display) {
#ifdef EOVANTI_TEST_HAS_X11
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return std::nullopt;
  std::vector<std::string> names;
  for_each_named_window(x, [&](Window, const std::string& name) {
    names.push_back(name);
    return true;
  });
  XCloseDisplay(x);
  return names;
#else
  (void)display;
  return std::nullopt;
#endif
}

// Asks the first window titled exactly `title` to close, using the WM_DELETE_WINDOW protocol, and
// stops the walk there. Returns false if none matches or the send fails.
bool close_window(const std::string& display, const std::string& title) {
#ifdef EOVANTI_TEST_HAS_X11
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  bool sent = false;
  for_each_named_window(x, [&](Window w, const std::string& name) {
    if (name != title) return true;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    sent = XSendEvent(x, w, False, NoEventMask, &event) != 0;
    return false;
  });
  // Sends the queued event to the server before the connection is closed.
  XFlush(x);
  XCloseDisplay(x);
  return sent;
#else
  (void)display;
  (void)title;
  return false;
#endif
}

}  // namespace eovanti::gui::testing
