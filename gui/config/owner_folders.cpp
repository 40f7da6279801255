/*
 * Creates a folder with mkdir mode 0755 after first creating its missing parents by recursion,
 * outermost first.
 */
#include "gui/config/owner_folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "driver/common/os_error.hpp"

namespace eovanti {

std::optional<std::string> create_owner_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  if (folder.empty() || std::filesystem::is_directory(folder, ec)) return std::nullopt;
  if (auto error = create_owner_folders(folder.parent_path())) return error;
  // EEXIST counts as success, so whatever already stands at the path is left for the caller to
  // find.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return last_os_error_text();
  return std::nullopt;
}

}  // namespace eovanti
