#pragma once
// The command line of the e-ovanti executable.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace eovanti {

struct Args {
  bool service = false;
  bool driver_only = false;
};

// What the parse decided: run with these arguments, or end now with this status (after
// help, version or a usage error, whose texts were already printed).
struct CommandLine {
  std::optional<Args> args;
  int exit_status = 0;
};

// Parses the arguments (argv[0] excluded). A flag absent from the command line takes
// its value from SERVICE / DRIVER_ONLY: exactly "true" sets it, exactly "false" leaves
// it off, anything else is a usage error (status 2).
CommandLine parse_command_line(const std::vector<std::string>& arguments,
                               const std::function<std::optional<std::string>(const char*)>& getenv);

// Desktop mode started from a terminal hands over to a detached copy of itself, so that
// the terminal is free at once: when standard output is a terminal, GUI_DETACHED is not
// set (any value, even an empty one, counts as set) and the executable's path is known.
bool should_relaunch_detached(bool stdout_is_terminal,
                              const std::function<std::optional<std::string>(const char*)>& getenv,
                              const std::optional<std::string>& executable_path);

// Starts the executable again with the same arguments (argv[0] excluded), the current
// environment plus GUI_DETACHED=1, the three standard streams on /dev/null and a
// session of its own; does not wait for it. False when it could not be started.
bool relaunch_detached(const std::string& executable_path, const std::vector<std::string>& arguments);

}  // namespace eovanti
