/*
 * Lists serial ports by reading a sysfs tree and picks the one port a profile should open.
 * list_serial_ports walks class/tty under the given root, resolves each entry's device link, and
 * drops the serial8250 placeholders. It then attaches the USB ids found by climbing toward the
 * root and sorts the ports by path. select_candidate_port narrows that list by explicit hex vendor
 * and product ids. When both ids are blank it uses the ids of the configured device kind, or of
 * the whole catalogue, and it answers only when exactly one port remains. system_port_lister binds
 * the root to /sys.
 */
#include "driver/transport/port_listing.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "driver/common/os_error.hpp"
#include "driver/common/unicode_text.hpp"

namespace eovanti {

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary and strips only trailing CR and LF. A missing or unreadable file
// gives nullopt, while an empty file gives an empty string.
std::optional<std::string> read_attribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

std::optional<uint16_t> read_hex_attribute(const fs::path& dir, const char* name) {
  const auto text = read_attribute(dir, name);
  if (!text) return std::nullopt;
  // The attribute goes through the same parser as the configuration filters, so "1a2b" becomes
  // "1A2B". Text that is not hex up to FFFF gives nullopt.
  const auto id = parse_usb_id_filter(*text);
  if (!id) return std::nullopt;
  // The text is at most four hex digits here, so the conversion fits in 16 bits.
  return static_cast<uint16_t>(std::stoul(*id, nullptr, 16));
}

// Climbs from the device to the USB device that holds the ids, staying inside the tree.
std::optional<UsbPortInfo> usb_info(const fs::path& device, const fs::path& sysfs_root) {
  std::error_code ec;
  // If canonicalising fails, root is empty and the climb stops only at the filesystem root.
  const fs::path root = fs::weakly_canonical(sysfs_root, ec);
  for (fs::path dir = device; !dir.empty(); dir = dir.parent_path()) {
    // The root itself and anything above it are never read.
    if (dir == root || dir == dir.root_path()) break;
    if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
      const auto vid = read_hex_attribute(dir, "idVendor");
      const auto pid = read_hex_attribute(dir, "idProduct");
      // The first directory holding both files decides. If either id cannot be read, the port gets
      // no USB info instead of a search further up.
      if (!vid || !pid) return std::nullopt;
      // Serial, manufacturer and product are optional and read from the same directory.
      return UsbPortInfo{*vid, *pid, read_attribute(dir, "serial"), read_attribute(dir, "manufacturer"),
                         read_attribute(dir, "product")};
    }
  }
  return std::nullopt;
}

bool in_pairs(const UsbPortInfo& usb, const std::vector<UsbId>& pairs) {
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const UsbId& id) { return id.vid == usb.vendor_id && id.pid == usb.product_id; });
}

std::vector<PortListEntry> filter_pairs(const std::vector<PortListEntry>& ports, const std::vector<UsbId>& pairs) {
  std::vector<PortListEntry> kept;
  for (const auto& port : ports) {
    // Ports without USB info never pass a filter.
    if (port.usb && in_pairs(*port.usb, pairs)) kept.push_back(port);
  }
  return kept;
}

// Repeated prefixes are removed, so "0x0x12" becomes "12".
std::string_view strip_prefixes(std::string_view text) {
  while (text.starts_with("0x")) text.remove_prefix(2);
  while (text.starts_with("0X")) text.remove_prefix(2);
  return text;
}

}  // namespace

PortListing list_serial_ports(const fs::path& sysfs_root) {
  const fs::path class_dir = sysfs_root / "class" / "tty";
  std::error_code ec;
  fs::directory_iterator it(class_dir, ec);
  // A missing or unreadable class/tty directory fails the whole listing with the OS error text.
  if (ec) return std::unexpected(os_error_text(ec.value()));
  std::vector<PortListEntry> ports;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while advancing the iterator also ends the listing.
    if (ec) return std::unexpected(os_error_text(ec.value()));
    const fs::path entry = it->path();
    std::error_code link_ec;
    // Entries with no device link, or one that cannot be resolved, are skipped rather than failing
    // the listing.
    if (!fs::exists(entry / "device", link_ec)) continue;
    const fs::path device = fs::canonical(entry / "device", link_ec);
    if (link_ec) continue;
    // The legacy 8250 placeholders (ttyS0..31 without hardware) hang off this device.
    if (std::find(device.begin(), device.end(), fs::path("serial8250")) != device.end()) continue;
    // The path is /dev plus the class entry's name: ttyUSB0 gives /dev/ttyUSB0.
    ports.push_back(PortListEntry{"/dev/" + entry.filename().string(), usb_info(device, sysfs_root)});
  }
  // Sorting by path gives an order that does not depend on directory iteration.
  std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return ports;
}

