#pragma once
// What the status poll works with: the target of one active profile (where its driver
// listens and the settings saved for it) and the state of that driver as the window
// shows it.

#include <cstdint>
#include <optional>
#include <string>

namespace eovanti {

// Each field is the saved profile's field of the same name, except profile_number.
struct ProbeTarget {
  std::string device_dtr;
  std::string driver_host;
  std::string http_api_token;
  std::string device_port;
  std::string device_vid;
  std::string device_pid;
  std::uint64_t profile_number = 0;  // 1-based position in the profile list
  std::uint64_t device_write_timeout_ms = 0;
  std::uint32_t device_baud = 0;
  std::uint16_t driver_port = 0;

  friend bool operator==(const ProbeTarget&, const ProbeTarget&) = default;
};

// One profile's driver as the window shows it. The default value is the empty status:
// nothing known, every flag clear, no message.
struct ProfileStatus {
  std::optional<std::uint64_t> mcf_id;
  std::optional<std::uint64_t> write_timeout_ms;
  std::string port;
  std::string version;
  std::optional<std::string> dtr;
  std::optional<std::string> last_response_at;
  // The one line that explains the state; none when all is well.
  std::optional<std::string> message;
  std::optional<std::uint32_t> process_id;
  std::optional<std::uint32_t> baud;
  bool health_ok = false;       // /health answered with a 2xx status
  bool backend_ok = false;      // the answer carries the expected driver identity
  bool status_monitor = false;  // the driver supports the follow-up /check
  bool mismatch = false;        // backend or applied settings to verify
  bool mock = false;            // the driver runs its simulated device
  bool device_present = false;  // the configured serial device is among the machine's ports
  bool connected = false;       // the device is connected as the driver reports it
  bool busy = false;            // a device operation is in progress

  friend bool operator==(const ProfileStatus&, const ProfileStatus&) = default;
};

// Healthy: /health answered, nothing to verify, and the device connected or simulated.
bool is_healthy(const ProfileStatus& status);

}  // namespace eovanti
