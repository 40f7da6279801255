#pragma once
// Whether a bill may go to the fiscal device. The rules run in a fixed order and the
// first that fails ends the check with a Validation error "{field path} : {reason}";
// nothing in the bill is changed (amounts are rounded only to be checked).
//
// Field paths: the top-level key ("isf"), or "products[{i}].{key}",
// "payments[{i}].amount", "payments[{i}].mode", "supplementary_info[{i}].lid",
// "supplementary_info[{i}].content", indexes from 0.

#include <string_view>

#include "driver/errors/driver_error.hpp"
#include "driver/model/bill_input.hpp"

namespace eovanti {

Status validate_bill(const BillInput& bill);

// The last rule: no text field of the bill may hold a control character other than CR
// and LF (below U+0020, or U+007F): such a character would be copied into a device
// command frame, where it splits a field or breaks the frame.
// "{path} : caractère de contrôle interdit".
Status check_bill_control_characters(const BillInput& bill);

// Number of Unicode scalar values of a UTF-8 text: every byte that is not a
// continuation byte (0x80 to 0xBF) counts.
std::size_t bill_text_length(std::string_view text);

}  // namespace eovanti
