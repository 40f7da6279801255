/*
 * Decides which serial control lines opening a port drives, and how a failure to set one is
 * reported. line_control_policy keeps DTR as configured and leaves RTS alone. The exception is a
 * Datamega line with neither hardware nor software flow control: there both lines are driven to
 * one level. apply_line_control turns a failure to set a line into an error only when DTR was set
 * explicitly.
 */
#include "driver/transport/line_control.hpp"

#include <string>

#include "driver/common/unicode_text.hpp"
#include "driver/logging/log.hpp"

namespace eovanti {

bool is_datamega_line(const DriverProfileConfig& config) {
  if (config.device_kind == DeviceKind::Datamega) return true;
  if (config.device_kind != DeviceKind::Auto) return false;
  const auto vid = parse_hex_u16(config.device_vid);
  const auto pid = parse_hex_u16(config.device_pid);
  // Under Auto, the line counts as Datamega only for this vendor and product pair.
  return vid == 0x05C6 && pid == 0x9018;
}

Result<LineControl> line_control_policy(const DriverProfileConfig& config) {
  const bool datamega = is_datamega_line(config);
  const auto dtr = parse_dtr_setting(config.device_dtr);
  if (!dtr) return fail(DriverError::validation(std::string(kDtrSettingError)));
  // The flow setting is trimmed and lowercased before comparison, so " Hardware " matches.
  const std::string flow = ascii_lower(trim_white_space(config.device_flow_control));
  const LineLevel dtr_level = *dtr == DtrSetting::On    ? LineLevel::On
                              : *dtr == DtrSetting::Off ? LineLevel::Off
                                                        : LineLevel::Leave;
  if (flow == "hardware" || flow == "software" || !datamega) return LineControl{dtr_level, LineLevel::Leave};
  // A Datamega line without flow control needs both lines driven; auto means high.
  const LineLevel both = *dtr == DtrSetting::Off ? LineLevel::Off : LineLevel::On;
  return LineControl{both, both};
}

Status apply_line_control(bool explicit_setting, std::string_view port, std::string_view line, bool level,
                          const SerialIo<void>& outcome) {
  if (outcome) return {};
  const std::string_view level_text = level ? "true" : "false";
  if (explicit_setting) {
    return fail(DriverError::device_not_connected(
        fmt::format("Configuration {}={} sur {} : {}", line, level_text, port, outcome.error().text)));
  }
  // With an automatic setting the failure is only logged, and success is returned so that opening
  // continues.
  log_debug(log_target::transport, "[MCF] {}={} non appliqué sur {} : {}", line, level_text, port,
            outcome.error().text);
  return {};
}

}  // namespace eovanti
