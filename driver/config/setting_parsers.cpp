/*
 * Parses and checks the text forms of single settings: DTR mode, device kind, hexadecimal USB ids,
 * serial port names, and host names or addresses. Parsers trim surrounding white space where it
 * matters and answer with nullopt, nullptr or an error text instead of throwing. Address checks
 * use inet_pton, so they accept exactly the forms the system library does.
 */
#include "driver/config/setting_parsers.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <optional>

#include "driver/common/header_text.hpp"
#include "driver/common/unicode_text.hpp"

namespace eovanti {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// The whole text read as an IPv6 address in its standard text form (no zone).
std::optional<std::array<unsigned char, 16>> ipv6_address(std::string_view text) {
  // A NUL inside would end the C string early and let a prefix be accepted, so it is refused
  // first.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  std::array<unsigned char, 16> address{};
  if (inet_pton(AF_INET6, std::string(text).c_str(), address.data()) != 1) return std::nullopt;
  return address;
}

constexpr std::string_view kDeviceNamespacePrefix = "\\\\.\\";

}  // namespace

std::expected<DtrSetting, std::string> parse_dtr_setting(std::string_view text) {
  const std::string word = ascii_lower(trim_white_space(text));
  if (word == "auto") return DtrSetting::Auto;
  if (word == "true") return DtrSetting::On;
  if (word == "false") return DtrSetting::Off;
  return std::unexpected(std::string(kDtrSettingError));
}

const DeviceKindInfo* parse_device_kind(std::string_view text) {
  const std::string word = ascii_lower(trim_white_space(text));
  if (word.empty()) return nullptr;
  // Ids and aliases are compared with the lowercased word, and the first catalogue entry that
  // matches wins; the pointer refers into the catalogue.
  for (const DeviceKindInfo& info : device_catalogue()) {
    if (word == info.id) return &info;
    for (std::string_view alias : info.aliases) {
      if (word == alias) return &info;
    }
  }
  return nullptr;
}

std::optional<uint16_t> parse_hex_u16(std::string_view text) {
  std::string_view rest = trim_white_space(text);
  // The 0x prefix comes before an optional '+', so "0x+1A" is accepted as 26 while "+0x1A" fails
  // on the 'x'.
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) rest.remove_prefix(2);
  if (rest.empty() || rest == "+" || rest == "-") return std::nullopt;
  if (rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : rest) {
    if (!is_hex_digit(c)) return std::nullopt;
    value = value * 16 + hex_value(c);
    // Checked after each digit so the value never passes 0xFFFF; "10000" fails on its fifth digit.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

std::string normalize_port_name(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const std::string upper = ascii_upper(trimmed);
  std::string_view rest = upper;
  bool usable = true;
  // After the device-namespace prefix at least three characters must remain, or the name is only
  // lowercased.
  if (rest.starts_with(kDeviceNamespacePrefix)) {
    rest.remove_prefix(kDeviceNamespacePrefix.size());
    if (rest.size() < 3) usable = false;
  }
  // COM followed by one or more digits becomes lowercase com plus the digits, so " COM7 " gives
  // "com7"; any other name is returned trimmed and lowercased.
  if (usable && rest.size() > 3 && rest.starts_with("COM") && all_ascii_digits(rest.substr(3))) {
    return "com" + std::string(rest.substr(3));
  }
  return ascii_lower(trimmed);
}

std::string_view bare_host(std::string_view host) {
  host = trim_white_space(host);
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return host;
}

bool is_loopback_host(std::string_view host) {
  const std::string text(bare_host(host));
  if (ascii_lower(text) == "localhost") return true;
  if (text.find('\0') != std::string::npos) return false;
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) return v4[0] == 127;
  if (const auto v6 = ipv6_address(text)) {
    constexpr std::array<unsigned char, 16> loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return *v6 == loopback;
  }
  return false;
}

bool is_host_name_or_address(std::string_view host) {
  if (host.empty()) return false;
  // Any nonempty run of letters, digits, '-', '.' and '_' passes as it stands, which also covers
  // dotted IPv4 addresses; otherwise an IPv6 address, bracketed or not, is required.
  if (std::all_of(host.begin(), host.end(), is_host_name_char)) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return ipv6_address(host).has_value();
}

bool is_api_token_text(std::string_view token) { return is_visible_header_text(trim_white_space(token)); }

}  // namespace eovanti
