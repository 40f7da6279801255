/*
 * Appends one line per failure to a log in the state directory, starting a new file once the log
 * has reached kFailureLogLimit. log_failure opens the log through open_failure_log, builds a
 * timestamped line with both texts escaped, writes it in one call and closes the descriptor.
 */
#include "tools/launchctl_standin/failure_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "driver/common/time_format.hpp"
#include "tools/launchctl_standin/log_file.hpp"

namespace eovanti::launchctl {

namespace {

// Control bytes and DEL become \xNN, so a newline in a reason turns into "\x0a" and each failure
// stays on one line. Bytes from 0x80 up pass through unchanged.
void append_printable(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
}

// The log, opened for appending; begun again once it has reached its limit.
std::optional<int> open_failure_log(const StateDirectory& state) {
  auto fd = open_log_file_at(state.fd(), kFailureLogName);
  if (!fd) return std::nullopt;
  struct stat st {};
  // If fstat fails, the current file is kept. Because the size is checked before writing, the log
  // can end one line past the limit.
  if (::fstat(*fd, &st) != 0 || st.st_size < kFailureLogLimit) return *fd;
  ::close(*fd);
  const std::string older = std::string(kFailureLogName) + ".1";
  // The rename replaces any earlier ".1" file, so only one older log is kept. If the rename fails,
  // the line is dropped.
  if (::renameat(state.fd(), kFailureLogName, state.fd(), older.c_str()) != 0) return std::nullopt;
  fd = open_log_file_at(state.fd(), kFailureLogName);
  if (!fd) return std::nullopt;
  return *fd;
}

}  // namespace

void log_failure(const StateDirectory& state, std::string_view what, std::string_view reason) {
  const auto fd = open_failure_log(state);
  if (!fd) return;
  std::string line = rfc3339_utc_now() + " ";
  append_printable(line, what);
  line += ": ";
  append_printable(line, reason);
  line += '\n';
  // One write, so that lines of processes logging at once do not mix (O_APPEND).
  while (::write(*fd, line.data(), line.size()) < 0 && errno == EINTR) {
  }
  ::close(*fd);
}

}  // namespace eovanti::launchctl
