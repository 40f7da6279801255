#include "driver/device_family/device_operations.hpp"

#include <utility>

namespace eovanti {

ProfileDeviceOperations device_operations_for(const DriverProfileConfig& /*config*/,
                                              KorvaneOperationSettings settings) {
  // Only the Korvane family is driven from the command channels for now; the configured
  // kind still names the journal's device kind and shows in the port overview.
  ProfileDeviceOperations ops;
  ops.certify_invoice = [settings](std::shared_ptr<McfRuntime> runtime, DeviceInvoice invoice,
                                   std::shared_ptr<const InvoiceMarks> marks) {
    return korvane_invoice_async(std::move(runtime), std::move(invoice), settings, std::move(marks));
  };
  ops.certify_invoice_held = [settings](McfRuntime& runtime, GatePermit permit, DeviceInvoice invoice,
                                        std::shared_ptr<const InvoiceMarks> marks) {
    return korvane_invoice_held(runtime, std::move(permit), std::move(invoice), settings, std::move(marks));
  };
  ops.read_info = [settings](std::shared_ptr<McfRuntime> runtime) {
    return serial_info_async(std::move(runtime), settings);
  };
  ops.probe = [](std::shared_ptr<McfRuntime> runtime) { return serial_probe_async(std::move(runtime)); };
  return ops;
}

ProfileDeviceOperations datamega_device_operations(DatamegaOperationSettings settings) {
  ProfileDeviceOperations ops;
  ops.certify_invoice = [settings](std::shared_ptr<McfRuntime> runtime, DeviceInvoice invoice,
                                   std::shared_ptr<const InvoiceMarks> marks) {
    return datamega_invoice_async(std::move(runtime), std::move(invoice), settings, std::move(marks));
  };
  ops.certify_invoice_held = [settings](McfRuntime& runtime, GatePermit permit, DeviceInvoice invoice,
                                        std::shared_ptr<const InvoiceMarks> marks) {
    return datamega_invoice_held(runtime, std::move(permit), std::move(invoice), settings, std::move(marks));
  };
  ops.read_info = [settings](std::shared_ptr<McfRuntime> runtime) {
    return datamega_info_async(std::move(runtime), settings);
  };
  ops.probe = [settings](std::shared_ptr<McfRuntime> runtime) {
    return datamega_check_async(std::move(runtime), settings);
  };
  return ops;
}

}  // namespace eovanti
