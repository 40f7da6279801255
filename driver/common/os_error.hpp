#pragma once

#include <string>

namespace eovanti {

// The operating system's text for an error number, written "{strerror} (os error {n})".
std::string os_error_text(int errnum);

// The same for the current errno.
std::string last_os_error_text();

}  // namespace eovanti
