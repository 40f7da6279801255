#pragma once
// The device invoice most device and command tests start from. Their expected frames
// follow from these values: do not change them.

#include "driver/model/device_invoice.hpp"

namespace eovanti::testing {

// ISF "ISF1", number "INV-1", one article "Riz" (tax group B, 1000 × 2) paid 2000 in
// cash ("E").
inline DeviceInvoice sample_invoice() {
  DeviceInvoice inv;
  inv.isf = "ISF1";
  inv.invoice_number = "INV-1";
  ProductInput p;
  p.label = "Riz";
  p.tax = "B";
  p.price = 1000;
  p.quantity = 2;
  inv.products.push_back(p);
  inv.payments.push_back(PaymentInput{"E", 2000});
  return inv;
}

}  // namespace eovanti::testing
