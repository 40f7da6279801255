/*
 * Maps config.json to and from the configuration records through one field-visiting list. That
 * list drives reading an object by key, reading an array by position, and writing, so the written
 * order and the positional order always agree. Reading chooses the current or legacy form and
 * fills a default record field by field with strict type checks. It stops at the first error,
 * prefixed with the field key and, for a profile list, the element index.
 */
#include "gui/config/gui_config_json.hpp"

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "driver/json/json_error.hpp"
#include "driver/json/json_write.hpp"

namespace eovanti {
namespace {

// Calls f(key, field) for the 25 shared settings, in the order config.json writes them.
template <class S, class F>
void visit_device_settings(S& s, F&& f) {
  f("device_kind", s.device_kind);
  f("device_port", s.device_port);
  f("device_vid", s.device_vid);
  f("device_pid", s.device_pid);
  f("device_baud", s.device_baud);
  f("device_data_bits", s.device_data_bits);
  f("device_parity", s.device_parity);
  f("device_stop_bits", s.device_stop_bits);
  f("device_flow_control", s.device_flow_control);
  f("device_dtr", s.device_dtr);
  f("device_write_timeout_ms", s.device_write_timeout_ms);
  f("device_auto_detect_timeout_ms", s.device_auto_detect_timeout_ms);
  f("datamega_client_type_format", s.datamega_client_type_format);
  f("datamega_tax_map", s.datamega_tax_map);
  f("datamega_response_timeout_ms", s.datamega_response_timeout_ms);
  f("operation_journal_file", s.operation_journal_file);
  f("driver_host", s.driver_host);
  f("driver_port", s.driver_port);
  f("cors_origins", s.cors_origins);
  f("http_api_token", s.http_api_token);
  f("allow_unauthenticated_remote", s.allow_unauthenticated_remote);
  f("mcf_mock", s.mcf_mock);
  f("driver_mode", s.driver_mode);
  f("wss_url", s.wss_url);
  f("api_key", s.api_key);
}

// The 26 profile keys: "name", then the shared settings.
template <class P, class F>
void visit_profile_fields(P& p, F&& f) {
  f("name", p.name);
  visit_device_settings(p, f);
}

// Must equal the number of keys visit_profile_fields visits. It bounds the positional array form
// and appears in its error text.
constexpr std::size_t kProfileFieldCount = 26;

// The last member with this key: a repeated key keeps its last value.
const JsonValue* last_member(const JsonValue& object, std::string_view key) {
  // Scans backwards so the first match found is the last occurrence. An absent key gives nullptr,
  // which callers treat as "keep the default".
  for (auto it = object.members().rbegin(); it != object.members().rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

template <class T>
constexpr std::string_view unsigned_type_name() {
  // Names used in error texts; any other unsigned type falls through to "u64".
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  return "u64";
}

std::expected<void, std::string> read_field(const JsonValue& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(json_invalid_type(v, "a string").text());
  out = v.text();
  return {};
}

std::expected<void, std::string> read_field(const JsonValue& v, bool& out) {
  if (!v.is_bool()) return std::unexpected(json_invalid_type(v, "a boolean").text());
  out = v.boolean();
  return {};
}

template <class T>
  requires std::is_unsigned_v<T>
std::expected<void, std::string> read_field(const JsonValue& v, T& out) {
  constexpr std::string_view type = unsigned_type_name<T>();
  // Any kind other than UInt fails the type check before the range is tested. For a u8 field, 300
  // passes the kind check but fails with "invalid value: integer `300`, expected u8".
  if (v.kind() != JsonValue::Kind::UInt) return std::unexpected(json_invalid_type(v, type).text());
  if (v.uint_value() > std::numeric_limits<T>::max()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v.uint_value(), type));
  }
  out = static_cast<T>(v.uint_value());
  return {};
}

// Reads the fields the visitor names from an object, by key; absent keys keep the
// record's defaults.
template <class R, class Visit>
std::expected<void, std::string> read_object_fields(const JsonValue& object, R& record, Visit visit) {
  std::expected<void, std::string> status;
  visit(record, [&](std::string_view key, auto& field) {
    // After the first failure the remaining fields are skipped, so the reported error is the first
    // in visiting order.
    if (!status) return;
    if (const JsonValue* v = last_member(object, key)) {
      if (auto r = read_field(*v, field); !r) status = std::unexpected(fmt::format("{}: {}", key, r.error()));
    }
  });
  return status;
}

// Reads the fields in visiting order from an array's elements; missing trailing ones
// keep the record's defaults.
template <class R, class Visit>
std::expected<void, std::string> read_array_fields(const JsonValue& array, R& record, Visit visit) {
  std::expected<void, std::string> status;
  std::size_t index = 0;
  visit(record, [&](std::string_view key, auto& field) {
    // Positions follow visiting order: element 0 is "name", element 1 "device_kind", and so on.
    // Once the array runs out, the remaining fields keep their defaults.
    if (!status || index >= array.items().size()) return;
    if (auto r = read_field(array.items()[index], field); !r) status = std::unexpected(fmt::format("{}: {}", key, r.error()));
    ++index;
  });
  return status;
}

// Adapters that let the generic readers visit a profile (26 keys) or a legacy record (25 keys, no
// name).
constexpr auto kProfileVisit = [](McfProfileConfig& p, auto&& f) { visit_profile_fields(p, f); };
constexpr auto kLegacyVisit = [](LegacyDriverConfig& l, auto&& f) { visit_device_settings(l, f); };

void append_json_value(std::string& out, const std::string& text) { append_json_string(out, text); }
void append_json_value(std::string& out, bool b) { out += b ? "true" : "false"; }
template <class T>
  requires std::is_unsigned_v<T>
void append_json_value(std::string& out, T v) {
  // Every unsigned width is printed through the same 64-bit decimal formatting.
  fmt::format_to(std::back_inserter(out), "{}", static_cast<std::uint64_t>(v));
}

}  // namespace

bool is_current_gui_config_form(const JsonValue& root) {
  // Only the key's presence counts: "profiles": null still selects the current form and then fails
  // in read_gui_config.
  return root.is_object() && last_member(root, "profiles") != nullptr;
}

std::expected<McfProfileConfig, std::string> read_mcf_profile_config(const JsonValue& value) {
  McfProfileConfig profile;
  std::expected<void, std::string> status;
  if (value.is_object()) {
    status = read_object_fields(value, profile, kProfileVisit);
  } else if (value.is_array()) {
    // Only too many elements is an error. For example, 27 elements fail, while 3 fill name,
    // device_kind and device_port and leave the rest at their defaults.
    if (value.items().size() > kProfileFieldCount) {
      return std::unexpected(json_invalid_length(value.items().size(), "struct McfProfileConfig with 26 elements").text());
    }
    status = read_array_fields(value, profile, kProfileVisit);
  } else {
    return std::unexpected(json_invalid_type(value, "struct McfProfileConfig").text());
  }
  if (!status) return std::unexpected(status.error());
  return profile;
}

std::expected<GuiConfig, std::string> read_gui_config(const JsonValue& root) {
  if (!root.is_object()) return std::unexpected(json_invalid_type(root, "struct GuiConfig").text());
  const JsonValue* profiles = last_member(root, "profiles");
  if (profiles == nullptr) return std::unexpected(json_missing_field("profiles").text());
  GuiConfig config;
  // mcf_count is read before the type of profiles is checked, so a bad count is the error reported
  // when both are wrong.
  if (const JsonValue* count = last_member(root, "mcf_count")) {
    if (auto r = read_field(*count, config.mcf_count); !r) return std::unexpected("mcf_count: " + r.error());
  }
  if (!profiles->is_array()) return std::unexpected("profiles: " + json_invalid_type(*profiles, "a sequence").text());
  // The default profile is dropped, so "profiles": [] reads as an empty list; load_gui_config
  // later adds one default profile.
  config.profiles.clear();
  config.profiles.reserve(profiles->items().size());
  for (const JsonValue& item : profiles->items()) {
    auto profile = read_mcf_profile_config(item);
    // config.profiles.size() is the failing element's index, because only the elements before it
    // were pushed.
    if (!profile) return std::unexpected(fmt::format("profiles[{}]: {}", config.profiles.size(), profile.error()));
    config.profiles.push_back(std::move(*profile));
  }
  return config;
}

std::expected<LegacyDriverConfig, std::string> read_legacy_driver_config(const JsonValue& root) {
  if (!root.is_object()) return std::unexpected(json_invalid_type(root, "struct LegacyDriverConfig").text());
  LegacyDriverConfig legacy;
  if (auto r = read_object_fields(root, legacy, kLegacyVisit); !r) return std::unexpected(r.error());
  return legacy;
}

std::expected<GuiConfig, std::string> gui_config_from_json(const JsonValue& root) {
  // Any root without "profiles", an array or scalar included, goes to the legacy reader, which
  // rejects anything that is not an object.
  if (is_current_gui_config_form(root)) return read_gui_config(root);
  auto legacy = read_legacy_driver_config(root);
  if (!legacy) return std::unexpected(legacy.error());
  return gui_config_from_legacy(*legacy);
}

std::string gui_config_to_json(const GuiConfig& config) {
  // Built by hand so the key order and indentation are fixed: root keys at two spaces, profile
  // objects at four, profile keys at six.
  std::string out = "{\n  \"mcf_count\": ";
  append_json_value(out, config.mcf_count);
  out += ",\n  \"profiles\": [";
  bool first_profile = true;
  for (const McfProfileConfig& profile : config.profiles) {
    out += first_profile ? "\n    {" : ",\n    {";
    first_profile = false;
    bool first_field = true;
    visit_profile_fields(profile, [&](std::string_view key, const auto& field) {
      out += first_field ? "\n      " : ",\n      ";
      first_field = false;
      append_json_string(out, key);
      out += ": ";
      // Overload choice by field type: strings are escaped by append_json_string, booleans print
      // true or false, and integers print in decimal.
      append_json_value(out, field);
    });
    out += "\n    }";
  }
  // An empty list prints as "profiles": [] on one line; otherwise the closing bracket goes on its
  // own line.
  out += config.profiles.empty() ? "]" : "\n  ]";
  out += "\n}";
  return out;
}

}  // namespace eovanti
