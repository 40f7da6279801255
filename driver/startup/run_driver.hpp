#pragma once
// The driver's entry: banner, profile validation, profile tasks and their supervision.

#include <chrono>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "driver/config/profile_config.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/startup/profile_validation.hpp"
#include "driver/server/http_endpoint.hpp"
#include "driver/ws_client/ws_endpoint.hpp"
#include "driver/ws_client/ws_timings.hpp"

namespace eovanti {

// Installs logging, writes the banner and runs the profiles until the driver cannot go
// on; then writes one ERROR line and returns.
boost::asio::awaitable<void> run_driver();

// Validates the profiles, starts their tasks and supervises them; returns the error
// that ended the driver. When no profile's HTTP endpoint is ready, every task is
// aborted, and has ended, before the error is returned.
boost::asio::awaitable<DriverError> run_profiles();

// What run_profiles uses besides the profile list. The driver runs with the defaults;
// tests point the link at a local stand-in and shorten the waits.
struct ProfileRunOptions {
  WsEndpoint link_endpoint = builtin_ws_endpoint();
  WsTimings link_timings;
  HttpEndpointOptions http;
  JournalPathResolver resolve_journal;  // empty: the journal module's own resolution
  // How long aborted tasks are given to end before run_profiles returns anyway.
  std::chrono::milliseconds abort_grace{5000};
};

// run_profiles for the given list.
boost::asio::awaitable<DriverError> run_profiles(const std::vector<DriverProfileConfig>& profiles,
                                                 ProfileRunOptions options);

}  // namespace eovanti
