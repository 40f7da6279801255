#pragma once
// The asynchronous face of a Korvane device: reading its information, certifying an
// invoice, and the two connectivity probes. Reading and certifying run in the frame
// every device operation shares (driver/device_core/device_operation.hpp); the probes
// take the device gate and the port lock only when they are free.
//
// Lock order inside the blocking work: gate permit (already held) -> port lock ->
// frame sequence counter (real port) or the simulator's lock (inside mock_exchange).
// The outcome is written into the runtime's device state before the port lock and the
// permit are given back.

#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "driver/context/mcf_runtime.hpp"
#include "driver/device_core/device_operation.hpp"
#include "driver/device_core/invoice_marks.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/korvane/korvane_invoice.hpp"
#include "driver/korvane/korvane_status.hpp"
#include "driver/korvane/korvane_transact.hpp"
#include "driver/model/device_invoice.hpp"
#include "driver/model/invoice_result.hpp"

namespace eovanti {

// Timings of the operations; the defaults are the device's. Tests pass shorter ones.
struct KorvaneOperationSettings {
  KorvaneExchangeSettings exchange{};
  unsigned open_attempts = 3;
  std::chrono::milliseconds payment_retry_pause{300};
};

// The Korvane family in the frame every device operation shares: the simulator's
// transact function, or the port's with the frame sequence counter locked for the whole
// sequence (released before the port is closed).
extern const DeviceFamily<KorvaneTransact, KorvaneOperationSettings> kKorvaneFamily;

// A Korvane command sequence written against the transact contract, with its input
// captured (nothing for the information read, the DeviceInvoice for a certification).
template <class T>
using KorvaneOperation = DeviceOperation<KorvaneTransact, T>;

// ---- blocking work ----

// The blocking work of the full probe: tries the port lock (held: DEVICE_BUSY, poisoned:
// its error, nothing recorded in either case), marks the device busy, runs probe_c1h
// with the response time and records the outcome with the instant read after it.
Status serial_blocking_call(McfRuntime& runtime, GatePermit permit, std::chrono::milliseconds response_time);

// The blocking work of the light probe: tries the port lock, reads the instant before
// anything is sent, asks the simulator (MCF_MOCK on) or the port (1 opening attempt, input
// cleared, C1h with 0 NAK resends) for C1h, checks the reply and records the outcome with
// that instant. The device is not marked busy.
Status serial_check_probe(McfRuntime& runtime, GatePermit permit, std::chrono::milliseconds response_time);

// ---- asynchronous operations ----

// Waits for the gate (in arrival order, without a time limit), logs the simulator line
// when MCF_MOCK is on, and runs the operation on the blocking pool. Any sequence of the
// transact contract fits, e.g. serial_command_async<DeviceInfo>(runtime, korvane_read_info).
template <class T>
boost::asio::awaitable<Result<T>> serial_command_async(std::shared_ptr<McfRuntime> runtime,
                                                       KorvaneOperation<T> operation,
                                                       KorvaneOperationSettings settings = {}) {
  return device_operation_async<T>(kKorvaneFamily, std::move(runtime), std::move(operation), settings);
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
