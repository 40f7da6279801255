/*
 * Gives the calling thread a mount namespace of its own and hides a folder under an empty tmpfs
 * there, binding chosen paths back. enter_private_namespace runs once per thread, as recorded in
 * entered. mount_private_tmpfs calls it first, then opens each kept path, mounts the tmpfs, and
 * binds each path back from its held descriptor. When unsharing alone is refused, a user namespace
 * is tried if the caller allows it, and only the caller's own ids are mapped in it.
 */
#include "tests/support/private_mounts.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "driver/common/os_error.hpp"

namespace eovanti::testing {

namespace fs = std::filesystem;

namespace {

// Kept per thread because unshare changes only the calling thread's namespace; a second call on
// the same thread goes straight to the mounts.
thread_local bool entered = false;

bool write_proc_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

std::optional<std::string> enter_private_namespace(UserNamespace user_namespace) {
  if (entered) return std::nullopt;
  // Read before unsharing, because inside a new user namespace the ids show as unmapped until the
  // maps are written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    const std::string without_user = last_os_error_text();
    if (user_namespace == UserNamespace::Refused) return "no mount namespace of its own (" + without_user + ")";
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return "no mount namespace of its own (" + without_user + "), nor with a user namespace (" +
             last_os_error_text() + ")";
    }
    // The process keeps its own ids, the only ones mapped.
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !write_proc_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
      // setgroups must read deny before an unprivileged process may write gid_map; a failure of
      // any of the three writes ends here.
      return std::string("the user namespace's ids cannot be mapped");
    }
  }
  // Made private recursively so that the tmpfs and the binds that follow never propagate to the
  // machine's mounts.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "the mounts cannot be made private: " + last_os_error_text();
  }
  entered = true;
  return std::nullopt;
}

// True when `path` lies below the folder `where`.
bool lies_below(const fs::path& path, const fs::path& where) {
  const fs::path relative = path.lexically_normal().lexically_relative(where.lexically_normal());
  // Example with where /tmp: /tmp/build gives build (true), /tmp gives . (false), and /var/x gives
  // ../var/x (false).
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

std::optional<std::string> mount_private_tmpfs(const std::string& where, const std::vector<std::string>& kept,
                                               UserNamespace user_namespace) {
  if (auto error = enter_private_namespace(user_namespace)) return error;
  // What must stay visible, held open (in this namespace's copy of the mounts, from
  // which alone it can be bound) before the tmpfs hides it.
  std::vector<std::pair<std::string, int>> held;
  std::optional<std::string> error;
  for (const std::string& path : kept) {
    if (!lies_below(path, where)) continue;
    // O_PATH keeps a handle to the path as it was before the tmpfs covers it, and the handle can
    // be bound later through /proc/self/fd.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
      error = path + ": " + last_os_error_text();
      break;
    }
    held.emplace_back(path, fd);
  }
  if (!error && ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    error = "tmpfs on " + where + ": " + last_os_error_text();
  }
  // Nothing more is bound once any step has failed; the descriptors are still closed below.
  for (const auto& [path, fd] : held) {
    if (error) break;
    struct stat st {};
    std::error_code ec;
    if (::fstat(fd, &st) != 0) {
      error = path + ": " + last_os_error_text();
      break;
    }
    // A bind needs a mount point of the same kind, so a folder or an empty file is made on the
    // tmpfs first.
    if (S_ISDIR(st.st_mode)) {
      fs::create_directories(path, ec);
    } else {
      fs::create_directories(fs::path(path).parent_path(), ec);
      std::ofstream{path};
    }
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    if (::mount(source.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      error = "binding " + path + " back: " + last_os_error_text();
    }
  }
  for (const auto& [path, fd] : held) ::close(fd);
  return error;
}

}  // namespace eovanti::testing
