#pragma once
// The per-profile runtime context: settings, the locks that serialise device access,
// the simulated device, the journal holder and the device state the diagnostics report.
//
// Lock order of one device operation: device_gate (asynchronous, before any blocking
// work) -> port_lock (blocking thread) -> frame_seq (Korvane, real port) or mock_lock
// (Korvane simulator). The device-state locks are taken one at a time, only for one
// read or store; a poisoned one is no error (reads give nothing, writes are skipped).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/config/profile_config.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/context/device_gate.hpp"
#include "driver/context/poison_lock.hpp"

namespace eovanti {

// Defined by the simulator and the journal; the runtime only holds them.
struct MockDeviceState;
class OperationJournal;

enum class ConnectionStatus { Unknown, Connected, Busy, Disconnected };

// "unknown", "connected", "busy", "disconnected".
std::string_view connection_status_text(ConnectionStatus status) noexcept;

// Fixed texts of the poisoned locks held by the runtime.
inline constexpr std::string_view kPortLockPoisoned = "Verrou série empoisonné";
inline constexpr std::string_view kFrameSeqPoisoned = "Séquence MCF empoisonnée";
inline constexpr std::string_view kMockLockUnavailable = "Verrou simulateur indisponible";
inline constexpr std::string_view kJournalLockPoisoned = "Verrou du Registre fiscal empoisonné";

// The protocol id both device families report.
inline constexpr std::string_view kMcfProtocolId = "burkina-sfe-mcf-bcc";

inline constexpr uint8_t kFirstFrameSeq = 0x20;

struct McfRuntime {
  explicit McfRuntime(DriverProfileConfig profile, std::shared_ptr<MockDeviceState> mock = nullptr,
                      std::shared_ptr<OperationJournal> journal_holder = nullptr);
  McfRuntime(const McfRuntime&) = delete;
  McfRuntime& operator=(const McfRuntime&) = delete;

  // The profile's settings, read without a lock.
  const DriverProfileConfig config;
  // Admits one device operation at a time.
  DeviceGate device_gate{1};
  // Held by the blocking work for the whole time the port is open or the simulator used.
  PoisonMutex port_lock;
  // The Korvane frame sequence counter.
  PoisonLocked<uint8_t> frame_seq{kFirstFrameSeq};
  // The simulated device; mock_lock guards it ("Verrou simulateur indisponible").
  PoisonMutex mock_lock;
  std::shared_ptr<MockDeviceState> mock_state;
  // The journal holder (it has its own lock).
  std::shared_ptr<OperationJournal> journal;

  // Device state.
  PoisonLocked<ConnectionStatus> status{ConnectionStatus::Unknown};
  PoisonLocked<std::optional<std::string>> last_response_at;
  PoisonLocked<std::optional<std::chrono::steady_clock::time_point>> last_operation_at;
  PoisonLocked<std::optional<std::string>> last_opened_port;
  std::atomic<bool> connection_confirmed{false};
};

// ---- device-state readers and writers (never fail) ----

// Disconnected when the lock is poisoned.
ConnectionStatus connection_status(McfRuntime& runtime);
std::optional<std::string> read_last_response_at(McfRuntime& runtime);
std::optional<std::string> read_last_opened_port(McfRuntime& runtime);
std::optional<std::chrono::steady_clock::time_point> read_last_operation_at(McfRuntime& runtime);
bool connection_confirmed(const McfRuntime& runtime);

// Called by every device operation once it holds the port lock, before it talks to
// the device.
void mark_device_busy(McfRuntime& runtime);

// Stores the name of the port just opened; dropped when the lock is poisoned.
void record_last_opened_port(McfRuntime& runtime, std::string port);

// The end of one device operation: success, or its error. Built implicitly from any
// Result<T> (and Status); it only points into it, so use it as an argument only.
class DeviceOutcome {
 public:
  DeviceOutcome() noexcept = default;  // success
  DeviceOutcome(const DriverError& error) noexcept : error_(&error) {}
  template <class T>
  DeviceOutcome(const Result<T>& result) noexcept : error_(result ? nullptr : &result.error()) {}

  const DriverError* error() const noexcept { return error_; }

 private:
  const DriverError* error_ = nullptr;
};

// Records the end of a device operation. A Validation (or body validation) error counts
// as a success when the device answered during the operation; before any answer it only
// sets the status (connected if the connection was confirmed, else disconnected).
void record_device_outcome(McfRuntime& runtime, DeviceOutcome outcome, bool device_answered);

// The recording step itself (probes and status checks call it directly): stores the
// instant, the status and the confirmation, and on a confirmed outcome the current UTC
// time as last_response_at.
void apply_device_outcome(McfRuntime& runtime, DeviceOutcome outcome, std::chrono::steady_clock::time_point instant);
// The same with the wall-clock time given (last_response_at is written from it).
void apply_device_outcome(McfRuntime& runtime, DeviceOutcome outcome, std::chrono::steady_clock::time_point instant,
                          std::chrono::system_clock::time_point wall_now);

// ---- locks of the runtime, as errors ----

using DevicePortGuard = PoisonMutex::Guard;

// Waits for the port lock. Poisoned: INTERNAL_ERROR "Verrou série empoisonné".
Result<DevicePortGuard> lock_device_port(McfRuntime& runtime);
// Takes the port lock only if free: the guard, nullopt when another holder has it, or
// INTERNAL_ERROR "Verrou série empoisonné" when it is free but poisoned.
Result<std::optional<DevicePortGuard>> try_lock_device_port(McfRuntime& runtime);
// Waits for the frame sequence counter. Poisoned: INTERNAL_ERROR "Séquence MCF empoisonnée".
Result<PoisonLocked<uint8_t>::Guard> lock_frame_seq(McfRuntime& runtime);
// Waits for the simulator's lock. Poisoned: INTERNAL_ERROR "Verrou simulateur indisponible".
Result<PoisonMutex::Guard> lock_mock_state(McfRuntime& runtime);

}  // namespace eovanti
