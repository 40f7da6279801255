#pragma once
// The first steps shared by e-ovanti and its window program e-ovanti-gui: the command
// line, logging, and the refusal of service mode.

#include <expected>
#include <string>
#include <vector>

#include "app/command_line.hpp"

namespace eovanti {

struct EntryStart {
  Args args;
  // The arguments, argv[0] excluded.
  std::vector<std::string> arguments;
};

// Parses the command line (help, version and usage errors end here with their status),
// installs logging and refuses service mode (its ERROR line, status 1).
std::expected<EntryStart, int> start_entry(int argc, char** argv);

// The environment variable, when set.
std::optional<std::string> read_env(const char* name);

}  // namespace eovanti
