#include "driver/device_core/device_operation.hpp"

#include "driver/transport/serial_port.hpp"

namespace eovanti {

Status run_device_work(McfRuntime& runtime, GatePermit permit, bool simulator, unsigned open_attempts,
                       const std::function<Status(bool& answered)>& on_simulator,
                       const std::function<Status(SerialLink&, bool& answered)>& on_port) {
  // Declared first so that it is given back last, after the port lock.
  GatePermit held = std::move(permit);
  auto port = lock_device_port(runtime);
  if (!port) return fail(port.error());
  mark_device_busy(runtime);
  bool answered = false;
  Status result;
  if (simulator) {
    result = on_simulator(answered);
  } else if (auto link = open_serial_port(runtime, open_attempts); !link) {
    result = fail(link.error());
  } else {
    result = on_port(**link, answered);
    // Closed before the outcome is recorded.
    link->reset();
  }
  record_device_outcome(runtime, result, answered);
  return result;
}

}  // namespace eovanti
