#include "tools/launchctl_standin/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "driver/common/os_error.hpp"

namespace eovanti::launchctl {

std::expected<int, std::string> open_log_file(const std::string& path) { return open_log_file_at(AT_FDCWD, path); }

std::expected<int, std::string> open_log_file_at(int dir_fd, const std::string& path) {
  // Non-blocking, so that a FIFO put in its place cannot hold the open.
  const int fd = ::openat(dir_fd, path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP) return std::unexpected(path + ": refused: a symbolic link");
    // A FIFO without a reader.
    if (e == ENXIO) return std::unexpected(path + ": refused: not a regular file");
    // Another user's file that this user may not write (theirs, 0600): the same refusal
    // as for one this user could open, rather than the bare system error.
    struct stat st {};
    if (e == EACCES && ::fstatat(dir_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid != ::geteuid()) {
      return std::unexpected(path + ": refused: owned by another user");
    }
    return std::unexpected(path + ": " + os_error_text(e));
  }
  struct stat st {};
  std::string refusal;
  if (::fstat(fd, &st) != 0) refusal = last_os_error_text();
  else if (!S_ISREG(st.st_mode)) refusal = "refused: not a regular file";
  else if (st.st_uid != ::geteuid()) refusal = "refused: owned by another user";
  else if (st.st_nlink != 1) refusal = "refused: the file has other names";
  if (!refusal.empty()) {
    ::close(fd);
    return std::unexpected(path + ": " + refusal);
  }
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace eovanti::launchctl
