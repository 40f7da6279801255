/*
 * Gives each device kind its identifier and looks kinds up in a fixed catalogue of two entries,
 * searched in order.
 */
#include "driver/config/setting_parsers.hpp"

#include <array>

namespace eovanti {

std::string_view device_kind_id(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Korvane:
      return "korvane";
    case DeviceKind::Datamega:
      return "datamega";
    case DeviceKind::Auto:
      break;
  }
  // Auto, and any value outside the enumeration, falls through to "auto".
  return "auto";
}

std::span<const DeviceKindInfo> device_catalogue() {
  // Built on first use and kept for the whole run, so pointers returned by device_kind_info stay
  // valid.
  static const std::array<DeviceKindInfo, 2> catalogue{{
      {DeviceKind::Korvane, "korvane", "Korvane KX450", "burkina-sfe-mcf-bcc", {"kx450"}, {{0x03EB, 0x6119}}},
      {DeviceKind::Datamega, "datamega", "Datamega FIS-NANO", "burkina-sfe-mcf-bcc", {"fis-nano", "fis_nano"},
       {{0x05C6, 0x9018}}},
  }};
  return catalogue;
}

const DeviceKindInfo* device_kind_info(DeviceKind kind) {
  for (const DeviceKindInfo& info : device_catalogue()) {
    if (info.kind == kind) return &info;
  }
  // Auto has no entry and gets null.
  return nullptr;
}

}  // namespace eovanti
