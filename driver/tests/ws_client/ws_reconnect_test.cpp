/*
 * Drives the reconnect planner through scripted runs of connection outcomes and checks the log
 * level, message and wait of each plan. Each step passes one outcome (a clean close or an error
 * text) and how long the connection lasted to ws_plan_reconnect, then commits the plan with
 * ws_finish_reconnect_wait on the same state, so later steps see the count and delay left by
 * earlier ones. Failures and short clean closes share one delay that doubles from 1s to at most
 * 60s. Only errors are counted, and from the seventh counted failure the wait is 300s. A clean
 * close lasting 10s or more resets both the count and the delay.
 */
#include "driver/ws_client/ws_reconnect.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace eovanti {
namespace {

struct Step {
  // nullopt: clean close; else the error text.
  std::optional<std::string> outcome;
  // Errors are planned the same whatever this is, as the 7200s case below shows. For clean closes,
  // 10 whole seconds or more counts as lasting.
  std::uint64_t elapsed_secs;
  LogLevel level;
  std::string message;
  // The number of seconds the plan must ask the loop to wait.
  std::uint64_t wait_secs;
};

// Runs the steps in order on one state, as the connection loop does.
void run_steps(const std::vector<Step>& steps) {
  // A fresh state plans a 1s first wait and has no failures counted.
  WsReconnectState state;
  state.endpoint_url = "wss://mcf.e-ovanti.invalid/api/mcf-ws";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = steps[i];
    WsReconnectPlan plan = ws_plan_reconnect(state, step.outcome, step.elapsed_secs);
    EXPECT_EQ(plan.level, step.level);
    EXPECT_EQ(plan.message, step.message);
    EXPECT_EQ(plan.wait_secs, step.wait_secs);
    // The next step's plan depends on this commit, as in the connection loop after its wait.
    ws_finish_reconnect_wait(state, plan);
  }
}

// An error outcome: a warning with the current delay and the failure count. Elapsed is 0 because
// errors are counted whatever the duration.
Step lost(std::uint64_t delay, unsigned attempt, const std::string& cause = "Erreur connexion WebSocket : refused") {
  return Step{cause, 0, LogLevel::Warn,
              "[wss] Connexion perdue : " + cause + ". Reconnexion dans " + std::to_string(delay) + "s… (tentative " +
                  std::to_string(attempt) + ")",
              delay};
}

// The plan once the failure count reaches seven: a fixed 300s wait, with the count and the cause
// in the message.
Step unreachable(unsigned count, const std::string& cause = "Erreur connexion WebSocket : refused") {
  return Step{cause, 0, LogLevel::Warn,
              "[wss] Serveur injoignable (" + std::to_string(count) +
                  " tentatives) — nouvelle tentative dans 5 min. Cause : " + cause,
              300};
}

Step short_close(std::uint64_t elapsed, std::uint64_t delay) {
  return Step{std::nullopt, elapsed, LogLevel::Warn,
              "[wss] Connexion fermée après " + std::to_string(elapsed) + "s seulement. Reconnexion dans " +
                  std::to_string(delay) + "s…",
              delay};
}

// A close lasting 10s or more is logged at Info and always waits 1s.
Step long_close(std::uint64_t elapsed) {
  return Step{std::nullopt, elapsed, LogLevel::Info, "[wss] Connexion fermée. Reconnexion dans 1s…", 1};
}

TEST(WsReconnect, UnreachableFromTheStartDoublesThenWaitsFiveMinutes) {
  run_steps({lost(1, 1), lost(2, 2), lost(4, 3), lost(8, 4), lost(16, 5), lost(32, 6), unreachable(7),
             unreachable(8), unreachable(9)});
}

// A clean close after an hour puts the next failure back at a delay of 1s and a count of 1.
TEST(WsReconnect, LastingCleanCloseResetsCountAndDelay) {
  run_steps({lost(1, 1), lost(2, 2), lost(4, 3), lost(8, 4), lost(16, 5), lost(32, 6), unreachable(7),
             long_close(3600), lost(1, 1), lost(2, 2)});
}

TEST(WsReconnect, ShortCleanClosesDoubleUpToSixtyAndNeverCount) {
  run_steps({short_close(2, 1), short_close(2, 2), short_close(2, 4), short_close(2, 8), short_close(2, 16),
             short_close(2, 32), short_close(2, 60), short_close(2, 60), short_close(2, 60),
             // The delay is shared with failures; the count starts from zero.
             lost(60, 1)});
}

TEST(WsReconnect, TenSecondRuleComparesWholeSeconds) {
  // 9 whole seconds (9.999 s truncated) is short; 10 is lasting.
  run_steps({short_close(9, 1), short_close(0, 2), long_close(10), short_close(9, 1)});
}

TEST(WsReconnect, SuccessfulConnectionsDoNotResetTheFailureCount) {
  const std::string refused = "Serveur : clé API refusée (4401) ; vérifiez DRIVER_API_KEY";
  const std::string silence =
      "Aucune trame reçue du serveur depuis 120s (PONG manquant) ; liaison considérée morte";
  // The 5s clean close takes the doubled delay of 4s but leaves the count at 2, so the next
  // failure is number 3 with 8s.
  run_steps({lost(1, 1, refused), lost(2, 2, refused), short_close(5, 4), lost(8, 3, refused),
             lost(16, 4, refused), lost(32, 5, refused), lost(60, 6, refused),
             // A link that lasted hours and then went silent is still the seventh failure.
             Step{silence, 7200, LogLevel::Warn,
                  "[wss] Serveur injoignable (7 tentatives) — nouvelle tentative dans 5 min. Cause : " + silence,
                  300}});
}

TEST(WsReconnect, FiveMinuteWaitsLeaveTheDelayAlone) {
  // After the 300s waits, a short close still uses the capped 60s delay, and only the lasting
  // close brings it back to 1s.
  run_steps({lost(1, 1), lost(2, 2), lost(4, 3), lost(8, 4), lost(16, 5), lost(32, 6), unreachable(7),
             short_close(1, 60), long_close(10), short_close(1, 1)});
}

}  // namespace
}  // namespace eovanti
