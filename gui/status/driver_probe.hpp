#pragma once
// One poll of one profile's running driver over its local HTTP API: /health, and when
// the expected driver answers with the saved settings and supports it, /check.

#include <string>
#include <string_view>

#include "gui/status/http_get.hpp"
#include "gui/status/profile_status.hpp"

namespace eovanti {

inline constexpr std::string_view kMonitorHeaderName = "x-e-ovanti-monitor";
inline constexpr std::string_view kMonitorHeaderValue = "gui";
inline constexpr std::string_view kExpectedDriverId = "e-ovanti-multi-mcf";

// The host of a saved listen address as an address text writes it (the poll's Host
// header, a URL): blanks and surrounding brackets removed; empty or 0.0.0.0 gives
// 127.0.0.1, :: gives [::1], another address holding a colon is put between brackets,
// anything else is kept.
std::string status_probe_host(std::string_view driver_host);

// Marks a request as the window's, which the driver leaves out of its request log.
void add_monitor_header(HttpHeaderList& headers);

// Polls the target's driver, on the host and port of its saved listen address; a host
// that is not a host name or an address gets no request at all. Never fails: every
// outcome is told by the status's flags and message.
ProfileStatus poll_driver_health(const HttpGetter& get, const ProbeTarget& target);

}  // namespace eovanti
