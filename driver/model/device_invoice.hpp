#pragma once
// The device-side form of a bill, handed to either family's invoice sequence.

#include <optional>
#include <string>
#include <vector>

#include "driver/model/bill_input.hpp"

namespace eovanti {

struct DeviceSupplementaryInfo {
  std::string lid;
  std::optional<std::string> content;

  friend bool operator==(const DeviceSupplementaryInfo&, const DeviceSupplementaryInfo&) = default;
};

struct DeviceInvoice {
  std::optional<std::string> operator_id;
  std::optional<std::string> operator_name;
  std::optional<std::string> client_type;
  std::optional<std::string> client_ifu;
  std::optional<std::string> client_name;
  std::optional<std::string> client_address;
  std::optional<std::string> client_phone;
  std::optional<std::string> client_email;
  std::optional<std::string> client_rccm;
  std::optional<bool> client_taxable;
  std::optional<std::string> vt;
  std::optional<std::string> rt;
  std::optional<std::string> receipt_nature;
  std::optional<std::string> rn;
  std::optional<std::string> price_mode;
  std::string isf;
  std::string invoice_number;
  std::optional<std::string> psvb;
  std::optional<double> global_discount_value;
  std::optional<std::string> global_discount_type;
  std::vector<ProductInput> products;
  std::vector<PaymentInput> payments;
  std::vector<DeviceSupplementaryInfo> supplementary_info;

  friend bool operator==(const DeviceInvoice&, const DeviceInvoice&) = default;
};

// Moves every field over unchanged (nothing trimmed, defaulted or converted) and drops
// the idempotency key.
DeviceInvoice device_invoice_from_bill(BillInput bill);

}  // namespace eovanti
