/*
 * Decides whether a driver that the poll has identified runs the configuration saved for its
 * profile. When it does not, it writes a message that puts the saved values beside those the
 * driver reported. Reported values that may be absent are written by optional_value_text as None
 * or Some(...), in the same form for numbers and for quoted text.
 */
#include "gui/status/applied_config.hpp"

#include <fmt/format.h>

#include "driver/config/setting_parsers.hpp"
#include "driver/json/json_error.hpp"

namespace eovanti {

namespace {

// The DTR text read as a setting; none when it reads to no setting or is absent.
std::optional<DtrSetting> dtr_setting(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto setting = parse_dtr_setting(*text);
  // A text that parse_dtr_setting rejects gives none, so two unreadable DTR texts compare equal,
  // and so do an absent text and an unreadable one.
  if (!setting) return std::nullopt;
  return *setting;
}

}  // namespace

std::string optional_value_text(const std::optional<std::uint64_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string optional_value_text(const std::optional<std::uint32_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string optional_value_text(const std::optional<std::string>& value) {
  return value ? "Some(" + json_debug_quote(*value) + ")" : std::string("None");
}

void compare_applied_config(ProfileStatus& status, const ProbeTarget& target) {
  if (!status.backend_ok) return;
  // Every field must match. Ports compare by their normalize_port_name key, and DTR by parsed
  // setting, so two texts naming one setting match. A reported number that is absent never equals
  // a saved one.
  const bool applied = status.mcf_id == target.profile_number &&
                       normalize_port_name(status.port) == normalize_port_name(target.device_port) &&
                       status.baud == target.device_baud &&
                       dtr_setting(status.dtr) == dtr_setting(std::optional<std::string>(target.device_dtr)) &&
                       status.write_timeout_ms == target.device_write_timeout_ms;
  if (applied) return;
  status.mismatch = true;
  status.message = fmt::format(
      "Configuration non appliquée ou mauvais backend : MCF {} attendu sur {} à {} bauds, DTR={}, écriture={} ms ; "
      "API MCF {} sur {} à {} bauds, DTR={}, écriture={} ms. Redémarrage explicite du service requis après "
      "vérification.",
      target.profile_number, target.device_port, target.device_baud, target.device_dtr,
      target.device_write_timeout_ms, optional_value_text(status.mcf_id), status.port,
      optional_value_text(status.baud), optional_value_text(status.dtr), optional_value_text(status.write_timeout_ms));
}

}  // namespace eovanti
