/*
 * Defines the records a bill is read into: the bill with its operator, client and receipt fields,
 * its product lines, its payments and its supplementary entries. bill_input_deserialize fills them
 * from JSON, either by member name or from an array that lists the values in the order the members
 * are declared here.
 */
#pragma once
// One bill as the hosted invoicing service sends it. Plain values: a copy owns
// everything it holds.

#include <optional>
#include <string>
#include <vector>

namespace eovanti {

struct ProductInput {
  std::string label;
  // The std::optional members stay empty when the member is missing or null in the input.
  std::optional<std::string> internal_code;
  std::string tax;
  double price = 0.0;
  std::optional<double> quantity;
  std::optional<std::string> itype;
  std::optional<std::string> specific_tax_rate;
  std::optional<double> specific_tax_total;
  std::optional<std::string> specific_tax_desc;
  std::optional<double> original_price;
  std::optional<std::string> price_change_explanation;
  std::optional<double> discount_value;
  std::optional<std::string> discount_type;

  // Compares every member in declaration order; as with any double, a NaN price makes two
  // otherwise equal records unequal.
  friend bool operator==(const ProductInput&, const ProductInput&) = default;
};

struct PaymentInput {
  std::string mode;
  double amount = 0.0;

  friend bool operator==(const PaymentInput&, const PaymentInput&) = default;
};

struct AdditionalInfoEntryInput {
  std::string lid;
  std::optional<std::string> content;

  friend bool operator==(const AdditionalInfoEntryInput&, const AdditionalInfoEntryInput&) = default;
};

struct BillInput {
  std::optional<std::string> idempotency_key;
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
  // The reader requires isf and invoice_number, as well as products and payments, when a bill is
  // given by key; the other members may be absent.
  std::string isf;
  std::string invoice_number;
  std::optional<std::string> price_mode;
  std::optional<std::string> vt;
  std::optional<std::string> rt;
  std::optional<std::string> rn;
  std::optional<std::string> receipt_nature;
  std::optional<std::string> psvb;
  std::optional<double> global_discount_value;
  std::optional<std::string> global_discount_type;
  std::vector<ProductInput> products;
  std::vector<PaymentInput> payments;
  std::vector<AdditionalInfoEntryInput> supplementary_info;

  friend bool operator==(const BillInput&, const BillInput&) = default;
};

// An independent deep copy.
BillInput bill_input_clone(const BillInput& bill);

}  // namespace eovanti
