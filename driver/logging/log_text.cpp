/*
 * Escapes control characters and bytes that are not valid UTF-8 in a log message. first_to_escape
 * finds where escaping must start, so a message that needs none is copied whole.
 */
#include "driver/logging/log_text.hpp"

#include <fmt/format.h>

#include "driver/common/unicode_text.hpp"

namespace eovanti {

namespace {

// The C1 range is tested on decoded code points, so U+0085 counts but a 0x85 byte inside another
// character does not.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The first byte that needs escaping, or npos.
std::size_t first_to_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++i;
      continue;
    }
    char32_t c = 0;
    const std::size_t length = decode_utf8_at(text, i, c);
    if (length == 0 || is_control(c)) return i;
    i += length;
  }
  return std::string_view::npos;
}

}  // namespace

std::string escape_log_controls(std::string_view message) {
  std::size_t i = first_to_escape(message);
  if (i == std::string_view::npos) return std::string(message);
  std::string out(message.substr(0, i));
  while (i < message.size()) {
    char32_t c = 0;
    const std::size_t length = decode_utf8_at(message, i, c);
    // Only the bad byte is escaped and consumed; decoding starts afresh at the next byte.
    if (length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(message[i]));
      ++i;
      continue;
    }
    if (!is_control(c)) {
      out.append(message, i, length);
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
    i += length;
  }
  return out;
}

}  // namespace eovanti
