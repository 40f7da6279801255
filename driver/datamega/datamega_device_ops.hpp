#pragma once
// The asynchronous face of a Datamega device: reading its information, the
// connectivity check and certifying an invoice or a credit note. Every operation runs in
// the frame every device operation shares (driver/device_core/device_operation.hpp): it
// waits for the profile's device gate (no time limit, in arrival order), hands the port
// work to the blocking pool together with the gate permit (so a caller that stops
// waiting cannot free the device early), and turns a failed blocking task into
// INTERNAL_ERROR.
//
// Lock order inside the blocking work: gate permit (already held) -> port lock. Every
// operation numbers its frames from SEQ 0x20 with a counter of its own; the simulator
// takes no lock of its own and waits no delay. The outcome is written into the
// runtime's device state before the port lock and the permit are given back.

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "driver/context/mcf_runtime.hpp"
#include "driver/datamega/datamega_invoice.hpp"
#include "driver/datamega/datamega_reply.hpp"
#include "driver/device_core/device_operation.hpp"
#include "driver/device_core/invoice_marks.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/model/device_info.hpp"
#include "driver/model/device_invoice.hpp"
#include "driver/model/invoice_result.hpp"

namespace eovanti {

struct DatamegaOperationSettings {
  unsigned open_attempts = 3;
};

// The Datamega family in the frame every device operation shares: the simulator's
// transact function (its 41h state at 0, no lock, no delay), or the port's with a
// sequence counter of the operation's own from 0x20 and the profile's
// DATAMEGA_RESPONSE_TIMEOUT_MS.
extern const DeviceFamily<DatamegaTransact, DatamegaOperationSettings> kDatamegaFamily;

// A Datamega command sequence written against the transact contract, with its input
// captured (nothing for the information read and the check, the DeviceInvoice for a
// certification).
template <class T>
using DatamegaOperation = DeviceOperation<DatamegaTransact, T>;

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

}  // namespace eovanti
