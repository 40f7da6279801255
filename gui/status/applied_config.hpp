#pragma once
// Whether a driver runs with the settings saved for its profile.

#include <optional>
#include <string>
#include <string_view>

#include "gui/status/profile_status.hpp"

namespace eovanti {

// "None", or "Some(…)" around a number in decimal or a text in double quotes (with
// quotes, backslashes and control characters escaped).
std::string optional_value_text(const std::optional<std::uint64_t>& value);
std::string optional_value_text(const std::optional<std::uint32_t>& value);
std::string optional_value_text(const std::optional<std::string>& value);

// Compares what an identified driver (backend_ok) reports with the saved profile: its
// profile number, port (by comparison key), baud rate, DTR setting and write time-out.
// On a difference sets `mismatch` and a message that lays both sides out. Does nothing
// when the backend is not identified.
void compare_applied_config(ProfileStatus& status, const ProbeTarget& target);

}  // namespace eovanti
