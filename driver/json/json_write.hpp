#pragma once
// Pieces for the JSON writers of fixed-order records (the canonical bill text, the
// certification result).

#include <string>
#include <string_view>

namespace eovanti {

// Appends `text` as a JSON string: a double quote at each end; inside, the double quote
// and the backslash escaped with a backslash, 0x08 0x09 0x0A 0x0C 0x0D as \b \t \n \f \r,
// every other byte below 0x20 as \u00XX (lowercase hex); everything else, the solidus,
// 0x7F and non-ASCII characters included, copied unchanged. A byte sequence that is not
// valid UTF-8 is written as U+FFFD, so the output is always valid UTF-8.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// The shortest decimal form of a double that reads back as the same double:
// "0.0", "-0.0", "12.5", "1000.0", "0.00001", "1e-6", "1e+16",
// "1.7976931348623157e+308"; plain notation for decimal exponents -5 to 15, scientific
// otherwise; "null" for an infinity or NaN.
std::string format_json_double(double value);
void append_json_double(std::string& out, double value);

// Shortest round-trip significant digits of a finite, non-zero |value|, without
// trailing zeros, and the decimal exponent of the first digit (the value is
// 0.d1d2d3... * 10^(exponent + 1)).
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
  bool negative = false;
};
ShortestDigits shortest_digits(double value);

// Appends `d` in plain notation (no exponent): the sign, the integer part ("0" when
// below one, zeros added up to the units) and, only when digits remain, "." and the
// fraction: 1.25e3 as "1250", 1.25e1 as "12.5", 1.25e-2 as "0.0125".
void append_plain_digits(std::string& out, const ShortestDigits& d);

}  // namespace eovanti
