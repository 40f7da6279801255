/*
 * Replaces whole files through a uniquely named sibling temporary file. write_file_atomically
 * rejects a path holding NUL, creates the missing parent directories and gets a temporary name
 * from atomic_temporary_path. It then writes the file in chunks, flushes it to stable storage and
 * renames it over the target. The name combines the process id, the wall-clock nanoseconds and a
 * process-wide atomic counter, so two calls in one process never get the same name. Any failure
 * after the temporary exists removes it.
 */
#include "gui/config/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <algorithm>

#include <fmt/format.h>

#include "driver/common/os_error.hpp"

namespace eovanti {
namespace {

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
constexpr std::string_view kClockBeforeEpoch = "second time provided was later than self";
constexpr std::string_view kShortWrite = "failed to write whole buffer";
// The largest count one write call is given.
constexpr std::size_t kMaxWriteChunk = INT_MAX;

// Shared by all threads: fetch_add gives each call its own number, even when two calls read the
// same clock value.
std::atomic<std::uint64_t> temporary_name_counter{0};

// Writes a 128-bit unsigned value in base 10, least significant digit first, and then reverses it.
// For example, 305 yields 5, 0, 3, which becomes "305". The do-while yields "0" for zero.
std::string decimal(unsigned __int128 v) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// mkdir -p: a missing parent is created first; an existing directory is no error.
std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  // The 0777 mode is reduced by the process umask.
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int err = errno;
  // ENOENT means a parent is missing: the parents are created recursively and then this directory
  // is tried once more.
  if (err == ENOENT) {
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
      if (auto r = create_dir_all(parent); !r) return r;
      if (::mkdir(dir.c_str(), 0777) == 0) return {};
      err = errno;
    }
  }
  struct stat st {};
  // Any other error, EEXIST included, is accepted only if the path now exists as a directory. This
  // also covers another process creating it between the calls.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(os_error_text(err));
}

std::expected<void, std::string> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    // Each call is capped at kMaxWriteChunk bytes. A partial write advances the view and loops,
    // and EINTR retries.
    const ssize_t n = ::write(fd, content.data(), std::min(content.size(), kMaxWriteChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    // A zero return would make no progress and loop forever, so it ends with the short-write text.
    if (n == 0) return std::unexpected(std::string(kShortWrite));
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Flushes the file to stable storage, asking the device to empty its own cache where the
// platform offers that.
std::expected<void, std::string> full_sync(int fd) {
  while (true) {
#ifdef F_FULLFSYNC
    const int rc = ::fcntl(fd, F_FULLFSYNC);
#else
    const int rc = ::fsync(fd);
#endif
    if (rc == 0) return {};
    if (errno != EINTR) return std::unexpected(last_os_error_text());
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> atomic_temporary_path(const std::filesystem::path& target) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return std::unexpected(std::string(kClockBeforeEpoch));
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
  // Seconds times 10^9 plus the sub-second nanoseconds, in 128 bits so the product cannot
  // overflow. For example, 3 s and 250 ns give 3000000250.
  const unsigned __int128 stamp = static_cast<unsigned __int128>(secs.count()) * 1'000'000'000u +
                                  static_cast<unsigned __int128>(nanos.count());
  const std::uint64_t n = temporary_name_counter.fetch_add(1);
  const std::string name = fmt::format("tmp-{}-{}-{}", ::getpid(), decimal(stamp), n);
  return target.parent_path() / name;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view content) {
  if (holds_nul(target)) return std::unexpected(std::string(kNulInPath));
  if (auto r = create_dir_all(target.parent_path()); !r) return r;

  const auto tmp = atomic_temporary_path(target);
  if (!tmp) return std::unexpected(tmp.error());
  // O_EXCL makes the open fail rather than reuse an existing file of that name. 0600 is the mode
  // the target has after the rename.
  const int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_os_error_text());

  // Failure cleanup: closes the descriptor only while it is still open, removes the temporary file
  // and passes the message on.
  auto fail = [&](std::string text, bool open) -> std::expected<void, std::string> {
    if (open) ::close(fd);
    ::unlink(tmp->c_str());
    return std::unexpected(std::move(text));
  };
  if (auto r = write_all(fd, content); !r) return fail(r.error(), true);
  if (auto r = full_sync(fd); !r) return fail(r.error(), true);
  ::close(fd);
  // The rename comes only after the flush, so the target never names a partly written file. The
  // descriptor is already closed here, hence false.
  if (::rename(tmp->c_str(), target.c_str()) != 0) return fail(last_os_error_text(), false);
  return {};
}

}  // namespace eovanti
