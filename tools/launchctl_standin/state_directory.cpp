/*
 * Keeps per-job files in one private directory that is opened once and then reached only through
 * its descriptor, with openat and its relatives. A job counts as loaded while some process holds
 * an fcntl write lock on its lock file: supervisor_of asks who holds that lock, take_lock takes
 * it, and job_loaded_from joins a noted source path with that test. Status and source files are
 * written whole, through a temporary file and a rename, and are read back with bounded reads.
 * Every member needs a descriptor from open_at, and a moved-from object holds -1.
 */
#include "tools/launchctl_standin/state_directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "driver/common/bounded_read.hpp"
#include "driver/common/os_error.hpp"

namespace eovanti::launchctl {

namespace {

// HOME is used when it is set and not empty. Otherwise the password entry of the real user id is
// used. An empty result means neither gave a directory, and open_for_user turns that into an
// error.
std::string home_directory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
  return {};
}

// Joins a label and a suffix into a file name: for example, label "agent.x" with ".lock" gives
// "agent.x.lock".
std::string file_name(std::string_view label, const char* suffix) { return std::string(label) + suffix; }

constexpr std::string_view kSourceSuffix = ".source";
// A noted property list path is at most this long (PATH_MAX and its ending zero).
constexpr std::size_t kMaxSourceSize = 4096;

// Replaces the file `name` of the directory with `text` (through a temporary file and a
// rename, so that a reader sees the old text or the new one).
void replace_file(int dir_fd, const std::string& name, std::string_view text) {
  // The temporary file sits beside the target in the same directory, so renameat stays within one
  // file system. O_TRUNC empties a stale ".new" file left by an earlier run.
  const std::string temporary = name + ".new";
  const int fd = ::openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // On a short or failed write the temporary file is removed and the old file stays in place. No
  // failure is reported to the caller.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (written) ::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str());
  else ::unlinkat(dir_fd, temporary.c_str(), 0);
}

}  // namespace

bool is_valid_label(std::string_view label) {
  // A leading '.' refuses ".", ".." and hidden names. Because '/' is outside the allowed
  // characters, a label such as "../x" is refused, while "com.example.agent" passes.
  if (label.empty() || label.size() > 200 || label.front() == '.') return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<StateDirectory, std::string> StateDirectory::open_for_user() {
  const std::string home = home_directory();
  if (home.empty()) return std::unexpected(std::string("no home directory"));
  std::error_code ec;
  // Errors are ignored here. If the parent is still missing, open_at's mkdir fails and reports it.
  std::filesystem::create_directories(home + "/.local/state", ec);
  return open_at(home + "/.local/state/e-ovanti-launchctl");
}

std::expected<StateDirectory, std::string> StateDirectory::open_at(const std::string& path) {
  // EEXIST is accepted because the directory may already be there; whatever exists at the path is
  // then checked by the open and fstat below.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(path + ": " + last_os_error_text());
  }
  // O_DIRECTORY and O_NOFOLLOW make the open fail when the path is a symbolic link or not a
  // directory.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path + ": " + last_os_error_text());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string error = last_os_error_text();
    ::close(fd);
    return std::unexpected(path + ": " + error);
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(path + ": owned by another user");
  }
  // Any group or other bit is cleared, so mode 0755 becomes 0700. A mode that is already 0700
  // skips the chmod.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    const std::string error = last_os_error_text();
    ::close(fd);
    return std::unexpected(path + ": " + error);
  }
  return StateDirectory(fd, path);
}

