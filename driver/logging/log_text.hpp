#pragma once
// The visible form of the control characters in a log message, so that whatever text
// from outside a message carries (a key, a device reply, a path), one event is always
// one line and never writes terminal control sequences.

#include <string>
#include <string_view>

namespace eovanti {

// The message with every control character escaped: line feed, carriage return and tab
// as \n, \r and \t; the other C0 characters, DEL and the C1 characters (U+0080 to
// U+009F) as \u{XX} (lower-case hexadecimal); a byte that is not part of valid UTF-8 as
// \xNN. Everything else, the backslash included, is kept byte for byte, so a message
// without control characters comes back unchanged.
std::string escape_log_controls(std::string_view message);

}  // namespace eovanti
