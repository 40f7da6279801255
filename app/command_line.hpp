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

}  // namespace eovanti
