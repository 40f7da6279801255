// e-ovanti-gui, the desktop window of e-ovanti (desktop mode), installed beside it:
// e-ovanti becomes this program when it runs without --driver-only. It holds the window
// and its libraries, not the driver.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/entry_start.hpp"
#include "driver/logging/log.hpp"
#include "gui/service/executable_path.hpp"
#include "gui/window/desktop_window.hpp"

int main(int argc, char** argv) {
  using namespace eovanti;
  const auto start = start_entry(argc, argv);
  if (!start) return start.error();
  if (start->args.driver_only) {
    log_error(log_target::entry, "Driver mode is not part of e-ovanti-gui: run e-ovanti --driver-only");
    return 1;
  }

  log_info(log_target::entry, "Starting desktop mode (GUI only)");
  // The process ends without static destructors in every desktop outcome: the window's
  // worker and service threads are detached and may still be running.
  std::optional<std::string> executable;
  if (const auto path = gui::current_executable_path()) executable = path->string();
  if (should_relaunch_detached(::isatty(STDOUT_FILENO) == 1, read_env, executable)) {
    relaunch_detached(*executable, start->arguments);
    std::fflush(nullptr);
    std::quick_exit(0);
  }
  const auto outcome = gui::run_desktop_window();
  if (!outcome) {
    log_error(log_target::entry, "GUI failed: {}", outcome.error());
    std::fflush(nullptr);
    std::quick_exit(1);
  }
  log_info(log_target::entry, "GUI closed");
  std::fflush(nullptr);
  std::quick_exit(0);
}
