/*
 * Checks header values byte by byte; the two tests differ only on bytes 128 to 255, which the
 * second accepts.
 */
#include "driver/common/header_text.hpp"

namespace eovanti {

bool is_visible_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c == 127)) return false;
  }
  return true;
}

}  // namespace eovanti
