#pragma once
// Small setting parsers shared by the driver and the desktop window, and the static
// catalogue of supported device families.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eovanti {

enum class DtrSetting { Off, On, Auto };

enum class DeviceKind { Auto, Korvane, Datamega };

// "auto", "korvane", "datamega".
std::string_view device_kind_id(DeviceKind kind);

struct UsbId {
  uint16_t vid;
  uint16_t pid;
  friend bool operator==(const UsbId&, const UsbId&) = default;
};

struct DeviceKindInfo {
  DeviceKind kind;
  std::string_view id;
  std::string_view display_name;
  std::string_view protocol_id;
  std::vector<std::string_view> aliases;
  std::vector<UsbId> usb_ids;
};

// The two catalogue records, korvane then datamega.
std::span<const DeviceKindInfo> device_catalogue();
// The catalogue record of a family; nullptr for auto.
const DeviceKindInfo* device_kind_info(DeviceKind kind);

inline constexpr std::string_view kDtrSettingError = "DEVICE_DTR : utilisez auto, true ou false";

std::expected<DtrSetting, std::string> parse_dtr_setting(std::string_view text);
const DeviceKindInfo* parse_device_kind(std::string_view text);
std::optional<uint16_t> parse_hex_u16(std::string_view text);
std::string normalize_port_name(std::string_view text);

// A listener host as the host rules read it: trimmed of white space, then every "[" and
// "]" removed from both ends.
std::string_view bare_host(std::string_view host);

// True for "localhost" (any case), a dotted-decimal IPv4 address starting with 127 and
// the IPv6 address ::1, after bare_host: a listener host that needs no token.
bool is_loopback_host(std::string_view host);

// True when `host`, exactly as given, is a host name or an address: ASCII letters,
// digits, "-", "." and "_" only (IPv4 addresses included), or an IPv6 address with or
// without one pair of brackets around it. Such a host stands alone in a URL: it can
// carry no path, query, user or port of its own.
bool is_host_name_or_address(std::string_view host);

// What the text of an HTTP API token may hold, told after the setting's name.
inline constexpr std::string_view kApiTokenCharactersText =
    "ne peut contenir que des caractères ASCII visibles (lettres sans accent, chiffres, ponctuation), des espaces "
    "et des tabulations";

// True when a request can carry the token and the driver match it: once trimmed of white
// space, as the driver compares it, every byte is a tab or an ASCII character from the
// blank to "~". A letter with an accent, a no-break space inside or a control character
// makes a token that no request is ever let through with.
bool is_api_token_text(std::string_view token);

}  // namespace eovanti
