#pragma once
// Builds the runtime context of one profile in its initial form.

#include <memory>

#include "driver/context/mcf_runtime.hpp"

namespace eovanti {

// A fresh runtime: gate with one permit, free locks, frame sequence at its start, the
// simulated device in its initial state and the journal holder with no connection.
std::shared_ptr<McfRuntime> new_profile_runtime(const DriverProfileConfig& config);

}  // namespace eovanti
