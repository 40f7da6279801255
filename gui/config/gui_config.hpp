#pragma once
// The desktop application's configuration records, as config.json holds them: the root
// GuiConfig (active-profile count and the ordered profile list), one McfProfileConfig per
// MCF profile, and LegacyDriverConfig, the older single-device root form.
//
// Texts are kept exactly as entered (no trimming, no case change). Reading and writing
// the JSON form live in gui_config_json.hpp; loading in gui_config_loader.hpp; saving
// (with the driver's .env) in gui_config_save.hpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/config/profile_config.hpp"

namespace eovanti {

// The settings of one device and its driver that the profile record and the legacy root
// share: every profile key but "name". Defaults are those of a fresh installation.
// Holds secrets (http_api_token, api_key): never log or print a whole record.
struct McfDeviceSettings {
  std::string device_kind = "auto";
  std::string device_port;  // empty: the port is found by USB detection
  std::string device_vid = "03EB";
  std::string device_pid = "6119";
  std::uint32_t device_baud = 115200;
  std::uint8_t device_data_bits = 8;
  std::string device_parity = "none";
  std::uint8_t device_stop_bits = 1;
  std::string device_flow_control = "none";
  std::string device_dtr = "auto";
  std::uint64_t device_write_timeout_ms = 3000;
  std::uint64_t device_auto_detect_timeout_ms = 1500;
  std::string datamega_client_type_format = "text";
  std::string datamega_tax_map = "A:T,B:R,C:E";
  std::uint64_t datamega_response_timeout_ms = 5000;
  std::string operation_journal_file;  // empty: the driver's automatic journal path
  std::string driver_host = "127.0.0.1";
  std::uint16_t driver_port = 38917;
  std::string cors_origins;  // comma-separated Web origins
  std::string http_api_token;  // empty: no token
  bool allow_unauthenticated_remote = false;
  bool mcf_mock = false;  // simulated device; kept in config.json only
  std::string driver_mode = "local";  // kept in config.json only
  std::string wss_url;  // kept in config.json only
  std::string api_key;

  friend bool operator==(const McfDeviceSettings&, const McfDeviceSettings&) = default;
};

// "MCF {n}": the name of a default profile (n = 1) and of a profile whose name is blank
// (its 1-based position).
std::string default_profile_name(std::size_t number);

// One MCF profile: its display name, then the 25 shared settings. config.json writes the
// 26 keys in this order: "name", then the McfDeviceSettings keys in declaration order.
struct McfProfileConfig : McfDeviceSettings {
  std::string name = default_profile_name(1);

  friend bool operator==(const McfProfileConfig&, const McfProfileConfig&) = default;
};

// The older root form of config.json: one device, no name, no profile list, no count.
struct LegacyDriverConfig : McfDeviceSettings {
  friend bool operator==(const LegacyDriverConfig&, const LegacyDriverConfig&) = default;
};

// The root of config.json. The first mcf_count profiles are the active ones.
struct GuiConfig {
  std::uint64_t mcf_count = 1;
  std::vector<McfProfileConfig> profiles{McfProfileConfig{}};
  // The compiled capacity: never read from nor written to the file; the loader sets it,
  // the save refuses any other value.
  std::uint64_t capacity = kCompiledProfileCapacity;

  friend bool operator==(const GuiConfig&, const GuiConfig&) = default;
};

// The default GuiConfig with its single profile taking the legacy record's 25 settings
// (the name stays "MCF 1", mcf_count stays 1).
GuiConfig gui_config_from_legacy(const LegacyDriverConfig& legacy);

// The number of active profiles the window shows: the smallest of the profile count,
// mcf_count and capacity.
std::size_t active_profile_count(const GuiConfig& config);

}  // namespace eovanti
