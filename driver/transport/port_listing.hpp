#pragma once
// The machine's serial ports and the choice of the device's port by USB ids.
// Listing never opens a port and takes no lock of the runtime.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/config/profile_config.hpp"
#include "driver/errors/driver_error.hpp"

namespace eovanti {

struct UsbPortInfo {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  friend bool operator==(const UsbPortInfo&, const UsbPortInfo&) = default;
};

// One device node. Entries that are not USB devices carry no USB information.
struct PortListEntry {
  std::string path;
  std::optional<UsbPortInfo> usb;
  friend bool operator==(const PortListEntry&, const PortListEntry&) = default;
};

// A listing, or the platform's error text.
using PortListing = std::expected<std::vector<PortListEntry>, std::string>;
using PortLister = std::function<PortListing()>;

// Walks {sysfs_root}/class/tty: every entry with a device link is a port "/dev/{name}"
// (the kernel's placeholder 8250 ports excepted); for a USB device the parents of the
// device are climbed to the one holding idVendor and idProduct, whose serial,
// manufacturer and product texts are read too. Sorted by path.
PortListing list_serial_ports(const std::filesystem::path& sysfs_root = "/sys");

// The machine's listing (sysfs under /sys).
const PortLister& system_port_lister();

// A DEVICE_VID or DEVICE_PID text as four upper-case hexadecimal digits, or none.
std::optional<std::string> parse_usb_id_filter(std::string_view text);

// USB entries whose ids are one of the catalogue's known pairs (03EB:6119, 05C6:9018).
std::vector<PortListEntry> filter_known_usb_ids(const std::vector<PortListEntry>& ports);
// USB entries whose ids are one of the pairs of that kind's catalogue record.
std::vector<PortListEntry> filter_kind_usb_ids(const std::vector<PortListEntry>& ports, DeviceKind kind);
// The path of the only entry, or none when zero or several remain.
std::optional<std::string> single_candidate_name(const std::vector<PortListEntry>& ports);

// The path of the one USB entry matching the configured ids (or, both ids configured
// empty, the kind's ids or the known ids); none when zero or several match.
std::optional<std::string> select_candidate_port(std::string_view vid, std::string_view pid, DeviceKind kind,
                                                 const std::vector<PortListEntry>& ports);

// The blocking listing task: the listing, or SERIAL_ERROR "Listage ports : {}".
Result<std::vector<PortListEntry>> list_ports_blocking(const PortLister& lister = system_port_lister());

// The blocking selection task: the port that detection would choose for the profile
// over a fresh listing (DEVICE_PORT is not looked at); none when the listing fails.
std::optional<std::string> list_ports_blocking(const DriverProfileConfig& config,
                                               const PortLister& lister = system_port_lister());

}  // namespace eovanti
