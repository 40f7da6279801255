/*
 * Groups the POSIX file steps used around the journal: creating a directory tree, reading a whole
 * file as UTF-8 text, renaming without replacing, flushing a parent directory, and deleting SQLite
 * files and leftover staging files. Errors come back as the system's text through os_error_text or
 * last_os_error_text. The functions share no state, and any of them can be called on its own.
 * Parents and file names come from path_parent and path_file_name, so they follow the same
 * component rules as the journal path.
 */
#include "driver/operations/journal_files.hpp"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/common/os_error.hpp"
#include "driver/common/unicode_text.hpp"
#include "driver/operations/journal_path.hpp"

namespace eovanti {

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// mkdir is tried first, and the function recurses into the parent only on ENOENT (a missing
// ancestor) before trying again. Any other error is accepted when the path is already a directory.
// Example: for "a/b" with "a" missing, mkdir fails with ENOENT, create_dir_all("a") succeeds, and
// the second mkdir("a/b") succeeds.
std::expected<void, std::string> create_dir_all(const std::string& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_directory(dir)) return {};
    return std::unexpected(os_error_text(err));
  }
  const auto parent = path_parent(dir);
  if (!parent) return std::unexpected(std::string("failed to create whole tree"));
  if (auto r = create_dir_all(std::string(*parent)); !r) return r;
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  err = errno;
  // The second mkdir can fail because another process created the directory in between; the
  // directory check accepts that case.
  if (is_directory(dir)) return {};
  return std::unexpected(os_error_text(err));
}

bool path_metadata_readable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Reads until read returns 0, retrying on EINTR, and closes the descriptor on both the error path
// and the success path. UTF-8 is checked only on the whole text, so a multi-byte character split
// across two 64 KiB reads is not rejected.
std::expected<std::string, std::string> read_utf8_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error_text());
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  ::close(fd);
  if (!is_valid_utf8(data)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return data;
}

// On Apple and Linux the kernel's exclusive rename is used, and the code falls through to link
// only when that call reports it is unsupported (ENOTSUP/EINVAL, or EINVAL/ENOSYS). On other
// platforms the link path is the only one.
std::expected<bool, std::string> rename_no_replace(const std::string& from, const std::string& to) {
#if defined(__APPLE__)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != ENOTSUP && errno != EINVAL) return std::unexpected(last_os_error_text());
#elif defined(__linux__)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_os_error_text());
#endif
  // A file system without an exclusive rename: a hard link refuses an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(last_os_error_text());
  }
  ::unlink(from.c_str());
  return true;
}

void sync_parent_directory(const std::string& path) {
  const auto parent = path_parent(path);
  // A bare file name has an empty parent, which stands for the current directory.
  std::string dir = parent && !parent->empty() ? std::string(*parent) : std::string(".");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void remove_sqlite_files(const std::string& db_path) {
  // The empty suffix removes the database file itself. unlink errors, ENOENT among them, are
  // ignored.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    ::unlink((db_path + suffix).c_str());
  }
}

void remove_stale_staging_files(const std::string& db_path, std::string_view tag) {
  const auto parent = path_parent(db_path);
  const auto name = path_file_name(db_path);
  if (!parent || !name) return;
  const std::string dir = parent->empty() ? std::string(".") : std::string(*parent);
  const std::string prefix = std::string(*name) + "." + std::string(tag);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view entry(e->d_name);
    if (!entry.starts_with(prefix)) continue;
    // The process id, then nothing or a companion suffix ("-wal", ...).
    std::size_t i = prefix.size();
    long pid = 0;
    while (i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && pid < 100000000) pid = pid * 10 + (entry[i++] - '0');
    // Skips entries with no digits, with digits followed by something other than '-', or with pid
    // 0. Example with tag "tmp": "j.sqlite3.tmp123-wal" gives pid 123 and is kept for the check;
    // "j.sqlite3.tmp123x" is skipped.
    if (i == prefix.size() || (i < entry.size() && entry[i] != '-') || pid <= 0) continue;
    // Signal 0 only probes the process. A file is removed only when ESRCH says no such process
    // exists; EPERM (the process exists under another user) keeps it.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running (or unknown)
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace eovanti
