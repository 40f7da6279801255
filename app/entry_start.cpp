/*
 * The first steps both executables take: parse_command_line reads the arguments, using read_env
 * for SERVICE and DRIVER_ONLY; then logging is installed and service mode refused before the
 * caller gets the parsed flags.
 */
#include "app/entry_start.hpp"

#include <cstdlib>

#include "driver/logging/log.hpp"

namespace eovanti {

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::expected<EntryStart, int> start_entry(int argc, char** argv) {
  // Skips argv[0] only when argc is positive; when argc is zero the range is empty.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto command_line = parse_command_line(arguments, read_env);
  if (!command_line.args) return std::unexpected(command_line.exit_status);

  install_logging();
  if (command_line.args->service) {
    log_error(log_target::entry, "Service mode is only available on Windows");
    return std::unexpected(1);
  }
  return EntryStart{*command_line.args, std::move(arguments)};
}

}  // namespace eovanti
