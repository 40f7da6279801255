/*
 * Reads a descriptor to its end in 16 KiB chunks, appending each chunk to the caller's string.
 */
#include "driver/common/bounded_read.hpp"

#include <unistd.h>

#include <cerrno>

namespace eovanti {

BoundedRead read_to_end(int fd, std::size_t limit, std::string& out) {
  const std::size_t start = out.size();
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return BoundedRead::Failed;
    if (n == 0) return BoundedRead::Read;
    // The limit counts only bytes added by this call, so text already in `out` does not count. On
    // TooLarge the chunk is dropped, but earlier chunks stay appended.
    if (out.size() - start + static_cast<std::size_t>(n) > limit) return BoundedRead::TooLarge;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace eovanti
