#include "driver/korvane/mock_exchange.hpp"

#include <memory>
#include <thread>

#include "driver/context/mcf_runtime.hpp"
#include "driver/korvane/mock_device.hpp"
#include "driver/korvane/mock_device_state.hpp"

namespace eovanti {

namespace {
constexpr std::chrono::milliseconds kMockPause{10};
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
