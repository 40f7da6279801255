#include "driver/common/os_error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace eovanti {

std::string os_error_text(int errnum) {
  char buf[256] = {};
  // GNU strerror_r may return a static text instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* msg = strerror_r(errnum, buf, sizeof buf);
#else
  const char* msg = strerror_r(errnum, buf, sizeof buf) == 0 ? buf : "Unknown error";
#endif
  return fmt::format("{} (os error {})", msg, errnum);
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace eovanti
