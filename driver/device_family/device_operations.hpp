#pragma once
// The one place that chooses, for a profile, the device operations the hosted-service
// commands and the diagnostics run: certifying an invoice, reading the device
// information and probing the device. Every profile is served by the Korvane operations
// (their simulator when MCF_MOCK is on), whatever its configured device kind. The
// Datamega operations are complete behind datamega_device_operations, but this dispatch
// does not choose them.

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "driver/config/profile_config.hpp"
#include "driver/datamega/datamega_device_ops.hpp"
#include "driver/korvane/korvane_device_ops.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/model/device_invoice.hpp"
#include "driver/model/invoice_result.hpp"
#include "driver/model/device_info.hpp"

namespace eovanti {

struct ProfileDeviceOperations {
  // Waits for the device gate and certifies the invoice, writing the marks (when given)
  // from the device work.
  std::function<boost::asio::awaitable<Result<CreateInvoiceResult>>(std::shared_ptr<McfRuntime>, DeviceInvoice,
                                                                    std::shared_ptr<const InvoiceMarks>)>
      certify_invoice;
  // Certifies on the calling blocking thread with a gate permit its caller already took
  // (a new bill's journal job that finds the device free goes on to it without a
  // hand-off). Empty: only certify_invoice is offered.
  using HeldCertify = std::function<Result<CreateInvoiceResult>(McfRuntime&, GatePermit, DeviceInvoice,
                                                                std::shared_ptr<const InvoiceMarks>)>;
  HeldCertify certify_invoice_held;
  // Waits for the device gate and reads the device information.
  std::function<boost::asio::awaitable<Result<DeviceInfo>>(std::shared_ptr<McfRuntime>)> read_info;
  // Probes the configured port with the status command. Korvane: takes the device
  // gate only if it is free (DEVICE_BUSY otherwise); Datamega: waits for it.
  std::function<boost::asio::awaitable<Status>(std::shared_ptr<McfRuntime>)> probe;
};

// The operations of the profile's family, with the device's own timings (tests pass
// shorter ones).
ProfileDeviceOperations device_operations_for(const DriverProfileConfig& config,
                                              KorvaneOperationSettings settings = {});

// The operations of the Datamega family (its simulator when MCF_MOCK is on): the
// invoice and credit-note sequence, the C1h identity read and the C1h check.
ProfileDeviceOperations datamega_device_operations(DatamegaOperationSettings settings = {});

}  // namespace eovanti
