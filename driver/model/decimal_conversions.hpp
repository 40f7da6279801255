#pragma once
// Amounts and quantities of a bill as exact decimals. Each failing conversion gives a
// Validation error whose text is "{label} : {reason}", the label naming the value
// (for example "products[0].price").

#include <string>
#include <string_view>

#include "driver/errors/driver_error.hpp"
#include "driver/model/decimal.hpp"

namespace eovanti {

// Trims Unicode white space, reads a comma as the decimal point, then reads plain
// notation, else (when the text holds e or E) scientific notation.
// Error: "{label} : valeur décimale invalide '{text as received}'".
Result<Decimal> parse_decimal_text(std::string_view text, std::string_view label);

// The exact decimal of the double's shortest decimal text (2.675 gives exactly 2.675).
// Errors: "{label} : doit être un nombre fini" (infinity, NaN);
// "{label} : valeur décimale invalide ({reader message})" (magnitude 2^96 or more).
Result<Decimal> decimal_from_f64(std::string_view label, double x);

// decimal_from_f64 rounded to 2 / 3 decimals; zero or negative after rounding gives
// "{label} : doit rester positif après arrondi à 2 décimales" (3 décimales).
Result<Decimal> positive_amount_2dp(std::string_view label, double x);
Result<Decimal> positive_amount_3dp(std::string_view label, double x);
Result<Decimal> positive_decimal_2dp(const Decimal& value, std::string_view label);

// decimal_from_f64 with the label "original_price", rounded to 2 decimals, any sign.
Result<Decimal> original_price_2dp(double x);

// Rounded to 2 decimals and written with exactly 2: "12.00", "-1.50", "0.00".
std::string format_decimal_2dp(const Decimal& value);
// Rounded to 3 decimals, trailing zeros and a final point removed: "2", "1.5", "0".
std::string format_decimal_3dp(const Decimal& value);

// The double's shortest round-trip decimal text in plain notation, without exponent
// and without a trailing ".0": "0.1", "10", "0.0000001", "-2.5".
std::string shortest_plain_text(double x);

}  // namespace eovanti
