#pragma once
// The certification result of one invoice and its compact JSON form (sent back to the
// hosted service and stored in the journal).

#include <optional>
#include <string>
#include <string_view>

#include "driver/json/json_error.hpp"
#include "driver/json/json_reader.hpp"

namespace eovanti {

struct CreateInvoiceResult {
  std::string qr_code;
  std::string security_code;
  std::string nim;
  std::string ifu;
  std::string invoice_number;
  std::string datetime;
  std::string bill_counter;
  std::string total_counter;
  std::string bill_type;
  std::string mcf_reference;
  std::optional<std::string> total_amount;  // left out of the JSON when absent

  friend bool operator==(const CreateInvoiceResult&, const CreateInvoiceResult&) = default;
};

// {"qr_code":"…",…,"mcf_reference":"…"[,"total_amount":"…"]}: members in declaration
// order, no white space.
std::string serialize_invoice_result(const CreateInvoiceResult& result);

// The same members with the keys in ascending byte order: what a generic map of the
// result writes.
std::string serialize_invoice_result_sorted(const CreateInvoiceResult& result);

// Appends the ten text members of the result to an object being written (a comma first
// unless `out` ends with the opening brace), without the closing brace.
void write_invoice_result_members(std::string& out, const CreateInvoiceResult& result);

// Appends the total_amount member: a comma unless it is the object's first member (when
// `out` ends with "{"), the key, a colon and the value as a JSON string. Call it only
// when the value is present.
void write_total_amount(std::string& out, std::string_view total_amount);

// Reads a whole text holding one result (an object, or an array of the values in
// declaration order, the last one optional), with only white space around it. Errors
// carry " at line {} column {}".
JsonResult<CreateInvoiceResult> invoice_result_deserialize(std::string_view text);

// Reads one result value at the reader's place (for results nested in other documents).
JsonResult<CreateInvoiceResult> read_invoice_result(JsonReader& reader);

// "struct CreateInvoiceResult"
std::string_view invoice_result_expecting();

}  // namespace eovanti
