/*
 * Finds the program of the given name beside the running executable and execs it in place of this
 * process; it returns a reason text only when one of these steps fails.
 */
#include "app/sibling_program.hpp"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "driver/common/os_error.hpp"
#include "gui/service/executable_path.hpp"

namespace eovanti {

std::string exec_beside(std::string_view name, char** argv) {
  const auto executable = gui::current_executable_path();
  if (!executable) return fmt::format("the path of the running executable is unknown: {}", executable.error());
  const auto program = gui::find_driver_binary(*executable, name);
  if (!program) return fmt::format("{} is missing from {}", name, executable->parent_path().string());
  // Output is flushed first because a successful execv discards this process's unwritten stdio
  // buffers.
  std::fflush(nullptr);
  ::execv(program->c_str(), argv);
  return fmt::format("{}: {}", program->string(), last_os_error_text());
}

}  // namespace eovanti
