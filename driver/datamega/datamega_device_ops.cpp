#include "driver/datamega/datamega_device_ops.hpp"

#include <string_view>

#include "driver/datamega/datamega_commands.hpp"
#include "driver/datamega/datamega_exchange.hpp"
#include "driver/datamega/datamega_frame.hpp"
#include "driver/datamega/datamega_transact.hpp"
#include "driver/logging/log.hpp"
#include "driver/transport/serial_port.hpp"

namespace eovanti {

namespace {

constexpr std::string_view kDatamegaSerialTarget = "e_ovanti_driver::driver::datamega::serial";

// Opens the port, runs the work with a fresh counter at 0x20, closes the port.
Status run_on_port(McfRuntime& runtime, bool& answered, const DatamegaWork& work,
                   const DatamegaOperationSettings& settings) {
  const auto response_timeout = datamega_response_timeout(runtime.config.datamega_response_timeout_ms);
  auto link = open_serial_port(runtime, settings.open_attempts);
  if (!link) return fail(link.error());
  DatamegaSerialState state{**link, datamega::kFirstSeq, response_timeout, answered};
  const Status result = work(bind_datamega_transact(state));
  link->reset();
  return result;
}

}  // namespace

void datamega_mock_call_event() { log_info(kDatamegaSerialTarget, "[mock] Appel Datamega simulé (MCF_MOCK=true)"); }

Status datamega_blocking_frame(McfRuntime& runtime, GatePermit permit, bool simulator, const DatamegaWork& work,
                               const DatamegaOperationSettings& settings) {
  // Declared first so that it is given back last, after the port lock.
  GatePermit held = std::move(permit);
  auto port = lock_device_port(runtime);
  if (!port) return fail(port.error());
  mark_device_busy(runtime);
  bool answered = false;
  Status result;
  if (simulator) {
    DatamegaMockState state{0, answered};
    result = work(bind_datamega_transact(state));
  } else {
    result = run_on_port(runtime, answered, work, settings);
  }
  record_device_outcome(runtime, result, answered);
  return result;
}

boost::asio::awaitable<Result<DeviceInfo>> datamega_info_async(std::shared_ptr<McfRuntime> runtime,
                                                               DatamegaOperationSettings settings) {
  DatamegaOperation<DeviceInfo> read_info = [](const DatamegaTransact& transact) {
    return datamega_get_info(transact);
  };
  return datamega_operation_async<DeviceInfo>(std::move(runtime), std::move(read_info), settings);
}

boost::asio::awaitable<Result<DeviceInfo>> datamega_command_async(std::shared_ptr<McfRuntime> runtime,
                                                                  DatamegaOperationSettings settings) {
  return datamega_info_async(std::move(runtime), settings);
}

boost::asio::awaitable<Status> datamega_check_async(std::shared_ptr<McfRuntime> runtime,
                                                    DatamegaOperationSettings settings) {
  DatamegaOperation<std::monostate> check = [](const DatamegaTransact& transact) -> Result<std::monostate> {
    auto checked = datamega_check_status(transact);
    if (!checked) return fail(checked.error());
    return std::monostate{};
  };
  auto result = co_await datamega_operation_async<std::monostate>(std::move(runtime), std::move(check), settings);
  if (!result) co_return fail(result.error());
  co_return Status{};
}

DatamegaOperation<CreateInvoiceResult> datamega_invoice_operation(const DriverProfileConfig& config,
                                                                  DeviceInvoice invoice,
                                                                  std::shared_ptr<const InvoiceMarks> marks) {
  DatamegaInvoiceOptions options{config.datamega_tax_map, config.datamega_client_type_format, nullptr};
  return [invoice = std::move(invoice), options = std::move(options),
          marks = std::move(marks)](const DatamegaTransact& transact) mutable {
    options.marks = marks.get();
    auto signed_invoice = datamega_create_invoice(transact, std::move(invoice), options);
    if (signed_invoice && marks && marks->certified) marks->certified(*signed_invoice);
    return signed_invoice;
  };
}

boost::asio::awaitable<Result<CreateInvoiceResult>> datamega_invoice_async(std::shared_ptr<McfRuntime> runtime,
                                                                           DeviceInvoice invoice,
                                                                           DatamegaOperationSettings settings,
                                                                           std::shared_ptr<const InvoiceMarks> marks) {
  auto certify = datamega_invoice_operation(runtime->config, std::move(invoice), std::move(marks));
  // Not a coroutine itself: the runtime and the operation move into the frame of the
  // awaitable it returns.
  return datamega_operation_async<CreateInvoiceResult>(std::move(runtime), std::move(certify), settings);
}

Result<CreateInvoiceResult> datamega_invoice_held(McfRuntime& runtime, GatePermit permit, DeviceInvoice invoice,
                                                  DatamegaOperationSettings settings,
                                                  std::shared_ptr<const InvoiceMarks> marks) {
  return run_blocking_here(datamega_detail::kDatamegaTask, [&]() -> Result<CreateInvoiceResult> {
    const bool simulator = runtime.config.mcf_mock;
    if (simulator) datamega_mock_call_event();
    auto certify = datamega_invoice_operation(runtime.config, std::move(invoice), std::move(marks));
    return datamega_blocking_call<CreateInvoiceResult>(runtime, std::move(permit), simulator, certify, settings);
  });
}

}  // namespace eovanti
