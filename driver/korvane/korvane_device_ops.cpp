/*
 * Connects the Korvane command sequences and probes to the shared device-operation frame.
 * kKorvaneFamily supplies the callbacks that hand a sequence either the simulator's mock_transact
 * or the port's serial_transact, the latter with the frame sequence counter held. The probe
 * coroutines take the device gate permit without waiting and move it into blocking work. That work
 * tries the port lock, exchanges C1h and records the outcome in the runtime before the permit is
 * released. The light probe skips the exchange entirely when a device operation happened less than
 * two seconds earlier.
 */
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

Status light_probe_simulator(McfRuntime& runtime) {
  auto reply = mock_exchange(runtime, mcf_command::kStatus, {});
  if (!reply) return fail(reply.error());
  return check_c1h_reply(*reply);
}

Status light_probe_port(McfRuntime& runtime, std::chrono::milliseconds response_time) {
  // One opening attempt here, and no NAK resends below, keep the status poll short.
  auto link = open_serial_port(runtime, 1);
  if (!link) return fail(link.error());
  (void)(*link)->clear(ClearDirection::Input);
  Result<KorvaneReply> reply = fail(DriverError::internal(std::string(kFrameSeqPoisoned)));
  {
    auto seq = lock_frame_seq(runtime);
    if (!seq) {
      reply = fail(seq.error());
    } else {
      reply = bcc_exchange(**link, **seq, mcf_command::kStatus, {}, response_time, 0,
                           std::chrono::milliseconds(runtime.config.device_write_timeout_ms));
    }
  }
  // Closes the port after the sequence lock's scope has ended.
  link->reset();
  if (!reply) return fail(reply.error());
  return check_c1h_reply(*reply);
}

void log_simulated_call() { log_info(log_target::serial, "[mock] Appel MCF simulé (MCF_MOCK=true)"); }

Status on_simulator(McfRuntime& runtime, bool& answered, const DeviceWork<KorvaneTransact>& work) {
  MockDeviceContext context{runtime, answered};
  return work(bind_transact(context, &mock_transact));
}

// The frame sequence counter is locked for the whole sequence and released before the
// port is closed.
Status on_port(McfRuntime& runtime, SerialLink& link, bool& answered, const DeviceWork<KorvaneTransact>& work,
               const KorvaneOperationSettings& settings) {
  // The lock is held across the whole of `work`, so every transact in one sequence draws its
  // numbers from the same counter without interleaving.
  auto seq = lock_frame_seq(runtime);
  if (!seq) return fail(seq.error());
  SerialDeviceContext context{link, **seq, runtime, answered, settings.exchange};
  return work(bind_transact(context, &serial_transact));
}

}  // namespace

const DeviceFamily<KorvaneTransact, KorvaneOperationSettings> kKorvaneFamily{"opération MCF Korvane",
                                                                            &log_simulated_call, &on_simulator,
                                                                            &on_port};

Status serial_blocking_call(McfRuntime& runtime, GatePermit permit, std::chrono::milliseconds response_time) {
  // Moving the permit into a local keeps the gate held until this function returns, after the
  // outcome has been recorded.
  GatePermit held = std::move(permit);
  auto port = try_lock_device_port(runtime);
  if (!port) return fail(port.error());
  // An empty result means another holder has the port: DEVICE_BUSY is returned and no outcome is
  // recorded.
  if (!*port) return fail(DriverError::device_busy());
  mark_device_busy(runtime);
  const Status result = probe_c1h(runtime, response_time);
  // The instant is read after the probe; the light probe below reads it before sending.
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
  // The response time is capped at one second: 5000 ms gives 1000 ms, and 300 ms stays 300 ms.
  return std::chrono::milliseconds(std::min<uint64_t>(config.device_auto_detect_timeout_ms, 1000));
}

boost::asio::awaitable<Result<DeviceInfo>> serial_info_async(std::shared_ptr<McfRuntime> runtime,
                                                             KorvaneOperationSettings settings) {
  KorvaneOperation<DeviceInfo> read_info = [](const KorvaneTransact& transact) {
    return korvane_read_info(transact);
  };
  return serial_command_async<DeviceInfo>(std::move(runtime), std::move(read_info), settings);
}

boost::asio::awaitable<Result<DeviceInfo>> serial_command_async(std::shared_ptr<McfRuntime> runtime,
                                                                KorvaneOperationSettings settings) {
  return serial_info_async(std::move(runtime), settings);
}

KorvaneOperation<CreateInvoiceResult> korvane_invoice_operation(DeviceInvoice invoice, KorvaneOperationSettings settings,
                                                                std::shared_ptr<const InvoiceMarks> marks) {
  // The lambda is mutable so that the captured invoice can be moved into korvane_create_invoice;
  // after one call the captured invoice has been moved from.
  auto sequence = [invoice = std::move(invoice), pause = settings.payment_retry_pause,
                   resends = settings.exchange.nak_resends](const KorvaneTransact& transact,
                                                            const InvoiceMarks* marks) mutable {
    return korvane_create_invoice(transact, std::move(invoice), KorvaneInvoiceOptions{pause, marks, resends});
  };
  return certification_operation<KorvaneTransact>(std::move(sequence), std::move(marks));
}

boost::asio::awaitable<Result<CreateInvoiceResult>> korvane_invoice_async(std::shared_ptr<McfRuntime> runtime,
                                                                          DeviceInvoice invoice,
                                                                          KorvaneOperationSettings settings,
                                                                          std::shared_ptr<const InvoiceMarks> marks) {
  auto certify = korvane_invoice_operation(std::move(invoice), settings, std::move(marks));
  return serial_command_async<CreateInvoiceResult>(std::move(runtime), std::move(certify), settings);
}

boost::asio::awaitable<Status> serial_probe_async(std::shared_ptr<McfRuntime> runtime) {
  // try_acquire does not wait; if the gate is taken, its error is returned at once.
  auto permit = runtime->device_gate.try_acquire();
  if (!permit) co_return fail(permit.error());
  // Unlike the light probe, the full probe uses the whole auto-detect timeout without a cap.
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
    // A last-operation instant later than now counts as zero elapsed, which also skips the probe.
    const auto elapsed = now > *last ? now - *last : Clock::duration::zero();
    // Elapsed time is truncated to whole seconds: 1.9 s counts as 1 and skips the probe, while 2.0
    // s sends C1h. A skip releases the permit and records nothing.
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
