/*
 * Builds the canonical compact JSON text of a bill and turns it into a SHA-256 hex digest.
 * canonical_bill_json opens an object, appends each bill member through the field writers in a
 * fixed order, then the three arrays, and closes the object; bill_request_hash hashes that text.
 * Every member writer goes through key_prefix, which looks at the last character of the shared
 * output string to decide on a comma. The writers must therefore be called in order on one string,
 * each object opened with '{' before its first member and closed with end_json_object.
 */
#include "driver/model/canonical_bill_json.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "driver/json/json_write.hpp"

namespace eovanti {

namespace {

// The comma is left out only at the start of a buffer or right after '{', so the first member of
// any object gets none. Example: after "{" the label member gives `{"label":`; the next member
// then gives `,"internal_code":`.
void key_prefix(std::string& out, std::string_view key) {
  if (!out.empty() && out.back() != '{') out += ',';
  append_json_string(out, key);
  out += ':';
}

// This member order is part of the canonical text: reordering these calls changes every request
// hash. Absent optionals are written as null rather than left out, so every product object carries
// all 13 keys.
void write_product(std::string& out, const ProductInput& p) {
  out += '{';
  write_text_field(out, "label", p.label);
  write_optional_text_field(out, "internal_code", p.internal_code);
  write_text_field(out, "tax", p.tax);
  write_number_field(out, "price", p.price);
  write_optional_number_field(out, "quantity", p.quantity);
  write_optional_text_field(out, "itype", p.itype);
  write_optional_text_field(out, "specific_tax_rate", p.specific_tax_rate);
  write_optional_number_field(out, "specific_tax_total", p.specific_tax_total);
  write_optional_text_field(out, "specific_tax_desc", p.specific_tax_desc);
  write_optional_number_field(out, "original_price", p.original_price);
  write_optional_text_field(out, "price_change_explanation", p.price_change_explanation);
  write_optional_number_field(out, "discount_value", p.discount_value);
  write_optional_text_field(out, "discount_type", p.discount_type);
  end_json_object(out);
}

// Element separators come from the `first` flag, not from key_prefix, because elements open with
// '{' written directly by the item writer. An empty vector gives `"key":[]`.
template <class T, class F>
void write_array(std::string& out, std::string_view key, const std::vector<T>& items, F&& write_item) {
  key_prefix(out, key);
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    write_item(out, item);
  }
  out += ']';
}

}  // namespace

void write_optional_text_field(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  key_prefix(out, key);
  if (value)
    append_json_string(out, *value);
  else
    out += "null";
}

void write_text_field(std::string& out, std::string_view key, std::string_view value) {
  key_prefix(out, key);
  append_json_string(out, value);
}

void write_client_taxable(std::string& out, const std::optional<bool>& value) {
  key_prefix(out, "client_taxable");
  // Three states map to three literals: absent gives null, otherwise true or false.
  out += !value ? "null" : (*value ? "true" : "false");
}

void write_optional_number_field(std::string& out, std::string_view key, const std::optional<double>& value) {
  key_prefix(out, key);
  if (value)
    append_json_double(out, *value);
  else
    out += "null";
}

void write_number_field(std::string& out, std::string_view key, double value) {
  key_prefix(out, key);
  append_json_double(out, value);
}

void write_bill_products(std::string& out, const std::vector<ProductInput>& products) {
  write_array(out, "products", products, write_product);
}

void write_bill_payments(std::string& out, const std::vector<PaymentInput>& payments) {
  write_array(out, "payments", payments, [](std::string& o, const PaymentInput& p) {
    o += '{';
    write_text_field(o, "mode", p.mode);
    write_number_field(o, "amount", p.amount);
    end_json_object(o);
  });
}

void write_supplementary_info(std::string& out, const std::vector<AdditionalInfoEntryInput>& entries) {
  write_array(out, "supplementary_info", entries, [](std::string& o, const AdditionalInfoEntryInput& e) {
    o += '{';
    write_text_field(o, "lid", e.lid);
    write_optional_text_field(o, "content", e.content);
    end_json_object(o);
  });
}

void end_json_object(std::string& out) { out += '}'; }

std::string canonical_bill_json(const BillInput& b) {
  // Starting with "{" makes the first key_prefix call add no comma.
  std::string out = "{";
  write_optional_text_field(out, "operator_id", b.operator_id);
  write_optional_text_field(out, "operator_name", b.operator_name);
  write_optional_text_field(out, "client_type", b.client_type);
  write_optional_text_field(out, "client_ifu", b.client_ifu);
  write_optional_text_field(out, "client_name", b.client_name);
  write_optional_text_field(out, "client_address", b.client_address);
  write_optional_text_field(out, "client_phone", b.client_phone);
  write_optional_text_field(out, "client_email", b.client_email);
  write_optional_text_field(out, "client_rccm", b.client_rccm);
  write_client_taxable(out, b.client_taxable);
  write_text_field(out, "isf", b.isf);
  write_text_field(out, "invoice_number", b.invoice_number);
  write_optional_text_field(out, "price_mode", b.price_mode);
  write_optional_text_field(out, "vt", b.vt);
  write_optional_text_field(out, "rt", b.rt);
  write_optional_text_field(out, "rn", b.rn);
  write_optional_text_field(out, "receipt_nature", b.receipt_nature);
  write_optional_text_field(out, "psvb", b.psvb);
  write_optional_number_field(out, "global_discount_value", b.global_discount_value);
  write_optional_text_field(out, "global_discount_type", b.global_discount_type);
  write_bill_products(out, b.products);
  write_bill_payments(out, b.payments);
  write_supplementary_info(out, b.supplementary_info);
  end_json_object(out);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  // Fetched once: a digest named by EVP_sha256() is looked up in the providers again on
  // every use. Kept for the life of the process (never freed).
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Checking the length to be 32 bytes keeps the output at exactly 64 characters.
  if (!sha256 || EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256, nullptr) != 1 || length != 32) {
    // Only a broken crypto library gets here; there is no meaningful hash to give.
    throw std::runtime_error("SHA-256 indisponible");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned i = 0; i < length; ++i) {
    // High nibble first, then low: a byte 0xa7 gives "a7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string bill_request_hash(const BillInput& bill) { return sha256_hex(canonical_bill_json(bill)); }

}  // namespace eovanti
