#include "driver/korvane/mock_exchange.hpp"

#include <memory>
#include <thread>

#include "driver/context/mcf_runtime.hpp"
#include "driver/korvane/mock_device.hpp"
#include "driver/korvane/mock_device_state.hpp"

namespace eovanti {

// The simulated device's answer time. The benchmark builds a driver of its own with 0,
// a device that answers at once, to measure the driver's own work apart from the waits.
#ifndef EOVANTI_MOCK_PAUSE_MS
#define EOVANTI_MOCK_PAUSE_MS 10
#endif

namespace {
constexpr std::chrono::milliseconds kMockPause{EOVANTI_MOCK_PAUSE_MS};
}  // namespace

Result<KorvaneReply> mock_exchange(McfRuntime& runtime, uint8_t command, std::string_view data) {
  return mock_exchange(runtime, command, data, kMockPause);
}

Result<KorvaneReply> mock_exchange(McfRuntime& runtime, uint8_t command, std::string_view data,
                                   std::chrono::milliseconds pause) {
  // sleep_for resumes after a signal for the time left.
  if (pause.count() > 0) std::this_thread::sleep_for(pause);

  auto guard = lock_mock_state(runtime);
  if (!guard) return fail(guard.error());
  // A runtime built without a simulated device gets a fresh one on first use.
  if (!runtime.mock_state) runtime.mock_state = std::make_shared<MockDeviceState>();

  MockAnswer answer = mock_handle_command(*runtime.mock_state, command, data);
  KorvaneReply reply;
  reply.data = answer ? std::move(*answer) : "E:" + answer.error();
  reply.status = {0, 0, 0, 0, 0, 0};
  reply.seq = 0x20;
  reply.cmd = command;
  return reply;
}

}  // namespace eovanti
