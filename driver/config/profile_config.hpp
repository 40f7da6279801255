#pragma once
// The settings of one MCF profile as the driver reads them from the environment and
// the two .env files.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/config/setting_parsers.hpp"

namespace eovanti {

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
  std::string device_port;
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

// The process environment as the loader sees it. Tests give their own; the driver uses
// the real one.
class Environment {
 public:
  virtual ~Environment() = default;
  // The value as text; nullopt when unset (or not valid text).
  virtual std::optional<std::string> get(const std::string& key) const = 0;
  virtual void set(const std::string& key, const std::string& value) = 0;
  virtual std::optional<std::string> current_dir() const = 0;
};

// The real process environment and working directory.
Environment& process_environment();

// An in-memory environment for tests.
class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::vector<std::pair<std::string, std::string>> vars,
                          std::optional<std::string> cwd = std::nullopt);
  std::optional<std::string> get(const std::string& key) const override;
  void set(const std::string& key, const std::string& value) override;
  std::optional<std::string> current_dir() const override { return cwd_; }
  void set_current_dir(std::optional<std::string> cwd) { cwd_ = std::move(cwd); }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
  std::optional<std::string> cwd_;
};

// Fills the environment from the working-directory .env (nearest ancestor) and the
// application-directory .env, then builds the profile list.
std::vector<DriverProfileConfig> load_env_config(Environment& env);

// The process-wide list, loaded once from the real environment on first use.
const std::vector<DriverProfileConfig>& driver_profile_configs();

std::optional<std::string> profile_env_var(const Environment& env, std::size_t index, const std::string& key);

// The application directory ("{HOME}/Library/Application Support/com.korvane.mcf-driver")
// of the driver, or nullopt without HOME.
std::optional<std::string> driver_app_dir(const Environment& env);

// The number rule: optional leading '+', then decimal digits only, within the width.
std::optional<uint64_t> parse_setting_number(std::string_view text, uint64_t max);

std::vector<TaxMapEntry> parse_tax_map(std::string_view text);

}  // namespace eovanti
