/*
 * Resolves the per-user application directory under the home directory, taken first from HOME and
 * then from the user database, and creates it on every call before returning it. When no home
 * directory is found, the relative path "." is returned.
 */
#include "gui/config/app_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "gui/config/owner_folders.hpp"

namespace eovanti {
namespace {

constexpr const char* kAppDirUnderHome = "Library/Application Support/com.korvane.mcf-driver";

std::optional<std::string> home_from_user_database() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no suggested size, and then the buffer starts at 512 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 512);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (true) {
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small, so it doubles (512, 1024, 2048, ...) until it reaches
    // 1 MiB. An ERANGE at that size falls through and is reported as no home directory.
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    return std::string(found->pw_dir);
  }
}

std::optional<std::string> home_dir() {
  // An empty HOME counts as unset, so the user database is consulted.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);
  return home_from_user_database();
}

}  // namespace

std::filesystem::path app_dirs() {
  const std::optional<std::string> home = home_dir();
  const std::filesystem::path dir = home ? std::filesystem::path(*home) / kAppDirUnderHome : std::filesystem::path(".");
  (void)create_owner_folders(dir);
  return dir;
}

}  // namespace eovanti
