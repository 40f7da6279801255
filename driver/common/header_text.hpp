#pragma once
// Byte rules of HTTP header values, shared by the HTTP API and the WebSocket upgrade.

#include <string_view>

namespace eovanti {

// A header value that counts as visible text: every byte is a tab or lies between 32 and 126.
bool is_visible_header_text(std::string_view value);

// A value the HTTP layer can send: every byte is a tab, or 32 or above except 127.
bool is_valid_header_value(std::string_view value);

}  // namespace eovanti
