/*
 * Parses saved USB ids and decides whether a profile's device appears in the machine's port
 * listing. It tries the saved port name first, then the vendor and product ids, and last the case
 * of a single port with a single polled profile.
 */
#include "gui/status/device_presence.hpp"

#include <algorithm>

#include "driver/common/unicode_text.hpp"
#include "driver/config/setting_parsers.hpp"

namespace eovanti {

namespace {

// Loops, so "0x0x1A" loses both prefixes and reads as 0x1A.
void remove_every_prefix(std::string_view& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::uint16_t> parse_usb_id(std::string_view text) {
  std::string_view rest = trim_white_space(text);
  remove_every_prefix(rest, "0x");
  remove_every_prefix(rest, "0X");
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : rest) {
    const int digit = hex_digit_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
    // Checked after each digit, so a long text stops before the 32-bit value could wrap: "10000"
    // reaches 0x10000 and fails.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool device_present(const ProbeTarget& target, const std::optional<std::vector<PortListEntry>>& ports,
                    std::size_t target_count) {
  if (!ports) return false;
  // A saved port name made only of blanks counts as none, so the USB ids are tried instead.
  if (!trim_white_space(target.device_port).empty()) {
    const std::string wanted = normalize_port_name(target.device_port);
    return std::any_of(ports->begin(), ports->end(),
                       [&](const PortListEntry& port) { return normalize_port_name(port.path) == wanted; });
  }
  const auto vid = parse_usb_id(target.device_vid);
  const auto pid = parse_usb_id(target.device_pid);
  if (vid && pid) {
    const bool listed = std::any_of(ports->begin(), ports->end(), [&](const PortListEntry& port) {
      return port.usb && port.usb->vendor_id == *vid && port.usb->product_id == *pid;
    });
    if (listed) return true;
  }
  // Also reached when both ids parse but no listed port carries them.
  return ports->size() == 1 && target_count == 1;
}

}  // namespace eovanti
