/*
 * Builds the device-side invoice from a BillInput by moving each field across under the same name.
 * The bill is taken by value, so a caller that passes it with std::move hands over its strings and
 * vectors without copying them. Only the supplementary entries change type: each becomes a
 * DeviceSupplementaryInfo holding just its lid and content.
 */
#include "driver/model/device_invoice.hpp"

namespace eovanti {

DeviceInvoice device_invoice_from_bill(BillInput bill) {
  DeviceInvoice d;
  d.operator_id = std::move(bill.operator_id);
  d.operator_name = std::move(bill.operator_name);
  d.client_type = std::move(bill.client_type);
  d.client_ifu = std::move(bill.client_ifu);
  d.client_name = std::move(bill.client_name);
  d.client_address = std::move(bill.client_address);
  d.client_phone = std::move(bill.client_phone);
  d.client_email = std::move(bill.client_email);
  d.client_rccm = std::move(bill.client_rccm);
  // These two hold a bool and a double, so they are copied rather than moved.
  d.client_taxable = bill.client_taxable;
  d.vt = std::move(bill.vt);
  d.rt = std::move(bill.rt);
  d.receipt_nature = std::move(bill.receipt_nature);
  d.rn = std::move(bill.rn);
  d.price_mode = std::move(bill.price_mode);
  d.isf = std::move(bill.isf);
  d.invoice_number = std::move(bill.invoice_number);
  d.psvb = std::move(bill.psvb);
  d.global_discount_value = bill.global_discount_value;
  d.global_discount_type = std::move(bill.global_discount_type);
  d.products = std::move(bill.products);
  d.payments = std::move(bill.payments);
  // Reserving first means the loop below never reallocates, since it adds exactly one entry per
  // bill entry.
  d.supplementary_info.reserve(bill.supplementary_info.size());
  for (auto& e : bill.supplementary_info)
    d.supplementary_info.push_back(DeviceSupplementaryInfo{std::move(e.lid), std::move(e.content)});
  return d;
}

}  // namespace eovanti
