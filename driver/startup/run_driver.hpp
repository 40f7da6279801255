#pragma once
// The driver's entry: banner, profile validation, profile tasks and their supervision.

#include <boost/asio/awaitable.hpp>

#include "driver/errors/driver_error.hpp"

namespace eovanti {

// Installs logging, writes the banner and runs the profiles until the driver cannot go
// on; then writes one ERROR line and returns.
boost::asio::awaitable<void> run_driver();

// Validates the profiles, starts their tasks and supervises them; returns the error
// that ended the driver.
boost::asio::awaitable<DriverError> run_profiles();

}  // namespace eovanti
