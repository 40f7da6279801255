/*
 * Turns a profile's configuration into an open, configured serial link. It picks the port (the
 * configured path, or detection by USB ids over a listing), derives the line settings, and opens
 * the port with retries on refused access. It then sets RTS and DTR as the line-control policy
 * says and records the port in the runtime. All platform access goes through a SerialFacility, and
 * the two-argument overload passes system_serial_facility().
 */
#include "driver/transport/serial_port.hpp"

#include <thread>

#include <fmt/format.h>

#include "driver/common/unicode_text.hpp"

namespace eovanti {

// The function-local static is built once, on the first call. The open lambda turns the
// PosixSerialLink pointer into a SerialLink pointer, so the facility's signature names no platform
// type.
const SerialFacility& system_serial_facility() {
  static const SerialFacility facility{
      system_port_lister(),
      [](const std::string& path, const SerialLineSettings& settings) -> SerialIo<std::unique_ptr<SerialLink>> {
        auto link = open_posix_serial_link(path, settings);
        if (!link) return std::unexpected(link.error());
        return std::unique_ptr<SerialLink>(std::move(*link));
      },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },  // resumes after EINTR
  };
  return facility;
}

SerialLineSettings line_settings_from_config(const DriverProfileConfig& config) {
  SerialLineSettings s;
  // The baud is copied unchecked, so 0 reaches the link as "leave the speed". Texts are compared
  // exactly: parity "Odd" gives none. Data bits of 4 or 9 give 8.
  s.baud = config.device_baud;
  s.data_bits = (config.device_data_bits >= 5 && config.device_data_bits <= 7) ? config.device_data_bits : 8;
  s.parity = config.device_parity == "odd"    ? SerialParity::Odd
             : config.device_parity == "even" ? SerialParity::Even
                                              : SerialParity::None;
  s.stop_bits = config.device_stop_bits == 2 ? 2 : 1;
  s.flow_control = config.device_flow_control == "software"   ? SerialFlowControl::Software
                   : config.device_flow_control == "hardware" ? SerialFlowControl::Hardware
                                                              : SerialFlowControl::None;
  // The timeout is fixed, whatever the profile holds.
  s.timeout = std::chrono::milliseconds(100);
  return s;
}

// The French and English phrases are matched case-sensitively. "permission denied" is matched on a
// lower-cased copy, so the system's "Permission denied" text counts.
bool is_refused_access(std::string_view error_text) {
  return error_text.find("Accès refusé") != std::string_view::npos ||
         error_text.find("Access is denied") != std::string_view::npos ||
         ascii_lower(error_text).find("permission denied") != std::string::npos;
}

Result<std::unique_ptr<SerialLink>> open_serial_port(McfRuntime& runtime, unsigned attempts) {
  return open_serial_port(runtime, attempts, system_serial_facility());
}

Result<std::unique_ptr<SerialLink>> open_serial_port(McfRuntime& runtime, unsigned attempts,
                                                     const SerialFacility& facility) {
  const DriverProfileConfig& config = runtime.config;

  // A blank or whitespace-only DEVICE_PORT starts detection. A failed listing is treated like
  // finding no candidate, so its error text is not reported, and the message shows the configured
  // values untrimmed.
  std::string port(trim_white_space(config.device_port));
  if (port.empty()) {
    const auto ports = facility.list_ports();
    std::optional<std::string> candidate;
    if (ports) candidate = select_candidate_port(config.device_vid, config.device_pid, config.device_kind, *ports);
    if (!candidate) {
      return fail(DriverError::device_not_connected(fmt::format("Module fiscal introuvable (port='{}', VID={} PID={})",
                                                                config.device_port, config.device_vid,
                                                                config.device_pid)));
    }
    port = std::move(*candidate);
  }

  const SerialLineSettings settings = line_settings_from_config(config);
  // With attempts 3, there are up to three opens with two 250 ms sleeps between them. Only a
  // refused access is retried; any other error ends at the first failure.
  const unsigned allowed = attempts == 0 ? 1 : attempts;
  std::unique_ptr<SerialLink> link;
  for (unsigned attempt = 1;; ++attempt) {
    auto opened = facility.open(port, settings);
    if (opened) {
      link = std::move(*opened);
      break;
    }
    const std::string& text = opened.error().text;
    if (is_refused_access(text) && attempt < allowed) {
      facility.sleep(kRefusedAccessRetryDelay);
      continue;
    }
    return fail(DriverError::device_not_connected(fmt::format(
        "Ouverture/configuration série {} à {} bauds ({} bits, parité {}, stop {}, flux {}) : {}. Vérifiez le "
        "propriétaire du port et la configuration effective de /health.",
        port, config.device_baud, static_cast<unsigned>(config.device_data_bits), config.device_parity,
        static_cast<unsigned>(config.device_stop_bits), config.device_flow_control, text)));
  }

  // The line policy and DTR setting are checked once the port is open. An error here returns, and
  // destroying the link closes the port.
  const auto lines = line_control_policy(config);
  if (!lines) return fail(lines.error());
  const auto dtr_setting = parse_dtr_setting(config.device_dtr);
  if (!dtr_setting) return fail(DriverError::validation(dtr_setting.error()));
  // Whether DEVICE_DTR names a level rather than Auto. The same flag goes to apply_line_control
  // for both RTS and DTR, along with the result of setting the line.
  const bool explicit_setting = *dtr_setting != DtrSetting::Auto;

  // Leave keeps the line as it is. RTS is applied before DTR.
  if (lines->rts != LineLevel::Leave) {
    const bool level = lines->rts == LineLevel::On;
    const auto applied = apply_line_control(explicit_setting, port, "RTS", level, link->set_rts(level));
    if (!applied) return fail(applied.error());
  }
  if (lines->dtr != LineLevel::Leave) {
    const bool level = lines->dtr == LineLevel::On;
    const auto applied = apply_line_control(explicit_setting, port, "DTR", level, link->set_dtr(level));
    if (!applied) return fail(applied.error());
  }

  // The port is recorded only after the opening and both line settings have succeeded.
  record_last_opened_port(runtime, port);
  return link;
}

}  // namespace eovanti
