#pragma once
// Opening the profile's serial port for one device operation.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "driver/errors/driver_error.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/transport/line_control.hpp"
#include "driver/transport/port_listing.hpp"
#include "driver/transport/posix_serial_link.hpp"
#include "driver/transport/serial_link.hpp"

namespace eovanti {

// The platform operations open_serial_port relies on. Tests replace them (a refused
// access cannot be produced with file modes when running as root).
struct SerialFacility {
  PortLister list_ports;
  std::function<SerialIo<std::unique_ptr<SerialLink>>(const std::string& path, const SerialLineSettings& settings)>
      open;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The real ports: sysfs listing, POSIX opening, thread sleep.
const SerialFacility& system_serial_facility();

// The line settings of a profile: data bits 5-7 as such, else 8; exactly "odd"/"even"
// parity, else none; 2 stop bits, else 1; exactly "software"/"hardware" flow control,
// else none (texts compared as stored); timeout 100 ms.
SerialLineSettings line_settings_from_config(const DriverProfileConfig& config);

// Whether an opening error text is a refused access, worth another attempt.
bool is_refused_access(std::string_view error_text);

inline constexpr std::chrono::milliseconds kRefusedAccessRetryDelay{250};

// Opens the configured port (or the one detected by USB ids when DEVICE_PORT is blank),
// retrying a refused access up to `attempts` times (0 counts as 1) 250 ms apart, then
// applies RTS and DTR as line_control_policy says and records the port as the last
// opened one. Runs on a blocking thread under the port lock.
Result<std::unique_ptr<SerialLink>> open_serial_port(McfRuntime& runtime, unsigned attempts);
Result<std::unique_ptr<SerialLink>> open_serial_port(McfRuntime& runtime, unsigned attempts,
                                                     const SerialFacility& facility);

}  // namespace eovanti
