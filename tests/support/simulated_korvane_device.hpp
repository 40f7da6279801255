#pragma once
// A script for the Korvane device peer that answers every request with what the
// simulator would answer, as a device would.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "driver/korvane/mock_device.hpp"
#include "driver/korvane/mock_device_state.hpp"
#include "tests/support/korvane_device_peer.hpp"

namespace eovanti::testing {

// A device peer script that answers like the simulator; `tweak` may change single
// answers.
inline KorvanePeerScript simulated_device(std::function<void(const KorvaneRequest&, KorvanePeerAnswer&)> tweak = {}) {
  struct Device {
    std::mutex mutex;
    MockDeviceState state;
  };
  auto device = std::make_shared<Device>();
  return [device, tweak = std::move(tweak)](const KorvaneRequest& request) {
    KorvanePeerAnswer answer;
    {
      std::lock_guard lock(device->mutex);
      auto reply = mock_handle_command(device->state, request.cmd, request.data);
      answer.data = reply ? *reply : "E:" + reply.error();
    }
    if (tweak) tweak(request, answer);
    return answer;
  };
}

}  // namespace eovanti::testing
