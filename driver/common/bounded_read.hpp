#pragma once
// Reading a whole file from an open descriptor, no further than a size limit.

#include <cstddef>
#include <string>

namespace eovanti {

enum class BoundedRead {
  Read,      // the whole file is in `out`
  TooLarge,  // it holds more than the limit
  Failed,    // a read failed; errno says why
};

// Appends what `fd` holds to `out`, until its end or until more than `limit` bytes would
// have been read; a read interrupted by a signal is taken again.
BoundedRead read_to_end(int fd, std::size_t limit, std::string& out);

}  // namespace eovanti
