/*
 * Turns an attempt's outcome and duration into a log line, a wait and counter changes. The caller
 * runs ws_plan_reconnect, waits plan.wait_secs, then runs ws_finish_reconnect_wait, so a doubled
 * delay applies only from the next attempt.
 */
#include "driver/ws_client/ws_reconnect.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace eovanti {

WsReconnectPlan ws_plan_reconnect(WsReconnectState& state, const WsAttemptOutcome& outcome,
                                  std::uint64_t elapsed_secs) {
  WsReconnectPlan plan;
  if (!outcome) {
    // A short clean close keeps failed_attempts and backs off like a failure, but it never reaches
    // the 300 s wait.
    if (elapsed_secs >= kWsLastingLinkSecs) {
      state.reconnect_delay_secs = kWsFirstReconnectDelaySecs;
      state.failed_attempts = 0;
      plan.level = LogLevel::Info;
      plan.message = "[wss] Connexion fermée. Reconnexion dans 1s…";
      plan.wait_secs = kWsFirstReconnectDelaySecs;
      return plan;
    }
    plan.level = LogLevel::Warn;
    plan.message = fmt::format("[wss] Connexion fermée après {}s seulement. Reconnexion dans {}s…", elapsed_secs,
                               state.reconnect_delay_secs);
    plan.wait_secs = state.reconnect_delay_secs;
    plan.double_delay_after_wait = true;
    return plan;
  }
  // Saturates instead of wrapping, so a long outage stays in the 300 s branch.
  if (state.failed_attempts < UINT32_MAX) ++state.failed_attempts;
  plan.level = LogLevel::Warn;
  // Example: the sixth failure waits 32 s and the delay then becomes 60. The seventh failure waits
  // 300 s and leaves the delay at 60.
  if (state.failed_attempts <= kWsFailuresBeforeLongWait) {
    plan.message = fmt::format("[wss] Connexion perdue : {}. Reconnexion dans {}s… (tentative {})", *outcome,
                               state.reconnect_delay_secs, state.failed_attempts);
    plan.wait_secs = state.reconnect_delay_secs;
    plan.double_delay_after_wait = true;
  } else {
    plan.message = fmt::format(
        "[wss] Serveur injoignable ({} tentatives) — nouvelle tentative dans 5 min. Cause : {}", state.failed_attempts,
        *outcome);
    plan.wait_secs = kWsUnreachableWaitSecs;
  }
  return plan;
}

void ws_finish_reconnect_wait(WsReconnectState& state, const WsReconnectPlan& plan) {
  if (plan.double_delay_after_wait) {
    state.reconnect_delay_secs = std::min(state.reconnect_delay_secs * 2, kWsMaxReconnectDelaySecs);
  }
}

}  // namespace eovanti
