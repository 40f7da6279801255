#include "driver/server/constant_time.hpp"

#include <algorithm>
#include <cstddef>

namespace eovanti {

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::max(a.size(), b.size());
  std::size_t diff = a.size() ^ b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
    const unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
    diff |= static_cast<std::size_t>(x ^ y);
  }
  // Keep the compiler from turning the loop into an early exit.
  volatile std::size_t sink = diff;
  return sink == 0;
}

}  // namespace eovanti
