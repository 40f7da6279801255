#pragma once
// Whether a profile's serial device is plugged in, judged from the machine's port list.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/transport/port_listing.hpp"
#include "gui/status/profile_status.hpp"

namespace eovanti {

// A saved USB id text: trimmed, every leading "0x" then every leading "0X" removed, the
// rest read as hexadecimal with an optional "+"; none when empty, a lone sign, any other
// character or above 0xFFFF.
std::optional<std::uint16_t> parse_usb_id(std::string_view text);

// `ports` is the machine's listing (none when it failed); `target_count` the number of
// targets polled in the cycle. A saved port name is looked up by its comparison key;
// without one, the saved USB ids are looked up among the USB ports, and failing that the
// device counts as present only when the machine has one port and one profile is polled.
bool device_present(const ProbeTarget& target, const std::optional<std::vector<PortListEntry>>& ports,
                    std::size_t target_count);

}  // namespace eovanti
