/*
 * Plugs the Datamega protocol into the shared device-operation frame. A family record holds the
 * operation's label, the simulated-call log line and two ways to build a transact callable: from
 * simulator state or from serial-port state. Each public operation wraps a command sequence
 * written against that callable and hands it to device_operation_async. The information read, the
 * check and invoice certification differ only in the sequence they pass. The frame picks which of
 * the two transact builders runs.
 */
#include "driver/datamega/datamega_device_ops.hpp"

#include <string_view>
#include <variant>

#include "driver/datamega/datamega_commands.hpp"
#include "driver/datamega/datamega_exchange.hpp"
#include "driver/datamega/datamega_frame.hpp"
#include "driver/datamega/datamega_transact.hpp"
#include "driver/logging/log.hpp"

namespace eovanti {

namespace {

constexpr std::string_view kDatamegaSerialTarget = "e_ovanti_driver::driver::datamega::serial";

void log_simulated_call() { log_info(kDatamegaSerialTarget, "[mock] Appel Datamega simulé (MCF_MOCK=true)"); }

// The simulator state starts its 41h counter at 0, and the answered flag is handed on with it. The
// runtime goes unused because the simulator takes no lock.
Status on_simulator(McfRuntime& /*runtime*/, bool& answered, const DeviceWork<DatamegaTransact>& work) {
  DatamegaMockState state{0, answered};
  return work(bind_transact(state, &datamega_mock_transact));
}

Status on_port(McfRuntime& runtime, SerialLink& link, bool& answered, const DeviceWork<DatamegaTransact>& work,
               const DatamegaOperationSettings& /*settings*/) {
  // Each operation gets a fresh sequence from datamega::kFirstSeq rather than the runtime's
  // frame_seq, so numbering restarts per operation. The profile timeout passes through
  // datamega_response_timeout, which turns 0 into 1 ms.
  DatamegaSerialState state{link, datamega::kFirstSeq,
                            datamega_response_timeout(runtime.config.datamega_response_timeout_ms), answered};
  return work(bind_transact(state, &datamega_serial_transact));
}

}  // namespace

// Arguments in order: the operation's label, the simulated-call logger, the simulator runner and
// the port runner.
const DeviceFamily<DatamegaTransact, DatamegaOperationSettings> kDatamegaFamily{"opération MCF Datamega",
                                                                               &log_simulated_call, &on_simulator,
                                                                               &on_port};

boost::asio::awaitable<Result<DeviceInfo>> datamega_info_async(std::shared_ptr<McfRuntime> runtime,
                                                               DatamegaOperationSettings settings) {
  DatamegaOperation<DeviceInfo> read_info = [](const DatamegaTransact& transact) {
    return datamega_get_info(transact);
  };
  return device_operation_async<DeviceInfo>(kDatamegaFamily, std::move(runtime), std::move(read_info), settings);
}

// The INFO command and the /info route run the same C1h read.
boost::asio::awaitable<Result<DeviceInfo>> datamega_command_async(std::shared_ptr<McfRuntime> runtime,
                                                                  DatamegaOperationSettings settings) {
  return datamega_info_async(std::move(runtime), settings);
}

boost::asio::awaitable<Status> datamega_check_async(std::shared_ptr<McfRuntime> runtime,
                                                    DatamegaOperationSettings settings) {
  // An operation must yield a value, so the check's Status is carried as std::monostate. It
  // becomes a Status again once the frame returns.
  DatamegaOperation<std::monostate> check = [](const DatamegaTransact& transact) -> Result<std::monostate> {
    auto checked = datamega_check_status(transact);
    if (!checked) return fail(checked.error());
    return std::monostate{};
  };
  auto result =
      co_await device_operation_async<std::monostate>(kDatamegaFamily, std::move(runtime), std::move(check), settings);
  if (!result) co_return fail(result.error());
  co_return Status{};
}

DatamegaOperation<CreateInvoiceResult> datamega_invoice_operation(const DriverProfileConfig& config,
                                                                  DeviceInvoice invoice,
                                                                  std::shared_ptr<const InvoiceMarks> marks) {
  // The options are built once from the profile's tax map and client-type format, with marks left
  // null. The lambda is mutable so each call can set marks and move the captured invoice out. A
  // second call would see the moved-from invoice.
  auto sequence = [invoice = std::move(invoice),
                   options = DatamegaInvoiceOptions{config.datamega_tax_map, config.datamega_client_type_format,
                                                    nullptr}](const DatamegaTransact& transact,
                                                              const InvoiceMarks* marks) mutable {
    // The marks pointer is supplied at call time by certification_operation, which is given
    // ownership of the shared marks below.
    options.marks = marks;
    return datamega_create_invoice(transact, std::move(invoice), options);
  };
  return certification_operation<DatamegaTransact>(std::move(sequence), std::move(marks));
}

boost::asio::awaitable<Result<CreateInvoiceResult>> datamega_invoice_async(std::shared_ptr<McfRuntime> runtime,
                                                                           DeviceInvoice invoice,
                                                                           DatamegaOperationSettings settings,
                                                                           std::shared_ptr<const InvoiceMarks> marks) {
  // The operation is built before the runtime is moved into the call, because it reads
  // runtime->config. Swapping these two lines would read through a moved-from pointer.
  auto certify = datamega_invoice_operation(runtime->config, std::move(invoice), std::move(marks));
  return device_operation_async<CreateInvoiceResult>(kDatamegaFamily, std::move(runtime), std::move(certify), settings);
}

}  // namespace eovanti
