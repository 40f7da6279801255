#pragma once
// The one entry of the simulated Korvane device: one command exchange against the
// profile's simulator state, with the same reply record a real device gives.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "driver/errors/driver_error.hpp"
#include "driver/korvane/korvane_reply.hpp"

namespace eovanti {

struct McfRuntime;

// Pauses 10 ms (before taking the lock), locks the simulator (poisoned: INTERNAL_ERROR
// "Verrou simulateur indisponible"), runs the command and returns its reply: DATA the
// reply text or "E:" and the refusal, six zero status bytes, SEQ 0x20, the request's CMD.
Result<KorvaneReply> mock_exchange(McfRuntime& runtime, uint8_t command, std::string_view data);

// The same with another pause (tests).
Result<KorvaneReply> mock_exchange(McfRuntime& runtime, uint8_t command, std::string_view data,
                                   std::chrono::milliseconds pause);

}  // namespace eovanti
