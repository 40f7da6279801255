#pragma once
// Bodies of a driver's /health and /check answers as the tests script them, and the
// probe target that matches them.

#include <cstdint>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/status/profile_status.hpp"

namespace eovanti {

// Readable failures: a status as its fields.
inline void PrintTo(const ProfileStatus& s, std::ostream* os) {
  const auto opt = [&](const char* name, const auto& value) {
    *os << name << "=";
    if (value) {
      *os << *value;
    } else {
      *os << "None";
    }
    *os << " ";
  };
  opt("mcf_id", s.mcf_id);
  opt("write_timeout_ms", s.write_timeout_ms);
  *os << "port=\"" << s.port << "\" version=\"" << s.version << "\" ";
  opt("dtr", s.dtr);
  opt("last_response_at", s.last_response_at);
  opt("message", s.message);
  opt("process_id", s.process_id);
  opt("baud", s.baud);
  *os << "health_ok=" << s.health_ok << " backend_ok=" << s.backend_ok << " status_monitor=" << s.status_monitor
      << " mismatch=" << s.mismatch << " mock=" << s.mock << " device_present=" << s.device_present
      << " connected=" << s.connected << " busy=" << s.busy;
}

}  // namespace eovanti

namespace eovanti::testing {

inline constexpr std::uint64_t kDriverPid = 4242;
inline constexpr const char* kHealthResponseAt = "2026-12-14T10:00:00+00:00";
inline constexpr const char* kCheckResponseAt = "2026-12-14T10:00:05+00:00";

// A target whose saved settings are those the default bodies report.
inline ProbeTarget matching_target(std::uint16_t driver_port) {
  ProbeTarget target;
  target.device_dtr = "auto";
  target.driver_host = "127.0.0.1";
  target.device_port = "/dev/ttyUSB0";
  target.device_vid = "03EB";
  target.device_pid = "6119";
  target.profile_number = 1;
  target.device_write_timeout_ms = 3000;
  target.device_baud = 115200;
  target.driver_port = driver_port;
  return target;
}

// A /health body of the expected driver, connected, with status_monitor.
inline nlohmann::json health_body() {
  return {
      {"status", "ok"},
      {"version", "1.0.0"},
      {"mode", "saas"},
      {"driver_id", "e-ovanti-multi-mcf"},
      {"health_schema", 1},
      {"process_id", kDriverPid},
      {"mcf_capacity", 1},
      {"mcf_id", 1},
      {"mcf_name", "MCF 1"},
      {"mock", false},
      {"device",
       {{"status_monitor", true},
        {"kind", "korvane"},
        {"connection", "connected"},
        {"port", "/dev/ttyUSB0"},
        {"baud", 115200},
        {"dtr", "auto"},
        {"write_timeout_ms", 3000},
        {"last_response_at", kHealthResponseAt},
        {"connection_confirmed", true}}},
  };
}

// The monitor form of a /check body from the same process, connected and confirmed.
inline nlohmann::json check_body() {
  return {{"driver_id", "e-ovanti-multi-mcf"},
          {"process_id", kDriverPid},
          {"mcf_id", 1},
          {"status", "Ready"},
          {"connection", "connected"},
          {"connection_confirmed", true},
          {"last_response_at", kCheckResponseAt},
          {"error", nullptr}};
}

// What a poll of the default bodies gives.
inline ProfileStatus healthy_status() {
  ProfileStatus status;
  status.mcf_id = 1;
  status.write_timeout_ms = 3000;
  status.port = "/dev/ttyUSB0";
  status.version = "1.0.0";
  status.dtr = "auto";
  status.last_response_at = kCheckResponseAt;
  status.process_id = static_cast<std::uint32_t>(kDriverPid);
  status.baud = 115200;
  status.health_ok = true;
  status.backend_ok = true;
  status.status_monitor = true;
  status.connected = true;
  return status;
}

}  // namespace eovanti::testing
