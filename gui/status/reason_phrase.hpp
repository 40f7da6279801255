#pragma once
// Standard reason phrases of HTTP status codes (the IANA registry).

#include <optional>
#include <string>
#include <string_view>

namespace eovanti {

// The registered reason phrase of a status code, or none.
std::optional<std::string_view> reason_phrase(unsigned code);

// "401 Unauthorized"; "{code} <unknown status code>" for a code without a phrase.
std::string status_code_text(unsigned code);

}  // namespace eovanti
