#include "driver/device_family/device_operations.hpp"

#include <utility>

namespace eovanti {

namespace {

// The certification of a family: `make(config, invoice, marks)` gives its invoice
// operation, run in the frame every device operation shares.
template <class Transact, class Settings, class MakeOperation>
void certify_with(ProfileDeviceOperations& ops, DeviceFamily<Transact, Settings> family, Settings settings,
                  MakeOperation make) {
  ops.certify_invoice = [family, settings, make](std::shared_ptr<McfRuntime> runtime, DeviceInvoice invoice,
                                                 std::shared_ptr<const InvoiceMarks> marks) {
    auto certify = make(runtime->config, std::move(invoice), std::move(marks));
    return device_operation_async<CreateInvoiceResult>(family, std::move(runtime), std::move(certify), settings);
  };
  ops.certify_invoice_held = [family, settings, make](McfRuntime& runtime, GatePermit permit, DeviceInvoice invoice,
                                                      std::shared_ptr<const InvoiceMarks> marks) {
    auto certify = make(runtime.config, std::move(invoice), std::move(marks));
    return device_operation_held<CreateInvoiceResult>(family, runtime, std::move(permit), std::move(certify),
                                                      settings);
  };
}

}  // namespace

ProfileDeviceOperations device_operations_for(const DriverProfileConfig& /*config*/,
                                              KorvaneOperationSettings settings) {
  // Only the Korvane family is driven from the command channels for now; the configured
  // kind still names the journal's device kind and shows in the port overview.
  ProfileDeviceOperations ops;
  certify_with(ops, kKorvaneFamily, settings,
               [settings](const DriverProfileConfig&, DeviceInvoice invoice, std::shared_ptr<const InvoiceMarks> marks) {
                 return korvane_invoice_operation(std::move(invoice), settings, std::move(marks));
               });
  ops.read_info = [settings](std::shared_ptr<McfRuntime> runtime) {
    return serial_info_async(std::move(runtime), settings);
  };
  ops.probe = [](std::shared_ptr<McfRuntime> runtime) { return serial_probe_async(std::move(runtime)); };
  return ops;
}

ProfileDeviceOperations datamega_device_operations(DatamegaOperationSettings settings) {
  ProfileDeviceOperations ops;
  certify_with(ops, kDatamegaFamily, settings, &datamega_invoice_operation);
  ops.read_info = [settings](std::shared_ptr<McfRuntime> runtime) {
    return datamega_info_async(std::move(runtime), settings);
  };
  ops.probe = [settings](std::shared_ptr<McfRuntime> runtime) {
    return datamega_check_async(std::move(runtime), settings);
  };
  return ops;
}

}  // namespace eovanti
