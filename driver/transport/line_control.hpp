#pragma once
// The DTR/RTS policy of a profile's serial line.

#include <string_view>

#include "driver/config/profile_config.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/transport/serial_link.hpp"

namespace eovanti {

enum class LineLevel {
  Off,    // drive the line low
  On,     // drive it high
  Leave,  // do not touch it
};

struct LineControl {
  LineLevel dtr = LineLevel::Leave;
  LineLevel rts = LineLevel::Leave;
  friend bool operator==(const LineControl&, const LineControl&) = default;
};

// Whether the profile drives a Datamega line: the Datamega kind, or auto with the
// Datamega USB ids 05C6:9018.
bool is_datamega_line(const DriverProfileConfig& config);

// The levels that opening the port applies; Validation "DEVICE_DTR : utilisez auto, true
// ou false" when DEVICE_DTR cannot be read. Pure.
Result<LineControl> line_control_policy(const DriverProfileConfig& config);

// The outcome of setting one line: success, or with an explicit DEVICE_DTR the error
// DEVICE_NOT_CONNECTED "Configuration {line}={level} sur {port} : {text}"; with DEVICE_DTR
// auto a failure is only logged at DEBUG and the opening goes on.
Status apply_line_control(bool explicit_setting, std::string_view port, std::string_view line, bool level,
                          const SerialIo<void>& outcome);

}  // namespace eovanti
