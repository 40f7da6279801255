/*
 * Tests the McfRuntime state helpers: connection status and its text, the connection confirmation
 * flag, the last operation instant, the last response time text, the last opened port and the
 * frame sequence. Outcomes go through record_device_outcome or apply_device_outcome, which decide
 * from the error kind and whether the device answered what each store gets. Every store sits
 * behind a PoisonLocked cell: a poisoned cell reads as absent or Disconnected, and writes to it
 * are skipped without stopping the others. The port, frame sequence and simulator locks instead
 * report a poisoned lock as an internal error with a fixed text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "driver/context/mcf_runtime.hpp"

namespace eovanti {
namespace {

using namespace std::chrono;

// Maps each ErrorKind to a sample DriverError so table rows can name only a kind. The throw is
// reached only for a value the switch does not handle.
DriverError error_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::DeviceBusy:
      return DriverError::device_busy();
    case ErrorKind::DeviceNotConnected:
      return DriverError::device_not_connected("absent");
    case ErrorKind::SerialError:
      return DriverError::serial("io");
    case ErrorKind::McfNak:
      return DriverError::mcf_nak();
    case ErrorKind::McfTimeout:
      return DriverError::mcf_timeout();
    case ErrorKind::DatamegaTimeout:
      return DriverError::datamega_timeout();
    case ErrorKind::McfAppError:
      return DriverError::mcf_app("refus");
    case ErrorKind::DatamegaAppError:
      return DriverError::datamega_app("refus");
    case ErrorKind::ResultIndeterminate:
      return DriverError::result_indeterminate("doute");
    case ErrorKind::UnsupportedOperation:
      return DriverError::unsupported("non");
    case ErrorKind::Unauthorized:
      return DriverError::unauthorized("jeton");
    case ErrorKind::Validation:
      return DriverError::validation("champ : vide");
    case ErrorKind::OperationRejected:
      return DriverError::operation_rejected("non");
    case ErrorKind::BodyValidation:
      return DriverError::body_validation("corps", {});
    case ErrorKind::NotFound:
      return DriverError::not_found("rien");
    case ErrorKind::InternalError:
      return DriverError::internal("bug");
  }
  throw std::logic_error("kind");
}

// A new runtime has unknown status, no timestamps, no port, no confirmation, one gate permit, no
// mock state or journal, and a frame sequence that starts at 0x20.
TEST(RuntimeState, FreshRuntime) {
  McfRuntime rt{DriverProfileConfig{}};
  EXPECT_EQ(connection_status(rt), ConnectionStatus::Unknown);
  EXPECT_EQ(connection_status_text(connection_status(rt)), "unknown");
  EXPECT_FALSE(read_last_response_at(rt));
  EXPECT_FALSE(read_last_opened_port(rt));
  EXPECT_FALSE(read_last_operation_at(rt));
  EXPECT_FALSE(connection_confirmed(rt));
  EXPECT_EQ(**rt.frame_seq.lock(), 0x20);
  EXPECT_EQ(rt.device_gate.available_permits(), 1u);
  EXPECT_EQ(rt.mock_state, nullptr);
  EXPECT_EQ(rt.journal, nullptr);
}

TEST(RuntimeState, StatusTexts) {
  EXPECT_EQ(connection_status_text(ConnectionStatus::Unknown), "unknown");
  EXPECT_EQ(connection_status_text(ConnectionStatus::Connected), "connected");
  EXPECT_EQ(connection_status_text(ConnectionStatus::Busy), "busy");
  EXPECT_EQ(connection_status_text(ConnectionStatus::Disconnected), "disconnected");
}

// One row of the outcome table. answered says whether the device replied, and previously_confirmed
// is the connection_confirmed value before the call. The last four fields are the expected status,
// the expected confirmation, and whether the operation instant and the response time get
// rewritten.
struct OutcomeRow {
  std::optional<ErrorKind> outcome;  // none: success
  bool answered;
  bool previously_confirmed;
  ConnectionStatus status;
  bool confirmed;
  bool instant_changes;
  bool response_time_changes;
};

TEST(RuntimeState, RecordOutcomeTable) {
  using K = ErrorKind;
  using S = ConnectionStatus;
  // Success, NAK, application refusals and unsupported operations count as connected: confirmation
  // is set and both times are rewritten. The other errors give Disconnected and clear
  // confirmation, and rewrite only the operation instant. Validation errors depend on answered, as
  // the inline comments explain.
  const std::vector<OutcomeRow> rows = {
      {std::nullopt, false, false, S::Connected, true, true, true},
      {std::nullopt, true, true, S::Connected, true, true, true},
      {K::McfNak, false, false, S::Connected, true, true, true},
      {K::McfAppError, true, false, S::Connected, true, true, true},
      {K::DatamegaAppError, false, true, S::Connected, true, true, true},
      {K::UnsupportedOperation, false, false, S::Connected, true, true, true},
      {K::McfTimeout, true, true, S::Disconnected, false, true, false},
      {K::DatamegaTimeout, false, true, S::Disconnected, false, true, false},
      {K::ResultIndeterminate, true, true, S::Disconnected, false, true, false},
      {K::DeviceBusy, false, true, S::Disconnected, false, true, false},
      {K::DeviceNotConnected, false, true, S::Disconnected, false, true, false},
      {K::SerialError, true, true, S::Disconnected, false, true, false},
      {K::Unauthorized, false, false, S::Disconnected, false, true, false},
      {K::OperationRejected, false, true, S::Disconnected, false, true, false},
      {K::NotFound, false, true, S::Disconnected, false, true, false},
      {K::InternalError, true, true, S::Disconnected, false, true, false},
      // A validation error after the device answered counts as a success.
      {K::Validation, true, false, S::Connected, true, true, true},
      {K::BodyValidation, true, false, S::Connected, true, true, true},
      // Before any answer it only sets the status from the confirmation.
      {K::Validation, false, true, S::Connected, true, false, false},
      {K::Validation, false, false, S::Disconnected, false, false, false},
      {K::BodyValidation, false, true, S::Connected, true, false, false},
      {K::BodyValidation, false, false, S::Disconnected, false, false, false},
  };
  // Both old values sit an hour back or hold a fixed text, so any rewrite shows as a difference.
  const auto old_instant = steady_clock::now() - hours(1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(i);
    McfRuntime rt{DriverProfileConfig{}};
    **rt.last_operation_at.lock() = old_instant;
    **rt.last_response_at.lock() = "old";
    rt.connection_confirmed = row.previously_confirmed;
    // Every row starts from Busy, so the final status can only come from the recorded outcome.
    mark_device_busy(rt);
    ASSERT_EQ(connection_status(rt), S::Busy);

    if (row.outcome) {
      const Status outcome = fail(error_of(*row.outcome));
      record_device_outcome(rt, outcome, row.answered);
    } else {
      record_device_outcome(rt, Status{}, row.answered);
    }
    EXPECT_EQ(connection_status(rt), row.status);
    EXPECT_EQ(connection_confirmed(rt), row.confirmed);
    // The dereference assumes the instant is present, which holds because it was written just
    // above.
    EXPECT_EQ(*read_last_operation_at(rt) != old_instant, row.instant_changes);
    EXPECT_EQ(*read_last_response_at(rt) != "old", row.response_time_changes);
  }
}

// A validation error before any answer only derives the status from connection_confirmed, true to
// Connected and false to Disconnected. Neither timestamp is written.
TEST(RuntimeState, ApplyOutcomeWithValidationOnlySetsStatus) {
  for (bool confirmed : {true, false}) {
    McfRuntime rt{DriverProfileConfig{}};
    rt.connection_confirmed = confirmed;
    apply_device_outcome(rt, DriverError::validation("x : y"), steady_clock::now());
    EXPECT_EQ(connection_status(rt), confirmed ? ConnectionStatus::Connected : ConnectionStatus::Disconnected);
    EXPECT_FALSE(read_last_operation_at(rt));
    EXPECT_FALSE(read_last_response_at(rt));
  }
}

// The instant passed in is stored as given, five seconds in the past, not replaced with the
// current time.
TEST(RuntimeState, ApplyOutcomeStoresTheGivenInstant) {
  McfRuntime rt{DriverProfileConfig{}};
  const auto instant = steady_clock::now() - seconds(5);
  const Result<int> ok = 3;
  apply_device_outcome(rt, ok, instant);
  EXPECT_EQ(read_last_operation_at(rt), instant);
  EXPECT_EQ(connection_status(rt), ConnectionStatus::Connected);
}

// The response time stays the text formatted from the success's system time. The later timeout's
// time is not stored, even though the timeout clears confirmation.
TEST(RuntimeState, TimeoutAfterSuccessKeepsTheResponseTime) {
  McfRuntime rt{DriverProfileConfig{}};
  const auto t = sys_days{year{2026} / 1 / 2} + hours{3};
  apply_device_outcome(rt, DeviceOutcome(), steady_clock::now(), t);
  apply_device_outcome(rt, DriverError::mcf_timeout(), steady_clock::now(), t + hours(1));
  EXPECT_EQ(read_last_response_at(rt), "2026-01-02T03:00:00+00:00");
  EXPECT_EQ(connection_status(rt), ConnectionStatus::Disconnected);
  EXPECT_FALSE(connection_confirmed(rt));
}

// Fraction digits are trimmed to groups of 3, 6 or 9, and a zero fraction prints none. For
// example, 12.5 ms gives .012500 (six digits), 120 ms gives .120, 1 µs gives .000001, and a full
// nanosecond value keeps all nine digits.
TEST(RuntimeState, ResponseTimeFractions) {
  const auto base = sys_days{year{2026} / 3 / 14} + hours{9} + minutes{26} + seconds{53};
  const std::vector<std::pair<nanoseconds, std::string>> rows = {
      {nanoseconds(0), "2026-03-14T09:26:53+00:00"},
      {milliseconds(12) + microseconds(500), "2026-03-14T09:26:53.012500+00:00"},
      {milliseconds(120), "2026-03-14T09:26:53.120+00:00"},
      {microseconds(1), "2026-03-14T09:26:53.000001+00:00"},
      {nanoseconds(589793238), "2026-03-14T09:26:53.589793238+00:00"},
  };
  for (const auto& [fraction, text] : rows) {
    McfRuntime rt{DriverProfileConfig{}};
    apply_device_outcome(rt, DriverError::mcf_app("E"), steady_clock::now(),
                         time_point_cast<system_clock::duration>(base + fraction));
    EXPECT_EQ(read_last_response_at(rt), text);
  }
}

// With the real clock the text ends in +00:00 and contains no Z.
TEST(RuntimeState, RealClockResponseTimeEndsWithTheOffset) {
  McfRuntime rt{DriverProfileConfig{}};
  record_device_outcome(rt, DeviceOutcome(), false);
  const auto text = read_last_response_at(rt);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("+00:00"));
  EXPECT_EQ(text->find('Z'), std::string::npos);
}

// Poisoned reads give Disconnected or an empty value instead of an error.
TEST(RuntimeState, PoisonedDeviceStateLocksAreNoError) {
  McfRuntime rt{DriverProfileConfig{}};
  record_last_opened_port(rt, "/dev/ttyACM0");
  apply_device_outcome(rt, DeviceOutcome(), steady_clock::now());
  rt.status.poison();
  rt.last_response_at.poison();
  rt.last_opened_port.poison();
  rt.last_operation_at.poison();

  EXPECT_EQ(connection_status(rt), ConnectionStatus::Disconnected);
  EXPECT_FALSE(read_last_response_at(rt));
  EXPECT_FALSE(read_last_opened_port(rt));
  EXPECT_FALSE(read_last_operation_at(rt));
  // Writes are skipped, the rest of the recording goes on.
  mark_device_busy(rt);
  record_last_opened_port(rt, "/dev/ttyACM1");
  apply_device_outcome(rt, DriverError::mcf_timeout(), steady_clock::now());
  // The confirmation flag is not behind a poisoned cell, so the timeout still clears it.
  EXPECT_FALSE(connection_confirmed(rt));
}

// With last_operation_at poisoned, status, confirmation and response time are still stored.
TEST(RuntimeState, OnePoisonedLockDoesNotStopTheOtherStores) {
  McfRuntime rt{DriverProfileConfig{}};
  rt.last_operation_at.poison();
  apply_device_outcome(rt, DeviceOutcome(), steady_clock::now());
  EXPECT_EQ(connection_status(rt), ConnectionStatus::Connected);
  EXPECT_TRUE(connection_confirmed(rt));
  EXPECT_TRUE(read_last_response_at(rt));
}

TEST(RuntimeState, LastOpenedPortIsReplaced) {
  McfRuntime rt{DriverProfileConfig{}};
  record_last_opened_port(rt, "/dev/ttyACM0");
  record_last_opened_port(rt, "/dev/ttyUSB3");
  // A second port replaces the first; only the most recent one is kept.
  EXPECT_EQ(read_last_opened_port(rt), "/dev/ttyUSB3");
}

// try_lock_device_port wraps its result twice. The outer value fails only for a poisoned lock, and
// an empty inner value means another holder has the lock. The attempt runs on another thread
// because try_lock from the owning thread is undefined.
TEST(PortLock, TryLockWhileHeldGivesNoGuard) {
  McfRuntime rt{DriverProfileConfig{}};
  auto held = lock_device_port(rt);
  ASSERT_TRUE(held);
  std::thread other([&] {
    auto attempt = try_lock_device_port(rt);
    ASSERT_TRUE(attempt);
    EXPECT_FALSE(attempt->has_value());
  });
  other.join();
  // After the unlock, a fresh try from this thread gets a guard.
  held->unlock();
  auto again = try_lock_device_port(rt);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_value());
}

// The throw destroys the guard and poisons the port lock.
TEST(PortLock, FailedHolderPoisonsEveryLaterCaller) {
  McfRuntime rt{DriverProfileConfig{}};
  try {
    auto guard = lock_device_port(rt);
    ASSERT_TRUE(guard);
    throw std::runtime_error("panne");
  } catch (const std::runtime_error&) {
  }
  // The test loops twice to show that both lock and try_lock keep giving the same internal error
  // on every later call.
  for (int i = 0; i < 2; ++i) {
    auto waited = lock_device_port(rt);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), DriverError::internal("Verrou série empoisonné"));
    auto tried = try_lock_device_port(rt);
    ASSERT_FALSE(tried);
    EXPECT_EQ(tried.error(), DriverError::internal("Verrou série empoisonné"));
  }
  // The lock is released again after reporting: nothing is left held.
  EXPECT_EQ(rt.port_lock.try_lock().error(), LockFailure::Poisoned);
}

// The frame sequence can be changed through the guard, and the new value is kept. Once the cells
// are poisoned, the frame and simulator lock helpers answer internal errors with their own texts.
TEST(RuntimeLocks, FrameSequenceAndSimulatorTexts) {
  McfRuntime rt{DriverProfileConfig{}};
  {
    auto seq = lock_frame_seq(rt);
    ASSERT_TRUE(seq);
    **seq = 0x21;
  }
  EXPECT_EQ(**lock_frame_seq(rt), 0x21);
  rt.frame_seq.poison();
  rt.mock_lock.poison();
  EXPECT_EQ(lock_frame_seq(rt).error(), DriverError::internal("Séquence MCF empoisonnée"));
  EXPECT_EQ(lock_mock_state(rt).error(), DriverError::internal("Verrou simulateur indisponible"));
}

}  // namespace
}  // namespace eovanti
