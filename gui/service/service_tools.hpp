#pragma once
// The programs through which the agent is controlled. On macOS they are the platform's
// own: "launchctl" found through PATH for the state query, "/bin/launchctl" for every
// other command, and "id" for the user id. Other systems have no launchd: both
// launchctl commands go to e-ovanti-launchctl, our own stand-in installed beside the
// e-ovanti executable. Messages name the program as configured here.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace eovanti::gui {

// The stand-in's file name, beside e-ovanti.
inline constexpr const char* kLaunchctlStandinName = "e-ovanti-launchctl";

struct ServiceTools {
  std::string list_program;   // "list": found through PATH, output collected
  std::string admin_program;  // bootstrap, load, kill, bootout, unload: run by its path
  std::string id_program;     // "-u": found through PATH, output collected
  std::chrono::milliseconds list_time_limit{20000};
  // The executable whose driver the agent runs; none: the running executable.
  std::optional<std::filesystem::path> executable;
};

// The tools of this platform.
ServiceTools default_service_tools();

}  // namespace eovanti::gui
