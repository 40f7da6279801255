#pragma once
// A private X server for the window tests: Xvfb started on a free display (it picks the
// number itself), ended with the fixture.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace eovanti::gui::testing {

class XvfbDisplay {
 public:
  // Starts Xvfb; display() is empty when it could not be started (not installed).
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N", or empty.
  const std::string& display() const { return display_; }
  // Why it could not be started.
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// Names of the top-level windows of a display, as the window manager would read them
// (empty when the test was built without Xlib).
std::optional<std::vector<std::string>> window_names(const std::string& display);

// Asks the window with this name to close, as a window manager's close button does
// (WM_DELETE_WINDOW); false when no such window was found or the test has no Xlib.
bool close_window(const std::string& display, const std::string& title);

}  // namespace eovanti::gui::testing
