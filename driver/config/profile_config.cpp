/*
 * Turns environment variables into per-profile driver settings. Each setting is read through
 * profile_env_var, so the first profile also accepts the bare variable name while later ones need
 * the MCF{n}_ prefix. Numbers go through parse_setting_number and fall back to a default when
 * absent, malformed or above the target type's range. load_env_config first merges both .env files
 * into the given environment, then reads MCF_COUNT and builds one record per profile.
 * driver_profile_configs runs that once on the process environment and keeps the result for the
 * life of the process.
 */
#include "driver/config/profile_config.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "driver/common/unicode_text.hpp"

namespace eovanti {
namespace {

// Used only when DATAMEGA_TAX_MAP is unset; a set but empty value gives an empty map.
constexpr std::string_view kDefaultTaxMap = "A:T,B:R,C:E";
// The first profile listens here; profile n gets this port plus n - 1 unless DRIVER_PORT says
// otherwise.
constexpr uint16_t kFirstDriverPort = 38917;

// Only the exact texts "1" and "true" count, so "TRUE", "yes" or " 1" are false.
bool is_true_flag(const std::optional<std::string>& value) {
  return value && (*value == "1" || *value == "true");
}

// Items are trimmed and empty ones dropped, so "a, ,b," gives two origins.
std::vector<std::string> split_cors_origins(std::string_view text) {
  std::vector<std::string> origins;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        trim_white_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!item.empty()) origins.emplace_back(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return origins;
}

// An unset, malformed or out-of-range value yields fallback; the caller's max bounds the result to
// its target type.
uint64_t profile_env_number(const Environment& env, std::size_t index, const std::string& key, uint64_t fallback,
                            uint64_t max) {
  const std::optional<std::string> text = profile_env_var(env, index, key);
  if (!text) return fallback;
  return parse_setting_number(*text, max).value_or(fallback);
}

}  // namespace

std::optional<uint64_t> parse_setting_number(std::string_view text, uint64_t max) {
  // One leading '+' is allowed, but a sign alone or "-1" is rejected.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Rejects before multiplying so nothing wraps: with max 255 and value 25, digit 6 fails since
    // (255-6)/10 = 24, while digit 5 passes since (255-5)/10 = 25, giving 255.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> profile_env_var(const Environment& env, std::size_t index, const std::string& key) {
  // For index 0 and key NAME this tries MCF1_NAME, then NAME; for index 1 only MCF2_NAME.
  if (auto value = env.get(fmt::format("MCF{}_{}", index + 1, key))) return value;
  if (index == 0) return env.get(key);
  return std::nullopt;
}

uint8_t profile_env_u8(const Environment& env, std::size_t index, const std::string& key, uint8_t fallback) {
  return static_cast<uint8_t>(profile_env_number(env, index, key, fallback, std::numeric_limits<uint8_t>::max()));
}

uint64_t profile_env_u64(const Environment& env, std::size_t index, const std::string& key, uint64_t fallback) {
  return profile_env_number(env, index, key, fallback, std::numeric_limits<uint64_t>::max());
}

std::optional<TaxMapEntry> next_tax_map_entry(TaxMapItems& items) {
  while (!items.done) {
    // Each pass consumes exactly one comma-separated item and loops past rejected ones, so a call
    // returns at most one entry.
    const std::size_t comma = items.rest.find(',');
    std::string_view item = items.rest;
    if (comma == std::string_view::npos) {
      items.done = true;
      items.rest = {};
    } else {
      item = items.rest.substr(0, comma);
      items.rest.remove_prefix(comma + 1);
    }
    // The first ':' or '=' splits group from code, so "a = t" yields group "A" and code 'T'.
    const std::size_t sep = item.find_first_of(":=");
    if (sep == std::string_view::npos) continue;
    std::string group = ascii_upper(trim_white_space(item.substr(0, sep)));
    const std::string code = ascii_upper(trim_white_space(item.substr(sep + 1)));
    // Items without a group or with a code other than E, R or T are skipped silently.
    if (group.empty() || (code != "E" && code != "R" && code != "T")) continue;
    return TaxMapEntry{std::move(group), code.front()};
  }
  return std::nullopt;
}

std::vector<TaxMapEntry> parse_tax_map(std::string_view text) {
  std::vector<TaxMapEntry> entries;
  TaxMapItems items(text);
  while (auto entry = next_tax_map_entry(items)) entries.push_back(std::move(*entry));
  return entries;
}

std::string default_journal_file(const Environment& env, std::size_t index) {
  const std::string file_name = index == 0 ? std::string("operations.json") : fmt::format("operations-{}.json", index + 1);
  if (const std::optional<std::string> app_dir = driver_app_dir(env)) {
    return (std::filesystem::path(*app_dir) / file_name).string();
  }
  return "./" + file_name;
}

DriverProfileConfig profile_config_from_env(const Environment& env, std::size_t index) {
  DriverProfileConfig config;
  const auto var = [&](const char* key) { return profile_env_var(env, index, key); };

  config.profile_number = static_cast<uint64_t>(index) + 1;
  config.name = var("NAME").value_or(fmt::format("MCF {}", config.profile_number));

  const DeviceKindInfo* kind = nullptr;
  if (const auto text = var("DEVICE_KIND")) kind = parse_device_kind(*text);
  config.device_kind = kind != nullptr ? kind->kind : DeviceKind::Auto;

  config.device_port = var("DEVICE_PORT").value_or("");
  // A port of blanks names no port: the device is found by its USB ids, and everything
  // that shows the port (start lines, /health, /ports, PORTS) says so.
  if (trim_white_space(config.device_port).empty()) config.device_port.clear();
  if (const auto vid = var("DEVICE_VID")) config.device_vid = unicode_upper(*vid);
  if (const auto pid = var("DEVICE_PID")) config.device_pid = unicode_upper(*pid);
  config.device_baud = static_cast<uint32_t>(
      profile_env_number(env, index, "DEVICE_BAUD", 115200, std::numeric_limits<uint32_t>::max()));

  config.device_data_bits = profile_env_u8(env, index, "DEVICE_DATA_BITS", 8);
  // Values outside 5..8 fall back to 8, as do unparsed text and numbers above 255 through the
  // fallback.
  if (config.device_data_bits < 5 || config.device_data_bits > 8) config.device_data_bits = 8;
  if (const auto parity = var("DEVICE_PARITY")) config.device_parity = ascii_lower(*parity);
  config.device_stop_bits = profile_env_u8(env, index, "DEVICE_STOP_BITS", 1);
  // Only 1 or 2 stop bits are kept; 0 or any larger value becomes 1.
  if (config.device_stop_bits < 1 || config.device_stop_bits > 2) config.device_stop_bits = 1;
  if (const auto flow = var("DEVICE_FLOW_CONTROL")) config.device_flow_control = ascii_lower(*flow);
  config.device_dtr = var("DEVICE_DTR").value_or("auto");

  config.device_write_timeout_ms = profile_env_u64(env, index, "DEVICE_WRITE_TIMEOUT_MS", 3000);
  // A zero timeout is raised to 1 ms.
  config.device_auto_detect_timeout_ms =
      std::max<uint64_t>(profile_env_u64(env, index, "DEVICE_AUTO_DETECT_TIMEOUT_MS", 1500), 1);

  config.datamega_client_type_format = ClientTypeFormat::Text;
  if (const auto format = var("DATAMEGA_CLIENT_TYPE_FORMAT")) {
    const std::string word = ascii_lower(trim_white_space(*format));
    // Any other word leaves the Text format.
    if (word == "code" || word == "number" || word == "numeric") {
      config.datamega_client_type_format = ClientTypeFormat::Numeric;
    }
  }
  const auto tax_map = var("DATAMEGA_TAX_MAP");
  config.datamega_tax_map = parse_tax_map(tax_map ? std::string_view(*tax_map) : kDefaultTaxMap);
  config.datamega_response_timeout_ms =
      std::max<uint64_t>(profile_env_u64(env, index, "DATAMEGA_RESPONSE_TIMEOUT_MS", 5000), 1);

  config.operation_journal_file = var("OPERATION_JOURNAL_FILE").value_or(default_journal_file(env, index));
  config.driver_host = var("DRIVER_HOST").value_or("127.0.0.1");
  // Index 0 gives 38917 and index 1 gives 38918; the sum is computed in int and cut back to 16
  // bits.
  const auto default_port = static_cast<uint16_t>(kFirstDriverPort + static_cast<uint16_t>(index));
  config.driver_port = static_cast<uint16_t>(
      profile_env_number(env, index, "DRIVER_PORT", default_port, std::numeric_limits<uint16_t>::max()));
  if (const auto origins = var("DRIVER_CORS_ORIGINS")) config.cors_origins = split_cors_origins(*origins);
  config.http_api_token = var("DRIVER_API_TOKEN").value_or("");
  config.allow_unauthenticated_remote = is_true_flag(var("ALLOW_UNAUTHENTICATED_REMOTE"));
  config.wss_url = var("DRIVER_WSS_URL").value_or("");
  config.api_key = var("DRIVER_API_KEY").value_or("");
  config.mcf_mock = is_true_flag(var("MCF_MOCK"));

  const DeviceKindInfo* mock_kind = nullptr;
  if (const auto text = var("MCF_MOCK_DEVICE_KIND")) mock_kind = parse_device_kind(*text);
  // Only a kind that parses to Datamega selects it; unset, unknown or any other kind gives
  // Korvane.
  config.mcf_mock_device_kind =
      mock_kind != nullptr && mock_kind->kind == DeviceKind::Datamega ? DeviceKind::Datamega : DeviceKind::Korvane;
  return config;
}

std::vector<DriverProfileConfig> load_env_config(Environment& env) {
  // The files fill a layer over the environment, which then joins it in one step.
  LayeredEnvironment with_files(env);
  // Runs before any profile is read, and write_back then sets the file values in env itself, so
  // the reads below see them.
  fill_env_from_env_files(with_files);
  with_files.write_back();

  uint64_t count = 1;
  if (const auto text = env.get("MCF_COUNT")) {
    // An unparsable MCF_COUNT counts as 1, while "0" yields an empty list.
    count = parse_setting_number(*text, std::numeric_limits<uint64_t>::max()).value_or(1);
  }
  // Any count other than the capacity is refused at start-up; building one record past
  // the capacity keeps the list length different from it without allocating for a
  // count that can be as large as 2^64 - 1.
  const std::size_t built = static_cast<std::size_t>(std::min<uint64_t>(count, kCompiledProfileCapacity + 1));
  std::vector<DriverProfileConfig> profiles;
  profiles.reserve(built);
  for (std::size_t index = 0; index < built; ++index) profiles.push_back(profile_config_from_env(env, index));
  return profiles;
}

namespace {

std::vector<DriverProfileConfig>& stored_profile_configs() {
  static std::vector<DriverProfileConfig> profiles;
  return profiles;
}

void load_env_config_once() { stored_profile_configs() = load_env_config(process_environment()); }

}  // namespace

const std::vector<DriverProfileConfig>& driver_profile_configs() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait for one load; later calls return the stored list
  // without reading the environment again, so changes made after the first call are not seen.
  std::call_once(once, load_env_config_once);
  return stored_profile_configs();
}

}  // namespace eovanti
