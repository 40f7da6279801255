#pragma once
// The canonical text of a bill and its request hash. The text depends only on the
// values read, never on the JSON text received: member order, white space, number
// notation, extra members and the idempotency key do not change it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/model/bill_input.hpp"

namespace eovanti {

// Member writers for a compact JSON object being built in `out`: each appends a comma
// (unless `out` ends with "{"), the key as a JSON string, a colon and the value; an
// absent value as null; numbers in the shortest form ("1000.0", "1e-6", "1e+16"), a
// non-finite number as null.
void write_optional_text_field(std::string& out, std::string_view key, const std::optional<std::string>& value);
void write_text_field(std::string& out, std::string_view key, std::string_view value);
void write_client_taxable(std::string& out, const std::optional<bool>& value);
void write_optional_number_field(std::string& out, std::string_view key, const std::optional<double>& value);
void write_number_field(std::string& out, std::string_view key, double value);
void write_bill_products(std::string& out, const std::vector<ProductInput>& products);
void write_bill_payments(std::string& out, const std::vector<PaymentInput>& payments);
void write_supplementary_info(std::string& out, const std::vector<AdditionalInfoEntryInput>& entries);
void end_json_object(std::string& out);

// The 23 members from operator_id to supplementary_info (no idempotency_key).
std::string canonical_bill_json(const BillInput& bill);

// SHA-256 of the canonical text as 64 lowercase hexadecimal characters.
std::string bill_request_hash(const BillInput& bill);

// SHA-256 of any bytes as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace eovanti
