/*
 * Checks the profile list in order and returns the text of the first failure; each per-profile
 * message is prefixed with the profile number. Each profile's timeout ranges, host, port, token,
 * CORS origins, serial port and journal path are checked. The sets of serial ports and journal
 * paths span the whole list, so a port or journal that two profiles share is caught at the second
 * one.
 */
#include "driver/startup/profile_validation.hpp"

#include <set>

#include <fmt/format.h>

#include "driver/common/unicode_text.hpp"
#include "driver/config/setting_parsers.hpp"

namespace eovanti {

std::optional<std::string> validate_profiles(const std::vector<DriverProfileConfig>& profiles, std::size_t capacity,
                                             const JournalPathResolver& resolve_journal) {
  // The count must lie in 1..capacity; with a capacity of 1, a list of two profiles stops here
  // before any per-profile check.
  if (profiles.empty() || profiles.size() > capacity) {
    return fmt::format("MCF_COUNT doit être compris entre 1 et la capacité compilée ({})", capacity);
  }
  std::set<std::string> ports;
  std::set<std::string> journals;
  for (const auto& p : profiles) {
    const auto n = p.profile_number;
    auto prefixed = [n](std::string_view text) { return fmt::format("MCF {} : {}", n, text); };
    if (auto dtr = parse_dtr_setting(p.device_dtr); !dtr) return prefixed(dtr.error());
    if (p.device_write_timeout_ms < 100 || p.device_write_timeout_ms > 30000) {
      return prefixed("DEVICE_WRITE_TIMEOUT_MS doit être compris entre 100 et 30000 ms");
    }
    if (p.device_auto_detect_timeout_ms < 500 || p.device_auto_detect_timeout_ms > 30000) {
      return prefixed("DEVICE_AUTO_DETECT_TIMEOUT_MS doit être compris entre 500 et 30000 ms");
    }
    const std::string_view host = trim_white_space(p.driver_host);
    if (host.empty()) return prefixed("DRIVER_HOST est obligatoire");
    if (p.driver_port == 0) return prefixed("DRIVER_PORT doit être supérieur à 0");
    // A non-loopback host needs a non-blank token, unless unauthenticated remote access is
    // switched on.
    if (!is_loopback_host(p.driver_host) && trim_white_space(p.http_api_token).empty() &&
        !p.allow_unauthenticated_remote) {
      return prefixed(fmt::format("DRIVER_API_TOKEN est obligatoire pour écouter sur '{}'. Pour une migration "
                                  "legacy temporaire, activez ALLOW_UNAUTHENTICATED_REMOTE=true",
                                  host));
    }
    // A token that no request can carry would answer 401 to every request.
    if (!is_api_token_text(p.http_api_token)) {
      return prefixed(fmt::format("DRIVER_API_TOKEN {}", kApiTokenCharactersText));
    }
    for (const auto& origin : p.cors_origins) {
      if (!origin.starts_with("http://") && !origin.starts_with("https://")) {
        return prefixed(
            fmt::format("origine CORS invalide '{}'; utilisez une origine http:// ou https:// complète", origin));
      }
    }
    if (!trim_white_space(p.device_port).empty()) {
      // Ports are compared after normalize_port_name, so two spellings that normalize alike
      // collide; a blank port is never recorded.
      if (!ports.insert(normalize_port_name(p.device_port)).second) {
        return prefixed(fmt::format("le port série '{}' est déjà utilisé par un autre profil", p.device_port));
      }
    }
    auto journal = resolve_journal(p.operation_journal_file);
    // A resolver error is returned as it is, without the profile prefix.
    if (!journal) return journal.error();
    // Journals are compared by their resolved path, so two configured spellings of the same file
    // still collide.
    if (!journals.insert(*journal).second) {
      return prefixed(fmt::format("le journal d'opérations '{}' est déjà utilisé par un autre profil", *journal));
    }
  }
  return std::nullopt;
}

}  // namespace eovanti
