#pragma once
// The asynchronous face of a Datamega device: reading its information, the
// connectivity check and certifying an invoice or a credit note. Each operation waits
// for the profile's device gate (no time limit, in arrival order), hands the port work
// to the blocking pool together with the gate permit (so a caller that stops waiting
// cannot free the device early), and turns a failed blocking task into INTERNAL_ERROR.
//
// Lock order inside the blocking work: gate permit (already held) -> port lock. Every
// operation numbers its frames from SEQ 0x20 with a counter of its own; the simulator
// takes no lock of its own and waits no delay. The outcome is written into the
// runtime's device state before the port lock and the permit are given back.

#include <functional>
#include <variant>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "driver/context/blocking_work.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/datamega/datamega_invoice.hpp"
#include "driver/datamega/datamega_reply.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/model/device_info.hpp"
#include "driver/model/device_invoice.hpp"
#include "driver/model/invoice_result.hpp"

namespace eovanti {

// A Datamega command sequence written against the transact contract, with its input
// captured (nothing for the information read and the check, the DeviceInvoice for a
// certification).
template <class T>
using DatamegaOperation = std::move_only_function<Result<T>(const DatamegaTransact&)>;

struct DatamegaOperationSettings {
  unsigned open_attempts = 3;
};

// INFO "[mock] Appel Datamega simulé (MCF_MOCK=true)", once per simulated operation.
void datamega_mock_call_event();

// ---- blocking work ----

// The frame of datamega_blocking_call, whatever the operation's result type: waits for
// the port lock (poisoned: that error, nothing marked or recorded), marks the device
// busy, runs `work` with the simulator's or the port's transact function (the port
// opened with `open_attempts` and closed before the outcome), records the outcome with
// the device-answered flag, then releases the port lock and the permit. Returns the
// error that ended the operation, if any.
using DatamegaWork = std::function<Status(const DatamegaTransact&)>;
Status datamega_blocking_frame(McfRuntime& runtime, GatePermit permit, bool simulator, const DatamegaWork& work,
                               const DatamegaOperationSettings& settings);

template <class T>
Result<T> datamega_blocking_call(McfRuntime& runtime, GatePermit permit, bool simulator,
                                 DatamegaOperation<T>& operation, const DatamegaOperationSettings& settings) {
  std::optional<Result<T>> result;
  const auto status = datamega_blocking_frame(
      runtime, std::move(permit), simulator,
      [&](const DatamegaTransact& transact) -> Status {
        result.emplace(operation(transact));
        if (*result) return {};
        return fail(result->error());
      },
      settings);
  if (!result) return fail(status.error());
  return std::move(*result);
}

// ---- asynchronous operations ----

namespace datamega_detail {
inline constexpr const char* kDatamegaTask = "opération MCF Datamega";
}  // namespace datamega_detail

// Waits for the gate, logs the simulation line when MCF_MOCK is on, and runs the
// operation on the blocking pool.
template <class T>
boost::asio::awaitable<Result<T>> datamega_operation_async(std::shared_ptr<McfRuntime> runtime,
                                                           DatamegaOperation<T> operation,
                                                           DatamegaOperationSettings settings = {}) {
  auto permit = co_await runtime->device_gate.acquire();
  if (!permit) co_return fail(permit.error());
  const bool simulator = runtime->config.mcf_mock;
  if (simulator) datamega_mock_call_event();
  // Named first: temporaries inside a co_await expression are not handled reliably by
  // this compiler.
  auto work = [runtime, held = std::move(*permit), operation = std::move(operation), simulator,
               settings]() mutable -> Result<T> {
    return datamega_blocking_call<T>(*runtime, std::move(held), simulator, operation, settings);
  };
  Result<T> result = co_await run_blocking(datamega_detail::kDatamegaTask, std::move(work));
  co_return result;
}

// The device information (C1h) for the hosted service's INFO command.
boost::asio::awaitable<Result<DeviceInfo>> datamega_command_async(std::shared_ptr<McfRuntime> runtime,
                                                                  DatamegaOperationSettings settings = {});
// The same operation for the /info route.
boost::asio::awaitable<Result<DeviceInfo>> datamega_info_async(std::shared_ptr<McfRuntime> runtime,
                                                               DatamegaOperationSettings settings = {});

// The connectivity check (CHECK and /check alike): C1h answered "1" with the six
// identity fields. Waits for the gate and the port lock behind a running operation;
// never answers busy by itself.
boost::asio::awaitable<Status> datamega_check_async(std::shared_ptr<McfRuntime> runtime,
                                                    DatamegaOperationSettings settings = {});

// The invoice or credit-note sequence as an operation, the DeviceInvoice moved in, with
// the profile's DATAMEGA_TAX_MAP and DATAMEGA_CLIENT_TYPE_FORMAT. The certification's
// marks, when given, are written from the device work, the device held; once the device
// has signed, their `certified` step runs there too.
DatamegaOperation<CreateInvoiceResult> datamega_invoice_operation(const DriverProfileConfig& config,
                                                                  DeviceInvoice invoice,
                                                                  std::shared_ptr<const InvoiceMarks> marks);

// Certifies one invoice or credit note: waits for the gate and runs
// datamega_invoice_operation on the blocking pool.
boost::asio::awaitable<Result<CreateInvoiceResult>> datamega_invoice_async(
    std::shared_ptr<McfRuntime> runtime, DeviceInvoice invoice, DatamegaOperationSettings settings = {},
    std::shared_ptr<const InvoiceMarks> marks = {});

// The same on the calling blocking thread, with a permit its caller already took: the
// simulation line when MCF_MOCK is on, then the blocking call.
Result<CreateInvoiceResult> datamega_invoice_held(McfRuntime& runtime, GatePermit permit, DeviceInvoice invoice,
                                                  DatamegaOperationSettings settings = {},
                                                  std::shared_ptr<const InvoiceMarks> marks = {});

}  // namespace eovanti
