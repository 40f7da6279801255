#pragma once
// Rules on the HTTP listener host of a profile: whether it is a loopback host that needs
// no token, and whether two hosts on one port would listen on the same address.

#include <string_view>

// bare_host, is_loopback_host, is_host_name_or_address: the setting parsers' rules,
// shared with the driver's start-up checks and the status poll.
#include "driver/config/setting_parsers.hpp"

namespace eovanti {

// Whether two hosts on the same port conflict. Each is trimmed, stripped of brackets
// and lower-cased; equal texts conflict; otherwise each must read as an address
// (localhost as 127.0.0.1, dotted IPv4, or IPv6 text) or they conflict (names are not
// resolved); the unspecified address (0.0.0.0, ::) conflicts with everything; two
// loopback addresses conflict whatever their family; other addresses do not.
bool hosts_conflict(std::string_view a, std::string_view b);

}  // namespace eovanti
