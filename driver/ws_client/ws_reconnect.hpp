#pragma once
// What the connection loop does after each attempt: the log line, the wait and the
// changes to its counters.
//
// Waits of the short clean closes and of the first six failures run 1, 2, 4, 8, 16,
// 32, 60, 60 ... seconds; from the seventh failure with no lasting clean close in
// between, each failure waits 300 s. Only a clean close after 10 s or more resets both.

#include <cstdint>
#include <optional>
#include <string>

#include "driver/logging/log.hpp"

namespace eovanti {

inline constexpr std::uint64_t kWsFirstReconnectDelaySecs = 1;
inline constexpr std::uint64_t kWsMaxReconnectDelaySecs = 60;
inline constexpr std::uint64_t kWsUnreachableWaitSecs = 300;
inline constexpr std::uint32_t kWsFailuresBeforeLongWait = 6;
inline constexpr std::uint64_t kWsLastingLinkSecs = 10;

struct WsReconnectState {
  // Address of every attempt, also the text logged.
  std::string endpoint_url;
  // Copy of the profile's key, taken once.
  std::string api_key;
  std::uint64_t reconnect_delay_secs = kWsFirstReconnectDelaySecs;
  std::uint32_t failed_attempts = 0;
};

// How an attempt ended: nullopt for a clean close, else the error text.
using WsAttemptOutcome = std::optional<std::string>;

struct WsReconnectPlan {
  LogLevel level = LogLevel::Info;
  std::string message;
  std::uint64_t wait_secs = 0;
  // Whether reconnect_delay_secs doubles (up to 60) once the wait is over.
  bool double_delay_after_wait = false;
};

// Applies the changes due before the wait and returns the line to log and the wait.
// elapsed_secs: whole seconds since the attempt started.
WsReconnectPlan ws_plan_reconnect(WsReconnectState& state, const WsAttemptOutcome& outcome,
                                  std::uint64_t elapsed_secs);

// Applies the changes due after the wait.
void ws_finish_reconnect_wait(WsReconnectState& state, const WsReconnectPlan& plan);

}  // namespace eovanti
