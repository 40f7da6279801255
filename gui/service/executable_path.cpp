#include "gui/service/executable_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "driver/common/os_error.hpp"

namespace eovanti::gui {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> current_executable_path() {
  std::error_code ec;
  const fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return path;
}

std::optional<fs::path> find_driver_binary(const fs::path& executable, std::string_view file_name) {
  fs::path candidate = executable;
  candidate.replace_filename(fs::path(std::string(file_name)));
  if (executable.has_extension()) candidate.replace_extension(executable.extension());
  std::error_code ec;
  if (!fs::exists(candidate, ec)) return std::nullopt;
  return candidate;
}

}  // namespace eovanti::gui
