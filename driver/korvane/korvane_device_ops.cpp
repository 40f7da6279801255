#include "driver/korvane/korvane_device_ops.hpp"

#include <algorithm>

#include "driver/korvane/korvane_invoice.hpp"
#include "driver/logging/log.hpp"
#include "driver/korvane/mock_exchange.hpp"
#include "driver/korvane/bcc_exchange.hpp"
#include "driver/korvane/connectivity_probe.hpp"
#include "driver/transport/serial_port.hpp"

namespace eovanti {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kStatusCommand = 0xC1;

// Opens the port, locks the frame sequence counter for the whole sequence, runs the
// work, then releases the counter before the port is closed.
Status run_on_port(McfRuntime& runtime, bool& answered, const KorvaneWork& work,
                   const KorvaneOperationSettings& settings) {
  auto link = open_serial_port(runtime, settings.open_attempts);
  if (!link) return fail(link.error());
  Status result;
  {
    auto seq = lock_frame_seq(runtime);
    if (!seq) {
      result = fail(seq.error());
    } else {
      SerialDeviceContext context{**link, **seq, runtime, answered, settings.exchange};
      result = work(bind_transact(context));
    }
  }
  link->reset();
  return result;
}

Status light_probe_simulator(McfRuntime& runtime) {
  auto reply = mock_exchange(runtime, kStatusCommand, {});
  if (!reply) return fail(reply.error());
  return check_c1h_reply(*reply);
}

Status light_probe_port(McfRuntime& runtime, std::chrono::milliseconds response_time) {
  auto link = open_serial_port(runtime, 1);
  if (!link) return fail(link.error());
  (void)(*link)->clear(ClearDirection::Input);
  Result<KorvaneReply> reply = fail(DriverError::internal(std::string(kFrameSeqPoisoned)));
  {
    auto seq = lock_frame_seq(runtime);
    if (!seq) {
      reply = fail(seq.error());
    } else {
      reply = bcc_exchange(**link, **seq, kStatusCommand, {}, response_time, 0,
                           std::chrono::milliseconds(runtime.config.device_write_timeout_ms));
    }
  }
  link->reset();
  if (!reply) return fail(reply.error());
  return check_c1h_reply(*reply);
}

}  // namespace

void log_simulated_call() { log_info(log_target::serial, "[mock] Appel MCF simulé (MCF_MOCK=true)"); }

Status serial_blocking_frame(McfRuntime& runtime, GatePermit permit, bool simulator, const KorvaneWork& work,
                             const KorvaneOperationSettings& settings) {
  // Declared first so that it is given back last, after the port lock.
  GatePermit held = std::move(permit);
  auto port = lock_device_port(runtime);
  if (!port) return fail(port.error());
  mark_device_busy(runtime);
  bool answered = false;
  Status result;
  if (simulator) {
    MockDeviceContext context{runtime, answered};
    result = work(bind_transact(context));
  } else {
    result = run_on_port(runtime, answered, work, settings);
  }
  record_device_outcome(runtime, result, answered);
  return result;
}

Status serial_blocking_call(McfRuntime& runtime, GatePermit permit, std::chrono::milliseconds response_time) {
  GatePermit held = std::move(permit);
  auto port = try_lock_device_port(runtime);
  if (!port) return fail(port.error());
  if (!*port) return fail(DriverError::device_busy());
  mark_device_busy(runtime);
  const Status result = probe_c1h(runtime, response_time);
  apply_device_outcome(runtime, result, Clock::now());
  return result;
}

Status serial_check_probe(McfRuntime& runtime, GatePermit permit, std::chrono::milliseconds response_time) {
  GatePermit held = std::move(permit);
  auto port = try_lock_device_port(runtime);
  if (!port) return fail(port.error());
  if (!*port) return fail(DriverError::device_busy());
  const auto instant = Clock::now();
  const Status result =
      runtime.config.mcf_mock ? light_probe_simulator(runtime) : light_probe_port(runtime, response_time);
  apply_device_outcome(runtime, result, instant);
  return result;
}