StateDirectory::~StateDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<pid_t> StateDirectory::supervisor_of(std::string_view label) const {
  const int fd = ::openat(fd_, file_name(label, ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // l_start and l_len stay zero, so the query covers the whole file. F_GETLK reports a conflicting
  // lock held by another process, together with its pid. A lock held by the calling process itself
  // does not conflict, so it reads as not loaded.
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  const int r = ::fcntl(fd, F_GETLK, &query);
  ::close(fd);
  // A missing lock file and a failed query both mean the job is not loaded.
  if (r != 0 || query.l_type == F_UNLCK) return std::nullopt;
  return query.l_pid;
}

std::optional<int> StateDirectory::take_lock(std::string_view label, std::string& error) const {
  const int fd = ::openat(fd_, file_name(label, ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = last_os_error_text();
    return std::nullopt;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // F_SETLK does not wait: a lock held elsewhere fails at once with EACCES or EAGAIN, which is
  // reported as "already loaded". On success the caller owns the returned descriptor, and the lock
  // lasts as long as that descriptor stays open.
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    error = (errno == EACCES || errno == EAGAIN) ? "already loaded" : last_os_error_text();
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

JobStatus StateDirectory::read_status(std::string_view label) const {
  JobStatus status;
  const int fd = ::openat(fd_, file_name(label, ".status").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return status;
  char buffer[256];
  // At most 255 bytes are read, leaving room for the ending zero. An empty or failed read leaves
  // both fields empty.
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return status;
  buffer[n] = '\0';
  long pid = 0;
  int last_exit = 0;
  // "pid <n|->\nexit <n|->\n"
  char pid_text[32] = {};
  char exit_text[32] = {};
  // For example, "pid 1234\nexit 0\n" sets pid to 1234 and last_exit to 0. "pid -\nexit -\n"
  // matches the pattern, but "-" is not a number, so both fields stay empty. A pid of 0 or below
  // is dropped.
  if (std::sscanf(buffer, "pid %31s exit %31s", pid_text, exit_text) == 2) {
    if (std::sscanf(pid_text, "%ld", &pid) == 1 && pid > 0) status.pid = static_cast<pid_t>(pid);
    if (std::sscanf(exit_text, "%d", &last_exit) == 1) status.last_exit = last_exit;
  }
  return status;
}

void StateDirectory::write_status(std::string_view label, const JobStatus& status) const {
  // An empty field is written as "-", which read_status turns back into an empty field.
  replace_file(fd_, file_name(label, ".status"),
               "pid " + (status.pid ? std::to_string(*status.pid) : std::string("-")) + "\nexit " +
                   (status.last_exit ? std::to_string(*status.last_exit) : std::string("-")) + "\n");
}

void StateDirectory::remove_status(std::string_view label) const {
  ::unlinkat(fd_, file_name(label, ".status").c_str(), 0);
}

void StateDirectory::write_source(std::string_view label, const std::string& plist_path) const {
  // kSourceSuffix views a string literal, so data() is zero-terminated and can be passed as a C
  // string.
  replace_file(fd_, file_name(label, kSourceSuffix.data()), plist_path);
}

void StateDirectory::remove_source(std::string_view label) const {
  ::unlinkat(fd_, file_name(label, kSourceSuffix.data()).c_str(), 0);
}

std::optional<std::string> StateDirectory::job_loaded_from(const std::string& plist_path) const {
  // The listing gets its own descriptor of the same directory because closedir closes the
  // descriptor given to fdopendir, and fd_ must stay open.
  const int listing_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return std::nullopt;
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return std::nullopt;
  }
  std::optional<std::string> found;
  while (!found) {
    const dirent* entry = ::readdir(listing);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (!name.ends_with(kSourceSuffix)) continue;
    const std::string label(name.substr(0, name.size() - kSourceSuffix.size()));
    // A file named just ".source" gives an empty label; that name and any other that
    // is_valid_label refuses are skipped.
    if (!is_valid_label(label)) continue;
    // O_NONBLOCK keeps a FIFO under a .source name from holding the open.
    const int fd = ::openat(fd_, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    std::string noted;
    const bool read = read_to_end(fd, kMaxSourceSize, noted) == BoundedRead::Read;
    ::close(fd);
    // A noted path counts only while a supervisor holds the job's lock, so a .source file left by
    // an unloaded job is ignored. The first match ends the scan.
    if (read && noted == plist_path && supervisor_of(label)) found = label;
  }
  ::closedir(listing);
  return found;
}

}  // namespace eovanti::launchctl
