#pragma once
// Shared pieces of the device-operation tests: a runtime for a pty or for the simulator,
// with the simulated Korvane peer and the asynchronous runner of tests/support.

#include <memory>
#include <string>
#include <utility>

#include "driver/context/mcf_runtime.hpp"
#include "driver/korvane/mock_device_state.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/korvane_device_peer.hpp"
#include "tests/support/simulated_korvane_device.hpp"

namespace eovanti::testing {

inline DriverProfileConfig device_config(std::string port, bool mock = false) {
  DriverProfileConfig config;
  config.device_kind = DeviceKind::Korvane;
  config.device_port = std::move(port);
  config.device_baud = 9600;
  config.device_write_timeout_ms = 500;
  config.device_auto_detect_timeout_ms = 300;
  config.mcf_mock = mock;
  return config;
}

inline std::shared_ptr<McfRuntime> make_runtime(DriverProfileConfig config) {
  return std::make_shared<McfRuntime>(std::move(config), std::make_shared<MockDeviceState>());
}

}  // namespace eovanti::testing