const PortLister& system_port_lister() {
  // Built once, on first use, and shared after that.
  static const PortLister lister = [] { return list_serial_ports("/sys"); };
  return lister;
}

// Accepts hex with surrounding whitespace, 0x prefixes and a leading plus, and returns it as four
// upper-case digits: " 0x1a " gives "001A". Empty text, non-hex text and values over FFFF give
// nullopt.
std::optional<std::string> parse_usb_id_filter(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  text = trim_white_space(strip_prefixes(text));
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<uint32_t>(digit);
    // The limit is checked after each digit, so long input stops before the 32-bit value could
    // overflow, while leading zeros still pass.
    if (value > 0xFFFF) return std::nullopt;
  }
  return fmt::format("{:04X}", value);
}

std::vector<PortListEntry> filter_known_usb_ids(const std::vector<PortListEntry>& ports) {
  std::vector<UsbId> pairs;
  // The pairs of every catalogue kind are joined, so Auto matches any known device.
  for (const auto& info : device_catalogue()) pairs.insert(pairs.end(), info.usb_ids.begin(), info.usb_ids.end());
  return filter_pairs(ports, pairs);
}

std::vector<PortListEntry> filter_kind_usb_ids(const std::vector<PortListEntry>& ports, DeviceKind kind) {
  const DeviceKindInfo* info = device_kind_info(kind);
  // A kind with no catalogue entry matches no port.
  if (info == nullptr) return {};
  return filter_pairs(ports, info->usb_ids);
}

std::optional<std::string> single_candidate_name(const std::vector<PortListEntry>& ports) {
  // No port and several ports both give no answer, so an ambiguous choice is never made.
  if (ports.size() != 1) return std::nullopt;
  return ports.front().path;
}

std::optional<std::string> select_candidate_port(std::string_view vid, std::string_view pid, DeviceKind kind,
                                                 const std::vector<PortListEntry>& ports) {
  const auto vid_filter = parse_usb_id_filter(vid);
  const auto pid_filter = parse_usb_id_filter(pid);
  if (vid_filter && pid_filter) {
    const auto v = static_cast<uint16_t>(std::stoul(*vid_filter, nullptr, 16));
    const auto p = static_cast<uint16_t>(std::stoul(*pid_filter, nullptr, 16));
    return single_candidate_name(filter_pairs(ports, {UsbId{v, p}}));
  }
  // The kind decides only when both ids are blank. One blank with one given, or an id that does
  // not parse, gives no port.
  if (trim_white_space(vid).empty() && trim_white_space(pid).empty()) {
    if (kind == DeviceKind::Auto) return single_candidate_name(filter_known_usb_ids(ports));
    return single_candidate_name(filter_kind_usb_ids(ports, kind));
  }
  return std::nullopt;
}

Result<std::vector<PortListEntry>> list_ports_blocking(const PortLister& lister) {
  auto ports = lister();
  // A lister failure becomes a serial error with "Listage ports : " before the cause.
  if (!ports) return fail(DriverError::serial(fmt::format("Listage ports : {}", ports.error())));
  return std::move(*ports);
}

std::optional<std::string> list_ports_blocking(const DriverProfileConfig& config, const PortLister& lister) {
  const auto ports = lister();
  // This overload drops the listing error and reports no port.
  if (!ports) return std::nullopt;
  return select_candidate_port(config.device_vid, config.device_pid, config.device_kind, *ports);
}

}  // namespace eovanti
