/*
 * Keeps a profile runtime's shared device status (connection state, last response time, last
 * opened port, last operation instant) in poison-aware lock cells and updates it from the outcome
 * of device operations. Readers turn a poisoned cell into nullopt or a Disconnected default, and
 * writers skip the store. record_device_outcome is the entry point: it filters validation errors,
 * then apply_device_outcome sets the status, the confirmation flag and the times together. The
 * lock helpers turn a poisoned port, sequence or mock lock into INTERNAL_ERROR with a fixed text.
 */
#include "driver/context/mcf_runtime.hpp"

#include <utility>

#include "driver/common/time_format.hpp"

namespace eovanti {

McfRuntime::McfRuntime(DriverProfileConfig profile, std::shared_ptr<MockDeviceState> mock,
                       std::shared_ptr<OperationJournal> journal_holder)
    : config(std::move(profile)), mock_state(std::move(mock)), journal(std::move(journal_holder)) {}

std::string_view connection_status_text(ConnectionStatus status) noexcept {
  switch (status) {
    case ConnectionStatus::Unknown:
      return "unknown";
    case ConnectionStatus::Connected:
      return "connected";
    case ConnectionStatus::Busy:
      return "busy";
    case ConnectionStatus::Disconnected:
      return "disconnected";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

namespace {

template <class T>
std::optional<T> read_state(PoisonLocked<T>& cell) {
  // An empty guard means the cell is poisoned; the value is copied out, so the lock is dropped on
  // return.
  auto guard = cell.lock();
  if (!guard) return std::nullopt;
  return **guard;
}

template <class T>
std::optional<typename T::value_type> read_optional_state(PoisonLocked<T>& cell) {
  // Flattens the two levels: a poisoned cell and an unset value both give nullopt.
  auto value = read_state(cell);
  if (!value) return std::nullopt;
  return *value;
}

template <class T, class V>
void store_state(PoisonLocked<T>& cell, V&& value) {
  auto guard = cell.lock();
  if (!guard) return;  // poisoned: the store is skipped
  **guard = std::forward<V>(value);
}

bool is_validation(const DriverError& e) {
  return e.kind() == ErrorKind::Validation || e.kind() == ErrorKind::BodyValidation;
}

// A validation error that tells nothing about the device: keep the confirmed link
// shown as connected, anything else as disconnected.
void status_from_confirmation(McfRuntime& runtime) {
  store_state(runtime.status, connection_confirmed(runtime) ? ConnectionStatus::Connected
                                                            : ConnectionStatus::Disconnected);
}

// Whether an outcome shows a device that answers.
bool device_confirmed_by(const DriverError* error) {
  // No error is a success, which confirms the device.
  if (error == nullptr) return true;
  switch (error->kind()) {
    // These kinds come from a device that replied, even though the operation failed; any other
    // kind shows the link as disconnected.
    case ErrorKind::McfNak:
    case ErrorKind::McfAppError:
    case ErrorKind::DatamegaAppError:
    case ErrorKind::UnsupportedOperation:
      return true;
    default:
      return false;
  }
}

}  // namespace

ConnectionStatus connection_status(McfRuntime& runtime) {
  // A poisoned status cell reads as Disconnected.
  return read_state(runtime.status).value_or(ConnectionStatus::Disconnected);
}

std::optional<std::string> read_last_response_at(McfRuntime& runtime) {
  return read_optional_state(runtime.last_response_at);
}

std::optional<std::string> read_last_opened_port(McfRuntime& runtime) {
  return read_optional_state(runtime.last_opened_port);
}

std::optional<std::chrono::steady_clock::time_point> read_last_operation_at(McfRuntime& runtime) {
  return read_optional_state(runtime.last_operation_at);
}

bool connection_confirmed(const McfRuntime& runtime) {
  // Acquire pairs with the release store in apply_device_outcome.
  return runtime.connection_confirmed.load(std::memory_order_acquire);
}

void mark_device_busy(McfRuntime& runtime) { store_state(runtime.status, ConnectionStatus::Busy); }

void record_last_opened_port(McfRuntime& runtime, std::string port) {
  store_state(runtime.last_opened_port, std::optional<std::string>(std::move(port)));
}

void record_device_outcome(McfRuntime& runtime, DeviceOutcome outcome, bool device_answered) {
  const auto instant = std::chrono::steady_clock::now();
  const DriverError* error = outcome.error();
  if (error != nullptr && is_validation(*error)) {
    // When the device answered before the validation failed, the exchange counts as a success: an
    // empty DeviceOutcome has no error. Otherwise only the status is refreshed and
    // last_operation_at is left as it was.
    if (device_answered) {
      apply_device_outcome(runtime, DeviceOutcome(), instant);
    } else {
      status_from_confirmation(runtime);
    }
    return;
  }
  apply_device_outcome(runtime, outcome, instant);
}

void apply_device_outcome(McfRuntime& runtime, DeviceOutcome outcome, std::chrono::steady_clock::time_point instant) {
  // Takes the wall clock now; the four-argument overload lets a caller give its own instant for
  // last_response_at.
  apply_device_outcome(runtime, outcome, instant, std::chrono::system_clock::now());
}

void apply_device_outcome(McfRuntime& runtime, DeviceOutcome outcome, std::chrono::steady_clock::time_point instant,
                          std::chrono::system_clock::time_point wall_now) {
  const DriverError* error = outcome.error();
  // Checked again for callers that come here directly rather than through record_device_outcome.
  if (error != nullptr && is_validation(*error)) {
    status_from_confirmation(runtime);
    return;
  }
  store_state(runtime.last_operation_at, std::optional(instant));
  const bool confirmed = device_confirmed_by(error);
  store_state(runtime.status, confirmed ? ConnectionStatus::Connected : ConnectionStatus::Disconnected);
  // The flag follows the same outcome as the status, so a later validation error without a device
  // answer restores this status.
  runtime.connection_confirmed.store(confirmed, std::memory_order_release);
  // Updated only on confirmation, so after a failure it keeps the time of the last answer.
  if (confirmed) store_state(runtime.last_response_at, std::optional<std::string>(rfc3339_utc(wall_now)));
}

Result<DevicePortGuard> lock_device_port(McfRuntime& runtime) {
  auto guard = runtime.port_lock.lock();
  // A poisoned port lock gives INTERNAL_ERROR rather than a guard.
  if (!guard) return fail(DriverError::internal(std::string(kPortLockPoisoned)));
  return std::move(*guard);
}

Result<std::optional<DevicePortGuard>> try_lock_device_port(McfRuntime& runtime) {
  auto guard = runtime.port_lock.try_lock();
  if (guard) return std::optional<DevicePortGuard>(std::move(*guard));
  // WouldBlock means another holder has the port: an empty optional, not an error. Any other
  // failure is a poisoned lock.
  if (guard.error() == LockFailure::WouldBlock) return std::optional<DevicePortGuard>();
  return fail(DriverError::internal(std::string(kPortLockPoisoned)));
}

Result<PoisonLocked<uint8_t>::Guard> lock_frame_seq(McfRuntime& runtime) {
  auto guard = runtime.frame_seq.lock();
  if (!guard) return fail(DriverError::internal(std::string(kFrameSeqPoisoned)));
  return std::move(*guard);
}

Result<PoisonMutex::Guard> lock_mock_state(McfRuntime& runtime) {
  auto guard = runtime.mock_lock.lock();
  if (!guard) return fail(DriverError::internal(std::string(kMockLockUnavailable)));
  return std::move(*guard);
}

}  // namespace eovanti