std::chrono::milliseconds light_probe_response_time(const DriverProfileConfig& config) {
  return std::chrono::milliseconds(std::min<uint64_t>(config.device_auto_detect_timeout_ms, 1000));
}

boost::asio::awaitable<Result<DeviceInfo>> serial_info_async(std::shared_ptr<McfRuntime> runtime,
                                                             KorvaneOperationSettings settings) {
  KorvaneOperation<DeviceInfo> read_info = [](const KorvaneTransact& transact) {
    return korvane_read_info(transact);
  };
  auto result = co_await serial_command_async<DeviceInfo>(std::move(runtime), std::move(read_info), settings);
  co_return result;
}

boost::asio::awaitable<Result<DeviceInfo>> serial_command_async(std::shared_ptr<McfRuntime> runtime,
                                                                KorvaneOperationSettings settings) {
  auto result = co_await serial_info_async(std::move(runtime), settings);
  co_return result;
}

KorvaneOperation<CreateInvoiceResult> korvane_invoice_operation(DeviceInvoice invoice, KorvaneOperationSettings settings,
                                                                std::shared_ptr<const InvoiceMarks> marks) {
  return [invoice = std::move(invoice), pause = settings.payment_retry_pause,
          marks = std::move(marks)](const KorvaneTransact& transact) mutable {
    auto signed_invoice =
        korvane_create_invoice(transact, std::move(invoice), KorvaneInvoiceOptions{pause, marks.get()});
    if (signed_invoice && marks && marks->certified) marks->certified(*signed_invoice);
    return signed_invoice;
  };
}

boost::asio::awaitable<Result<CreateInvoiceResult>> korvane_invoice_async(std::shared_ptr<McfRuntime> runtime,
                                                                          DeviceInvoice invoice,
                                                                          KorvaneOperationSettings settings,
                                                                          std::shared_ptr<const InvoiceMarks> marks) {
  auto certify = korvane_invoice_operation(std::move(invoice), settings, std::move(marks));
  auto result = co_await serial_command_async<CreateInvoiceResult>(std::move(runtime), std::move(certify), settings);
  co_return result;
}

Result<CreateInvoiceResult> korvane_invoice_held(McfRuntime& runtime, GatePermit permit, DeviceInvoice invoice,
                                                 KorvaneOperationSettings settings,
                                                 std::shared_ptr<const InvoiceMarks> marks) {
  return run_blocking_here(device_detail::kKorvaneTask, [&]() -> Result<CreateInvoiceResult> {
    const bool simulator = runtime.config.mcf_mock;
    if (simulator) log_simulated_call();
    auto certify = korvane_invoice_operation(std::move(invoice), settings, std::move(marks));
    return serial_blocking_call<CreateInvoiceResult>(runtime, std::move(permit), simulator, certify, settings);
  });
}

boost::asio::awaitable<Status> serial_probe_async(std::shared_ptr<McfRuntime> runtime) {
  auto permit = runtime->device_gate.try_acquire();
  if (!permit) co_return fail(permit.error());
  const std::chrono::milliseconds response_time(runtime->config.device_auto_detect_timeout_ms);
  auto work = [runtime, held = std::move(*permit), response_time]() mutable -> Status {
    return serial_blocking_call(*runtime, std::move(held), response_time);
  };
  Status result = co_await run_blocking("sonde MCF C1h", std::move(work));
  co_return result;
}

boost::asio::awaitable<Status> serial_check_async(std::shared_ptr<McfRuntime> runtime) {
  const auto response_time = light_probe_response_time(runtime->config);
  auto permit = runtime->device_gate.try_acquire();
  if (!permit) co_return fail(permit.error());
  if (const auto last = read_last_operation_at(*runtime)) {
    const auto now = Clock::now();
    const auto elapsed = now > *last ? now - *last : Clock::duration::zero();
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() < 2) {
      permit->release();
      co_return Status{};
    }
  }
  auto work = [runtime, held = std::move(*permit), response_time]() mutable -> Status {
    return serial_check_probe(*runtime, std::move(held), response_time);
  };
  Status result = co_await run_blocking("sonde légère MCF C1h", std::move(work));
  co_return result;
}

}  // namespace eovanti
