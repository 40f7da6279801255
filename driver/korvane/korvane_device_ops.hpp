#pragma once
// The asynchronous face of a Korvane device: reading its information, certifying an
// invoice, and the two connectivity probes. Each operation takes the profile's device
// gate, hands the port work to the blocking pool together with the gate permit (so a
// caller that stops waiting cannot free the device early), and turns a failed blocking
// task into INTERNAL_ERROR.
//
// Lock order inside the blocking work: gate permit (already held) -> port lock ->
// frame sequence counter (real port) or the simulator's lock (inside mock_exchange).
// The outcome is written into the runtime's device state before the port lock and the
// permit are given back.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "driver/korvane/korvane_invoice.hpp"
#include "driver/korvane/korvane_transact.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/context/blocking_work.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/model/device_invoice.hpp"
#include "driver/model/invoice_result.hpp"
#include "driver/korvane/korvane_status.hpp"

namespace eovanti {

// A Korvane command sequence written against the transact contract, with its input
// captured (nothing for the information read, the DeviceInvoice for a certification).
template <class T>
using KorvaneOperation = std::move_only_function<Result<T>(const KorvaneTransact&)>;

// Timings of the operations; the defaults are the device's. Tests pass shorter ones.
struct KorvaneOperationSettings {
  KorvaneExchangeSettings exchange{};
  unsigned open_attempts = 3;
  std::chrono::milliseconds payment_retry_pause{300};
};

// INFO line written once per simulated operation.
void log_simulated_call();

// ---- blocking work ----

// The frame of serial_blocking_call, whatever the operation's result type: waits for the
// port lock (poisoned: that error, nothing marked or recorded), marks the device busy,
// runs `work` with the simulator's or the port's transact function (opening the port
// with `open_attempts` and locking the frame sequence counter for the whole sequence),
// records the outcome with the device-answered flag, then releases the port lock and
// the permit. Returns the error that ended the operation, if any.
using KorvaneWork = std::function<Status(const KorvaneTransact&)>;
Status serial_blocking_frame(McfRuntime& runtime, GatePermit permit, bool simulator, const KorvaneWork& work,
                             const KorvaneOperationSettings& settings);

// serial_blocking_call, simulator and real variants: the operation's result.
template <class T>
Result<T> serial_blocking_call(McfRuntime& runtime, GatePermit permit, bool simulator, KorvaneOperation<T>& operation,
                               const KorvaneOperationSettings& settings) {
  std::optional<Result<T>> result;
  const auto status = serial_blocking_frame(
      runtime, std::move(permit), simulator,
      [&](const KorvaneTransact& transact) -> Status {
        result.emplace(operation(transact));
        if (*result) return {};
        return fail(result->error());
      },
      settings);
  if (!result) return fail(status.error());
  return std::move(*result);
}

// serial_blocking_call, probe variant: tries the port lock (held: DEVICE_BUSY, poisoned:
// its error, nothing recorded in either case), marks the device busy, runs probe_c1h
// with the response time and records the outcome with the instant read after it.
Status serial_blocking_call(McfRuntime& runtime, GatePermit permit, std::chrono::milliseconds response_time);

// The blocking work of the light probe: tries the port lock, reads the instant before
// anything is sent, asks the simulator (MCF_MOCK on) or the port (1 opening attempt, input
// cleared, C1h with 0 NAK resends) for C1h, checks the reply and records the outcome with
// that instant. The device is not marked busy.
Status serial_check_probe(McfRuntime& runtime, GatePermit permit, std::chrono::milliseconds response_time);

// ---- asynchronous operations ----

namespace device_detail {
// The text naming a blocking task in its failure message.
inline constexpr const char* kKorvaneTask = "opération MCF Korvane";
}  // namespace device_detail

// Waits for the gate (in arrival order, without a time limit), logs the simulator line
// when MCF_MOCK is on, and runs the operation on the blocking pool. Any sequence of the
// transact contract fits, e.g. serial_command_async<DeviceInfo>(runtime, korvane_read_info).
template <class T>
boost::asio::awaitable<Result<T>> serial_command_async(std::shared_ptr<McfRuntime> runtime,
                                                       KorvaneOperation<T> operation,
                                                       KorvaneOperationSettings settings = {}) {
  auto permit = co_await runtime->device_gate.acquire();
  if (!permit) co_return fail(permit.error());
  const bool simulator = runtime->config.mcf_mock;
  if (simulator) log_simulated_call();
  // The work is built as a named value first: temporaries inside a co_await expression
  // are not handled reliably by this compiler.
  auto work = [runtime, held = std::move(*permit), operation = std::move(operation), simulator,
               settings]() mutable -> Result<T> {
    return serial_blocking_call<T>(*runtime, std::move(held), simulator, operation, settings);
  };
  Result<T> result = co_await run_blocking(device_detail::kKorvaneTask, std::move(work));
  co_return result;
}

// The device information (C1h, C2h, 2Bh "I0".."I4"); the /info route uses it.
boost::asio::awaitable<Result<DeviceInfo>> serial_info_async(std::shared_ptr<McfRuntime> runtime,
                                                             KorvaneOperationSettings settings = {});
// The same operation under the name the hosted-service INFO command uses; equivalent to
// serial_command_async<DeviceInfo>(runtime, korvane_read_info).
boost::asio::awaitable<Result<DeviceInfo>> serial_command_async(std::shared_ptr<McfRuntime> runtime,
                                                                KorvaneOperationSettings settings = {});

// The Korvane invoice sequence as an operation, the DeviceInvoice moved in. The marks,
// when given, are written from the device work, the device held; once the device has
// signed, their `certified` step runs there too.
KorvaneOperation<CreateInvoiceResult> korvane_invoice_operation(DeviceInvoice invoice, KorvaneOperationSettings settings,
                                                                std::shared_ptr<const InvoiceMarks> marks);

// Certifies one invoice: waits for the gate and runs korvane_invoice_operation on the
// blocking pool.
boost::asio::awaitable<Result<CreateInvoiceResult>> korvane_invoice_async(
    std::shared_ptr<McfRuntime> runtime, DeviceInvoice invoice, KorvaneOperationSettings settings = {},
    std::shared_ptr<const InvoiceMarks> marks = {});

// The same on the calling blocking thread, with a permit its caller already took: the
// simulator line when MCF_MOCK is on, then the blocking call.
Result<CreateInvoiceResult> korvane_invoice_held(McfRuntime& runtime, GatePermit permit, DeviceInvoice invoice,
                                                 KorvaneOperationSettings settings = {},
                                                 std::shared_ptr<const InvoiceMarks> marks = {});

// The full probe: takes the permit only if it is free (DEVICE_BUSY otherwise), then C1h
// within DEVICE_AUTO_DETECT_TIMEOUT_MS on the configured port, also with MCF_MOCK on.
boost::asio::awaitable<Status> serial_probe_async(std::shared_ptr<McfRuntime> runtime);

// The light probe of the desktop status poll: permit only if free; success without
// sending anything while the last device operation is less than 2 s old; otherwise C1h
// within the smaller of DEVICE_AUTO_DETECT_TIMEOUT_MS and 1 s, from the simulator when
// MCF_MOCK is on.
boost::asio::awaitable<Status> serial_check_async(std::shared_ptr<McfRuntime> runtime);

// The response time of the light probe.
std::chrono::milliseconds light_probe_response_time(const DriverProfileConfig& config);

}  // namespace eovanti
