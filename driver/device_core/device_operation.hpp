#pragma once
// The frame of every device operation, whichever family it drives: the asynchronous
// side waits for the profile's device gate (in arrival order, without a time limit),
// logs the family's simulation line when MCF_MOCK is on, and hands the port work to the
// blocking pool together with the gate permit (so a caller that stops waiting cannot
// free the device early); a failed blocking task becomes INTERNAL_ERROR. The blocking
// side waits for the port lock, marks the device busy, runs the family's command
// sequence through the simulator's or the open port's transact function, records the
// outcome with the device-answered flag, then gives back the port lock and the permit.
//
// Lock order inside the blocking work: gate permit (already held) -> port lock -> what
// the family's transact function takes. The outcome is written into the runtime's
// device state before the port lock and the permit are given back.
//
// A family brings, as a DeviceFamily value, its task name, its simulation line and the
// two ways it runs a piece of work with its transact function: bound to the simulator,
// or bound to the open port.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "driver/context/blocking_work.hpp"
#include "driver/context/device_gate.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/device_core/invoice_marks.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/model/invoice_result.hpp"
#include "driver/transport/serial_link.hpp"

namespace eovanti {

// A piece of device work run with a family's transact function.
template <class Transact>
using DeviceWork = std::function<Status(const Transact&)>;

// What a family brings to the frame. `Settings` are its timings; they have `unsigned
// open_attempts`, the opening attempts of the port.
template <class Transact, class Settings>
struct DeviceFamily {
  // Names a failed blocking task in its INTERNAL_ERROR text.
  const char* task_name;
  // The simulation line, written once per simulated operation.
  void (*log_simulated_call)();
  // Runs the work with the simulator's transact function.
  Status (*on_simulator)(McfRuntime& runtime, bool& answered, const DeviceWork<Transact>& work);
  // Runs the work with the transact function of the open port.
  Status (*on_port)(McfRuntime& runtime, SerialLink& link, bool& answered, const DeviceWork<Transact>& work,
                    const Settings& settings);
};

// A command sequence of a family, with its input captured (nothing for an information
// read, the DeviceInvoice for a certification).
template <class Transact, class T>
using DeviceOperation = std::move_only_function<Result<T>(const Transact&)>;

// A family's transact function bound to the device context of one operation: each call
// is `exchange(context, command, data)`. The context must outlive the function.
template <class Reply, class Context>
std::function<Result<Reply>(uint8_t, std::string_view)> bind_transact(
    Context& context, Result<Reply> (*exchange)(Context&, uint8_t, std::string_view)) {
  return [&context, exchange](uint8_t command, std::string_view data) { return exchange(context, command, data); };
}

// A family's invoice sequence as an operation: `sequence(transact, marks)` certifies with
// the marks (null when none are given); once the device has signed, the marks'
// `certified` step runs there too, in the device work, the device still held.
template <class Transact, class Sequence>
DeviceOperation<Transact, CreateInvoiceResult> certification_operation(Sequence sequence,
                                                                        std::shared_ptr<const InvoiceMarks> marks) {
  return [sequence = std::move(sequence), marks = std::move(marks)](const Transact& transact) mutable {
    Result<CreateInvoiceResult> signed_invoice = sequence(transact, marks.get());
    if (signed_invoice && marks && marks->certified) marks->certified(*signed_invoice);
    return signed_invoice;
  };
}

// The blocking frame, the family left out: waits for the port lock (poisoned: that
// error, nothing marked or recorded), marks the device busy, runs `on_simulator` or
// opens the port (`open_attempts`; a failure is the result) and runs `on_port` on it,
// closing it before the outcome is recorded with the device-answered flag; then releases
// the port lock and the permit. Returns the error that ended the operation, if any.
Status run_device_work(McfRuntime& runtime, GatePermit permit, bool simulator, unsigned open_attempts,
                       const std::function<Status(bool& answered)>& on_simulator,
                       const std::function<Status(SerialLink&, bool& answered)>& on_port);

// The blocking work of an operation: its result, or the error that ended it first.
template <class T, class Transact, class Settings>
Result<T> device_blocking_call(const DeviceFamily<Transact, Settings>& family, McfRuntime& runtime, GatePermit permit,
                               bool simulator, std::type_identity_t<DeviceOperation<Transact, T>>& operation,
                               const Settings& settings) {
  std::optional<Result<T>> result;
  const DeviceWork<Transact> work = [&](const Transact& transact) -> Status {
    result.emplace(operation(transact));
    if (*result) return {};
    return fail(result->error());
  };
  const auto status = run_device_work(
      runtime, std::move(permit), simulator, settings.open_attempts,
      [&](bool& answered) { return family.on_simulator(runtime, answered, work); },
      [&](SerialLink& link, bool& answered) { return family.on_port(runtime, link, answered, work, settings); });
  if (!result) return fail(status.error());
  return std::move(*result);
}

// Waits for the gate, logs the simulation line when MCF_MOCK is on, and runs the
// operation on the blocking pool.
template <class T, class Transact, class Settings>
boost::asio::awaitable<Result<T>> device_operation_async(DeviceFamily<Transact, Settings> family,
                                                         std::shared_ptr<McfRuntime> runtime,
                                                         std::type_identity_t<DeviceOperation<Transact, T>> operation,
                                                         Settings settings) {
  auto permit = co_await runtime->device_gate.acquire();
  if (!permit) co_return fail(permit.error());
  const bool simulator = runtime->config.mcf_mock;
  if (simulator) family.log_simulated_call();
  // The work is built as a named value first: temporaries inside a co_await expression
  // are not handled reliably by this compiler.
  auto work = [family, runtime, held = std::move(*permit), operation = std::move(operation), simulator,
               settings]() mutable -> Result<T> {
    return device_blocking_call<T>(family, *runtime, std::move(held), simulator, operation, settings);
  };
  Result<T> result = co_await run_blocking(family.task_name, std::move(work));
  co_return result;
}

// The same on the calling blocking thread, with a permit its caller already took: the
// simulation line when MCF_MOCK is on, then the blocking work.
template <class T, class Transact, class Settings>
Result<T> device_operation_held(const DeviceFamily<Transact, Settings>& family, McfRuntime& runtime, GatePermit permit,
                                std::type_identity_t<DeviceOperation<Transact, T>> operation,
                                const Settings& settings) {
  return run_blocking_here(family.task_name, [&]() -> Result<T> {
    const bool simulator = runtime.config.mcf_mock;
    if (simulator) family.log_simulated_call();
    return device_blocking_call<T>(family, runtime, std::move(permit), simulator, operation, settings);
  });
}

}  // namespace eovanti
