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
#include "driver/config/setting_parsers.hpp"

namespace eovanti {

// Resolves a configured journal path to the journal file's absolute path, or an error text.
using JournalPathResolver = std::function<std::expected<std::string, std::string>(const std::string&)>;

// Nothing when every check passes, else the message of the first failing check.
std::optional<std::string> validate_profiles(const std::vector<DriverProfileConfig>& profiles,
                                             std::size_t capacity, const JournalPathResolver& resolve_journal);

}  // namespace eovanti
