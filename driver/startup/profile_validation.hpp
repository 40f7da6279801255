#pragma once
// The start-up checks of the profile list: the first problem found is the message that
// stops the driver.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/config/profile_config.hpp"

namespace eovanti {

// Resolves a configured journal path to the journal file's absolute path, or an error text.
using JournalPathResolver = std::function<std::expected<std::string, std::string>(const std::string&)>;

// True for "localhost" (any case), a dotted-decimal IPv4 address starting with 127 and
// the IPv6 address ::1, after trimming and removing surrounding brackets.
bool is_loopback_host(std::string_view host);

// Nothing when every check passes, else the message of the first failing check.
std::optional<std::string> validate_profiles(const std::vector<DriverProfileConfig>& profiles,
                                             std::size_t capacity, const JournalPathResolver& resolve_journal);

}  // namespace eovanti
