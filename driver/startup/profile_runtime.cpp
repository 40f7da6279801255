/*
 * Assembles a profile's runtime from its configuration, a fresh simulated device state and the
 * profile's operation journal.
 */
#include "driver/startup/profile_runtime.hpp"

#include "driver/korvane/mock_device_state.hpp"
#include "driver/operations/operation_journal.hpp"

namespace eovanti {

std::shared_ptr<McfRuntime> new_profile_runtime(const DriverProfileConfig& config) {
  return std::make_shared<McfRuntime>(config, std::make_shared<MockDeviceState>(),
                                      OperationJournal::for_profile(config));
}

}  // namespace eovanti
