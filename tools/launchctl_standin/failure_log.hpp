#pragma once
// The stand-in's log of what it refused or failed to do, with the reason: the desktop
// window runs it with its streams on the null device and reads only its exit status,
// so this file is where a user finds why. It is "e-ovanti-launchctl.log" in the state
// directory (state_directory.hpp), one line per event:
//
//   <UTC time> <what was asked>: <reason>
//
// with control characters written as \xNN. It is opened as a job's log file is
// (log_file.hpp: no symbolic link, a regular file of the user's with no other name,
// created with mode 0600). Once it holds 256 KiB it is renamed "e-ovanti-launchctl.log.1"
// (replacing the older one) and begun again. Writing it never fails a command.

#include <string_view>

#include "tools/launchctl_standin/state_directory.hpp"

namespace eovanti::launchctl {

inline constexpr const char* kFailureLogName = "e-ovanti-launchctl.log";
inline constexpr long kFailureLogLimit = 256 * 1024;

void log_failure(const StateDirectory& state, std::string_view what, std::string_view reason);

}  // namespace eovanti::launchctl
