#pragma once
// Reading a bill from a JSON value tree: keyed form (an object; unknown keys skipped,
// a key given twice refused) or positional form (an array of the fields in declaration
// order). Errors are the JSON reader's texts without a place: "missing field `{}`",
// "duplicate field `{}`", "invalid type: {}, expected {}", "invalid length {}, expected {}".

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/json/json_error.hpp"
#include "driver/json/json_value.hpp"
#include "driver/model/bill_input.hpp"

namespace eovanti {

// The value is consumed (its texts are moved into the bill).
JsonResult<BillInput> bill_input_deserialize(JsonValue value);

// Readers of one list member (`products`, `payments`, `supplementary_info`): the value
// must be an array whose every element is a record of the list's type.
JsonResult<std::vector<ProductInput>> product_input_deserialize(JsonValue value);
JsonResult<std::vector<PaymentInput>> payment_input_deserialize(JsonValue value);
JsonResult<std::vector<AdditionalInfoEntryInput>> additional_info_entry_deserialize(JsonValue value);

// The field position (from 0, declaration order) of a member key, or nothing for a key
// to skip. Exact, case-sensitive comparison.
std::optional<std::size_t> bill_input_field_visitor(std::string_view key);
std::optional<std::size_t> product_input_field_visitor(std::string_view key);

enum class ModelExpecting {
  Text,                      // "a string"
  Number,                    // "f64"
  Boolean,                   // "a boolean"
  Sequence,                  // "a sequence"
  BillInput,                 // "struct BillInput"
  ProductInput,              // "struct ProductInput"
  PaymentInput,              // "struct PaymentInput"
  AdditionalInfoEntryInput,  // "struct AdditionalInfoEntryInput"
  IncomingMsgCertify,        // "struct variant IncomingMsg::Certify"
};
std::string_view model_expecting_text(ModelExpecting what);

}  // namespace eovanti
