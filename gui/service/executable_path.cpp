#include "gui/service/executable_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "driver/common/os_error.hpp"

namespace eovanti::gui {

namespace fs = std::filesystem;

namespace {

// The running program's path as the system gives it. Once its file has been removed or
// replaced on disk (an upgrade in place), the system names it "<path> (deleted)": the
// path without that mark is where the program was started from, and where its new
// version now lies.
std::expected<fs::path, std::string> read_executable_path() {
  std::error_code ec;
  const fs::path link = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  constexpr std::string_view kDeletedMark = " (deleted)";
  const std::string& text = link.native();
  struct stat running {};
  if (text.ends_with(kDeletedMark) && ::stat("/proc/self/exe", &running) == 0 && running.st_nlink == 0) {
    return fs::path(text.substr(0, text.size() - kDeletedMark.size()));
  }
  return link;
}

const std::expected<fs::path, std::string>& executable_path_at_start() {
  static const std::expected<fs::path, std::string> path = read_executable_path();
  return path;
}

// Read as the program starts, before anything can replace its file.
[[maybe_unused]] const bool read_at_start = (executable_path_at_start(), true);

}  // namespace

std::expected<fs::path, std::string> current_executable_path() { return executable_path_at_start(); }

std::optional<fs::path> find_driver_binary(const fs::path& executable, std::string_view file_name) {
  fs::path candidate = executable;
  candidate.replace_filename(fs::path(std::string(file_name)));
  if (executable.has_extension()) candidate.replace_extension(executable.extension());
  std::error_code ec;
  if (!fs::exists(candidate, ec)) return std::nullopt;
  return candidate;
}

}  // namespace eovanti::gui
