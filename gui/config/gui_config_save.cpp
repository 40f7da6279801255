#include "gui/config/gui_config_save.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "driver/common/unicode_text.hpp"
#include "driver/config/env_files.hpp"
#include "driver/config/profile_config.hpp"
#include "driver/config/setting_parsers.hpp"
#include "driver/operations/journal_path.hpp"
#include "gui/config/app_dirs.hpp"
#include "gui/config/atomic_file.hpp"
#include "gui/config/gui_config_json.hpp"
#include "gui/config/gui_config_loader.hpp"
#include "gui/config/http_hosts.hpp"

namespace eovanti {
namespace {

using Status = std::expected<void, std::string>;

constexpr std::uint64_t kWriteTimeoutMinMs = 100;
constexpr std::uint64_t kWriteTimeoutMaxMs = 30000;
constexpr std::uint64_t kAutoDetectTimeoutMinMs = 500;
constexpr std::uint64_t kAutoDetectTimeoutMaxMs = 30000;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Every text that goes into .env, under its config.json key: first the free-text fields,
// then the settings that are written as they stand. A line break in any of them would
// end the line and start another setting.
std::vector<std::pair<std::string_view, const std::string*>> env_texts(const McfProfileConfig& p) {
  return {
      {"name", &p.name},
      {"device_port", &p.device_port},
      {"operation_journal_file", &p.operation_journal_file},
      {"driver_host", &p.driver_host},
      {"cors_origins", &p.cors_origins},
      {"http_api_token", &p.http_api_token},
      {"api_key", &p.api_key},
      {"device_kind", &p.device_kind},
      {"device_vid", &p.device_vid},
      {"device_pid", &p.device_pid},
      {"device_parity", &p.device_parity},
      {"device_flow_control", &p.device_flow_control},
      {"device_dtr", &p.device_dtr},
      {"datamega_client_type_format", &p.datamega_client_type_format},
      {"datamega_tax_map", &p.datamega_tax_map},
  };
}

// One line of a profile in .env: the driver's key, the value as stored (integers in
// decimal, booleans as true or false), and for a text its config.json key.
struct EnvEntry {
  std::string_view key;
  std::string value;
  std::string_view field;  // empty for numbers and booleans
  bool quoted = false;     // the journal path always stands between quotes
};

// The lines of one profile, in the driver's key order; optional keys only when set.
std::vector<EnvEntry> profile_env_entries(const McfProfileConfig& p) {
  std::vector<EnvEntry> entries;
  const auto text = [&](std::string_view key, std::string_view field, const std::string& value) {
    entries.push_back({key, value, field});
  };
  const auto number = [&](std::string_view key, auto value) { entries.push_back({key, fmt::format("{}", value), {}}); };
  text("NAME", "name", p.name);
  if (!p.device_port.empty()) text("DEVICE_PORT", "device_port", p.device_port);
  text("DEVICE_KIND", "device_kind", p.device_kind);
  text("DEVICE_VID", "device_vid", p.device_vid);
  text("DEVICE_PID", "device_pid", p.device_pid);
  number("DEVICE_BAUD", p.device_baud);
  number("DEVICE_DATA_BITS", static_cast<unsigned>(p.device_data_bits));
  text("DEVICE_PARITY", "device_parity", p.device_parity);
  number("DEVICE_STOP_BITS", static_cast<unsigned>(p.device_stop_bits));
  text("DEVICE_FLOW_CONTROL", "device_flow_control", p.device_flow_control);
  number("DEVICE_AUTO_DETECT_TIMEOUT_MS", p.device_auto_detect_timeout_ms);
  text("DEVICE_DTR", "device_dtr", p.device_dtr);
  number("DEVICE_WRITE_TIMEOUT_MS", p.device_write_timeout_ms);
  text("DATAMEGA_CLIENT_TYPE_FORMAT", "datamega_client_type_format", p.datamega_client_type_format);
  text("DATAMEGA_TAX_MAP", "datamega_tax_map", p.datamega_tax_map);
  number("DATAMEGA_RESPONSE_TIMEOUT_MS", p.datamega_response_timeout_ms);
  if (!p.operation_journal_file.empty()) {
    entries.push_back({"OPERATION_JOURNAL_FILE", p.operation_journal_file, "operation_journal_file", true});
  }
  text("DRIVER_HOST", "driver_host", p.driver_host);
  number("DRIVER_PORT", p.driver_port);
  if (!trim_white_space(p.cors_origins).empty()) text("DRIVER_CORS_ORIGINS", "cors_origins", p.cors_origins);
  if (!trim_white_space(p.http_api_token).empty()) text("DRIVER_API_TOKEN", "http_api_token", p.http_api_token);
  number("ALLOW_UNAUTHENTICATED_REMOTE", p.allow_unauthenticated_remote);
  if (!p.api_key.empty()) text("DRIVER_API_KEY", "api_key", p.api_key);
  return entries;
}

// Every text written to .env must come back from both of the driver's readers as it was
// typed, or the driver would run with other settings than the window shows.
Status check_env_values(const McfProfileConfig& p, std::size_t n) {
  for (const EnvEntry& entry : profile_env_entries(p)) {
    if (entry.field.empty()) continue;
    if (entry.value.find('\0') != std::string::npos) {
      return fail(fmt::format("MCF {} : {} ne peut pas contenir de caractère nul", n, entry.field));
    }
    if (!is_valid_utf8(entry.value)) {
      return fail(fmt::format("MCF {} : {} n'est pas un texte UTF-8 valide", n, entry.field));
    }
    if (!env_file_value(entry.value, entry.quoted)) {
      return fail(fmt::format("MCF {} : {} ne peut pas être relu tel quel par le driver (guillemet suivi de « # »)", n,
                              entry.field));
    }
  }
  return {};
}

bool valid_cors_origins(std::string_view origins) {
  while (true) {
    const std::size_t comma = origins.find(',');
    const std::string_view piece = trim_white_space(origins.substr(0, comma));
    if (!piece.empty() && !piece.starts_with("http://") && !piece.starts_with("https://")) return false;
    if (comma == std::string_view::npos) return true;
    origins.remove_prefix(comma + 1);
  }
}

// What the checks remember of the active profiles already seen.
struct SeenProfiles {
  std::set<std::string> ports;
  std::vector<std::pair<std::string, std::uint16_t>> addresses;  // host as entered, port
  std::set<std::string> journals;
};

Status validate_profile(const GuiConfig& config, std::size_t index, SeenProfiles& seen) {
  const McfProfileConfig& p = config.profiles[index];
  const std::size_t n = index + 1;

  if (auto dtr = parse_dtr_setting(p.device_dtr); !dtr) return fail(profile_message(index, dtr.error()));
  if (p.device_write_timeout_ms < kWriteTimeoutMinMs || p.device_write_timeout_ms > kWriteTimeoutMaxMs) {
    return fail(profile_message(index, "DEVICE_WRITE_TIMEOUT_MS doit être compris entre 100 et 30000 ms"));
  }
  if (p.device_auto_detect_timeout_ms < kAutoDetectTimeoutMinMs ||
      p.device_auto_detect_timeout_ms > kAutoDetectTimeoutMaxMs) {
    return fail(profile_message(index, "DEVICE_AUTO_DETECT_TIMEOUT_MS doit être compris entre 500 et 30000 ms"));
  }
  if (ascii_lower(trim_white_space(p.device_kind)) != "auto" && parse_device_kind(p.device_kind) == nullptr) {
    return fail(fmt::format("MCF {} : appareil '{}' inconnu (utilisez auto ou un module du catalogue)", n, p.device_kind));
  }

  const std::string_view port = trim_white_space(p.device_port);
  if (config.mcf_count != 1 && !p.mcf_mock && port.empty()) {
    return fail(fmt::format("MCF {} : renseignez un port série distinct en mode multi-MCF", n));
  }
  if (!port.empty()) {
    if (!seen.ports.insert(normalize_port_name(p.device_port)).second) {
      return fail(fmt::format("MCF {} : ce port série est déjà utilisé par un autre profil", n));
    }
  }

  for (const auto& [host, other_port] : seen.addresses) {
    if (other_port == p.driver_port && hosts_conflict(host, p.driver_host)) {
      const std::string address = fmt::format("{}:{}", ascii_lower(trim_white_space(p.driver_host)), p.driver_port);
      return fail(fmt::format("MCF {} : l'adresse HTTP {} est déjà utilisée", n, address));
    }
  }
  seen.addresses.emplace_back(p.driver_host, p.driver_port);

  if (p.driver_port == 0 || trim_white_space(p.driver_host).empty()) {
    return fail(fmt::format("MCF {} : adresse et port HTTP obligatoires", n));
  }
  if (!is_loopback_host(p.driver_host) && trim_white_space(p.http_api_token).empty() &&
      !p.allow_unauthenticated_remote) {
    return fail(fmt::format("MCF {} : un jeton HTTP est obligatoire hors localhost", n));
  }
  if (!valid_cors_origins(p.cors_origins)) return fail(fmt::format("MCF {} : origine CORS invalide", n));

  for (const auto& [key, text] : env_texts(p)) {
    if (has_line_break(*text)) return fail(fmt::format("MCF {} : {} ne peut pas contenir de retour à la ligne", n, key));
  }
  if (auto r = check_env_values(p, n); !r) return r;
  // The driver refuses to start with a token that no request can carry.
  if (!is_api_token_text(p.http_api_token)) {
    return fail(fmt::format("MCF {} : le jeton HTTP {}", n, kApiTokenCharactersText));
  }
  // The driver listens on this host as written, and the window polls it: a host that is
  // not a plain name or address would give the poll's request (and its token) a path,
  // a user or a port of its own.
  if (!is_host_name_or_address(p.driver_host)) {
    return fail(fmt::format("MCF {} : adresse HTTP invalide (nom d'hôte ou adresse IP attendu)", n));
  }

  const std::string_view journal = trim_white_space(p.operation_journal_file);
  if (!journal.empty()) {
    auto resolved = resolve_journal_path(journal);
    if (!resolved) return fail(std::move(resolved.error()));
    if (!seen.journals.insert(std::move(*resolved)).second) {
      return fail(fmt::format("MCF {} : ce journal d'opérations est déjà utilisé", n));
    }
  }
  return {};
}

// The window reads back no config.json past the loader's limit: it would set the file
// aside at its next start and show the defaults, while .env kept the saved settings. So
// the save refuses what it could not read back. (.env holds the first profile twice, far
// below the driver's own limit whenever config.json fits.)
Status check_config_size(const GuiConfig& config, const std::string& json) {
  if (json.size() <= kMaxGuiConfigBytes) return {};
  std::string text = fmt::format(
      "Configuration trop grande : config.json ferait {} octets, plus que les {} octets que la fenêtre peut relire. "
      "Raccourcissez les textes des profils",
      json.size(), kMaxGuiConfigBytes);
  const std::size_t active = std::min<std::uint64_t>(config.mcf_count, config.profiles.size());
  if (config.profiles.size() > active) {
    text += fmt::format(" ou retirez de {} les {} profils inactifs", (app_dirs() / "config.json").string(),
                        config.profiles.size() - active);
  }
  return fail(text + ".");
}

}  // namespace

std::string profile_message(std::size_t index, std::string_view message) {
  return fmt::format("MCF {} : {}", index + 1, message);
}

std::expected<void, std::string> validate_gui_config(const GuiConfig& config) {
  if (config.capacity != kCompiledProfileCapacity) {
    return fail(fmt::format("La capacité MCF est fixée à {} dans cette édition", kCompiledProfileCapacity));
  }
  if (config.mcf_count != kCompiledProfileCapacity) {
    return fail(fmt::format("Nombre d'appareils actifs invalide : {}. La capacité maximale de cette édition est {}.",
                            config.mcf_count, kCompiledProfileCapacity));
  }
  if (config.profiles.empty()) {
    return fail(fmt::format("La configuration doit contenir {} profils MCF", kCompiledProfileCapacity));
  }
  SeenProfiles seen;
  const std::size_t active = std::min<std::uint64_t>(config.mcf_count, config.profiles.size());
  for (std::size_t i = 0; i < active; ++i) {
    if (auto r = validate_profile(config, i, seen); !r) return r;
  }
  return {};
}

void write_profile_env(std::vector<std::string>& lines, std::string_view prefix, const McfProfileConfig& p) {
  for (const EnvEntry& entry : profile_env_entries(p)) {
    const std::string value = env_file_value(entry.value, entry.quoted).value_or(entry.value);
    lines.push_back(fmt::format("{}{}={}", prefix, entry.key, value));
  }
}

std::string gui_env_text(const GuiConfig& config) {
  std::vector<std::string> lines{fmt::format("MCF_COUNT={}", config.mcf_count)};
  write_profile_env(lines, "MCF1_", config.profiles.front());
  write_profile_env(lines, "", config.profiles.front());
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += '\n';
  }
  return text;
}

std::expected<void, std::string> save_gui_config(const GuiConfig& config) {
  if (auto r = validate_gui_config(config); !r) return r;
  const std::string json = gui_config_to_json(config);
  if (auto r = check_config_size(config, json); !r) return r;
  const std::string env = gui_env_text(config);
  const std::filesystem::path dir = app_dirs();
  if (auto r = write_file_atomically(dir / ".env", env); !r) return r;
  return write_file_atomically(dir / "config.json", json);
}

}  // namespace eovanti
