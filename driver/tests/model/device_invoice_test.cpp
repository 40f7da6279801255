/*
 * Checks that device_invoice_from_bill moves every bill field into the device invoice as it
 * stands, without trimming or defaulting. It also checks that bill_input_clone yields a copy that
 * can change without affecting the original. full_bill fills every field, using values that any
 * normalizing step would alter, so a rewrite would show up as a mismatch.
 */
#include <gtest/gtest.h>

#include "driver/model/bill_input.hpp"
#include "driver/model/device_invoice.hpp"

namespace eovanti {
namespace {

// The padded and empty strings (" op ", "", "  ISF  ", "Riz ") catch trimming or defaulting, and
// the product is stored twice to catch dropped duplicates.
BillInput full_bill() {
  BillInput b;
  b.idempotency_key = "key";
  b.operator_id = " op ";
  b.operator_name = "";
  b.client_type = "CC";
  b.client_ifu = "ifu";
  b.client_name = "name";
  b.client_address = "addr";
  b.client_phone = "phone";
  b.client_email = "mail";
  b.client_rccm = "rccm";
  b.client_taxable = true;
  b.isf = "  ISF  ";
  b.invoice_number = "";
  b.price_mode = "HT";
  b.vt = "FV";
  b.rt = "rt";
  b.rn = "rn";
  b.receipt_nature = "nature";
  b.psvb = "B";
  b.global_discount_value = 2.5;
  b.global_discount_type = "%";
  ProductInput p;
  p.label = "Riz ";
  p.tax = "B";
  p.price = -1;
  p.quantity = 0.125;
  b.products = {p, p};
  b.payments = {{"ESPECES", 10}};
  b.supplementary_info = {{"L1", "c"}, {"L2", std::nullopt}};
  return b;
}

TEST(DeviceInvoice, FieldsMovedUnchanged) {
  const BillInput b = full_bill();
  // The bill is cloned so that b is still available to compare against after the call.
  const DeviceInvoice d = device_invoice_from_bill(bill_input_clone(b));
  EXPECT_EQ(d.operator_id, b.operator_id);
  EXPECT_EQ(d.operator_name, "");
  EXPECT_EQ(d.client_type, b.client_type);
  EXPECT_EQ(d.client_ifu, b.client_ifu);
  EXPECT_EQ(d.client_name, b.client_name);
  EXPECT_EQ(d.client_address, b.client_address);
  EXPECT_EQ(d.client_phone, b.client_phone);
  EXPECT_EQ(d.client_email, b.client_email);
  EXPECT_EQ(d.client_rccm, b.client_rccm);
  EXPECT_EQ(d.client_taxable, true);
  EXPECT_EQ(d.vt, b.vt);
  EXPECT_EQ(d.rt, b.rt);
  EXPECT_EQ(d.receipt_nature, b.receipt_nature);
  EXPECT_EQ(d.rn, b.rn);
  EXPECT_EQ(d.price_mode, b.price_mode);
  EXPECT_EQ(d.isf, "  ISF  ");
  EXPECT_EQ(d.invoice_number, "");
  EXPECT_EQ(d.psvb, b.psvb);
  EXPECT_EQ(d.global_discount_value, 2.5);
  EXPECT_EQ(d.global_discount_type, b.global_discount_type);
  EXPECT_EQ(d.products, b.products);
  EXPECT_EQ(d.payments, b.payments);
  // supplementary_info becomes DeviceSupplementaryInfo entries with lid and content kept,
  // including a null content.
  EXPECT_EQ(d.supplementary_info,
            (std::vector<DeviceSupplementaryInfo>{{"L1", "c"}, {"L2", std::nullopt}}));
}

// A default bill must map to exactly a default DeviceInvoice, with no field filled in.
TEST(DeviceInvoice, EmptyBillStaysEmpty) {
  BillInput b;
  const DeviceInvoice d = device_invoice_from_bill(b);
  EXPECT_EQ(d, DeviceInvoice{});
}

TEST(BillInputClone, CopyIsIndependent) {
  BillInput original = full_bill();
  BillInput copy = bill_input_clone(original);
  EXPECT_EQ(copy, original);
  copy.products[0].label = "changed";
  copy.supplementary_info.clear();
  copy.isf = "x";
  // Comparing against a fresh full_bill() shows that changes to the copy's vectors and strings did
  // not reach the original.
  EXPECT_EQ(original, full_bill());
}

}  // namespace
}  // namespace eovanti
