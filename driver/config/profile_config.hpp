#pragma once
// The settings of one MCF profile as the driver reads them from the environment and
// the two .env files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/config/env_files.hpp"
#include "driver/config/environment.hpp"
#include "driver/config/setting_parsers.hpp"

namespace eovanti {

// The number of MCF profiles this edition runs. The loader builds at most one record
// more than this, whatever MCF_COUNT says, so that start-up still sees (and refuses) a
// count above the capacity without the list growing with the count.
inline constexpr std::size_t kCompiledProfileCapacity = 1;

enum class ClientTypeFormat { Text, Numeric };

struct TaxMapEntry {
  std::string group;
  char code;  // 'E', 'R' or 'T'
  friend bool operator==(const TaxMapEntry&, const TaxMapEntry&) = default;
};

// Holds secrets (http_api_token, api_key): never log or print a whole record.
struct DriverProfileConfig {
  uint64_t profile_number = 1;
  std::string name;
  DeviceKind device_kind = DeviceKind::Auto;
  std::string device_port;  // as configured; empty (automatic detection) when blank
  std::string device_vid = "03EB";
  std::string device_pid = "6119";
  uint32_t device_baud = 115200;
  uint8_t device_data_bits = 8;
  std::string device_parity = "none";
  uint8_t device_stop_bits = 1;
  std::string device_flow_control = "none";
  std::string device_dtr = "auto";
  uint64_t device_write_timeout_ms = 3000;
  uint64_t device_auto_detect_timeout_ms = 1500;
  ClientTypeFormat datamega_client_type_format = ClientTypeFormat::Text;
  std::vector<TaxMapEntry> datamega_tax_map;
  uint64_t datamega_response_timeout_ms = 5000;
  std::string operation_journal_file;
  std::string driver_host = "127.0.0.1";
  uint16_t driver_port = 38917;
  std::vector<std::string> cors_origins;
  std::string http_api_token;
  bool allow_unauthenticated_remote = false;
  std::string wss_url;
  std::string api_key;
  bool mcf_mock = false;
  DeviceKind mcf_mock_device_kind = DeviceKind::Korvane;
};

// Fills the environment from the working-directory .env (nearest ancestor) and the
// application-directory .env, then builds the profile list: min(MCF_COUNT,
// kCompiledProfileCapacity + 1) records, MCF_COUNT defaulting to 1.
std::vector<DriverProfileConfig> load_env_config(Environment& env);

// The record of the profile at `index` (0-based) from the environment as it stands.
DriverProfileConfig profile_config_from_env(const Environment& env, std::size_t index);

// The process-wide list, loaded once from the real environment on first use.
const std::vector<DriverProfileConfig>& driver_profile_configs();

// "MCF{index+1}_{key}", else the bare key for the first profile only.
std::optional<std::string> profile_env_var(const Environment& env, std::size_t index, const std::string& key);
uint8_t profile_env_u8(const Environment& env, std::size_t index, const std::string& key, uint8_t fallback);
uint64_t profile_env_u64(const Environment& env, std::size_t index, const std::string& key, uint64_t fallback);

// The number rule: optional leading '+', then decimal digits only, at most `max`.
std::optional<uint64_t> parse_setting_number(std::string_view text, uint64_t max);

// The comma-separated items of a tax map text not yet visited.
struct TaxMapItems {
  explicit TaxMapItems(std::string_view text) : rest(text) {}
  std::string_view rest;
  bool done = false;
};

// One step over the items: the next accepted (group, code) pair, or nullopt once the
// items are exhausted.
std::optional<TaxMapEntry> next_tax_map_entry(TaxMapItems& items);

// Every accepted pair of a tax map text, in order, duplicates kept.
std::vector<TaxMapEntry> parse_tax_map(std::string_view text);

// "operations.json" for the first profile, "operations-{n}.json" for the others, under
// the application directory, or under "." without HOME.
std::string default_journal_file(const Environment& env, std::size_t index);

}  // namespace eovanti
