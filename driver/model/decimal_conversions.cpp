/*
 * Converts bill amounts between text, doubles and the exact Decimal type, and writes Decimals back
 * as fixed-point text. Text and doubles both end in decimal_from_plain_text. A double first goes
 * through shortest_plain_text, so the Decimal holds the digits that print the double, not its
 * binary expansion. The rounding helpers then apply round_dp and, for amounts, a positivity check.
 * Each failure is a validation error whose text starts with the caller's label.
 */
#include "driver/model/decimal_conversions.hpp"

#include <cmath>

#include <fmt/format.h>

#include "driver/common/unicode_text.hpp"
#include "driver/json/json_write.hpp"

namespace eovanti {

Result<Decimal> parse_decimal_text(std::string_view text, std::string_view label) {
  std::string t(trim_white_space(text));
  // A comma is accepted as the decimal point, so "1,5" reads as 1.5.
  for (auto& c : t)
    if (c == ',') c = '.';
  auto d = decimal_from_plain_text(t);
  // Scientific reading is tried only after the plain reading fails and only when an e or E
  // appears: "1e3" can still succeed, while "abc" goes straight to the error.
  if (!d && t.find_first_of("eE") != std::string::npos) d = decimal_from_scientific_text(t);
  // The message quotes the text as received, before trimming and comma replacement.
  if (!d) return fail(DriverError::validation(fmt::format("{} : valeur décimale invalide '{}'", label, text)));
  return *d;
}

std::string shortest_plain_text(double x) {
  // Zero is answered before shortest_digits is called, and negative zero keeps its sign as "-0".
  if (x == 0.0) return std::signbit(x) ? "-0" : "0";
  std::string out;
  append_plain_digits(out, shortest_digits(x));
  return out;
}

Result<Decimal> decimal_from_f64(std::string_view label, double x) {
  if (!std::isfinite(x)) return fail(DriverError::validation(fmt::format("{} : doit être un nombre fini", label)));
  auto d = decimal_from_plain_text(shortest_plain_text(x));
  if (!d) return fail(DriverError::validation(fmt::format("{} : valeur décimale invalide ({})", label, d.error())));
  return *d;
}

namespace {

Result<Decimal> positive_rounded(const Decimal& value, std::string_view label, unsigned decimals) {
  Decimal r = value.round_dp(decimals);
  // The check runs after rounding, so a positive input such as 0.004 rounds to 0.00 at 2 decimals
  // and is refused.
  if (!r.is_positive())
    return fail(DriverError::validation(
        fmt::format("{} : doit rester positif après arrondi à {} décimales", label, decimals)));
  return r;
}

std::string fixed_text(const Decimal& value, unsigned decimals) {
  const Decimal r = value.round_dp(decimals);
  Decimal::Mantissa m = r.mantissa();
  // Pads the mantissa up to the wanted scale: 1.5 (mantissa 15, scale 1) at 2 decimals becomes
  // mantissa 150, written "1.50".
  for (unsigned s = r.scale(); s < decimals; ++s) m *= 10;
  return plain_decimal_text(m, decimals, r.is_negative());
}

}  // namespace

Result<Decimal> positive_amount_2dp(std::string_view label, double x) {
  auto d = decimal_from_f64(label, x);
  if (!d) return d;
  return positive_rounded(*d, label, 2);
}

Result<Decimal> positive_amount_3dp(std::string_view label, double x) {
  auto d = decimal_from_f64(label, x);
  if (!d) return d;
  return positive_rounded(*d, label, 3);
}

Result<Decimal> positive_decimal_2dp(const Decimal& value, std::string_view label) {
  return positive_rounded(value, label, 2);
}

Result<Decimal> original_price_2dp(double x) {
  auto d = decimal_from_f64("original_price", x);
  if (!d) return d;
  // There is no sign check here, unlike the positive helpers: zero and negative prices pass.
  return d->round_dp(2);
}

std::string format_decimal_2dp(const Decimal& value) { return fixed_text(value, 2); }

std::string format_decimal_3dp(const Decimal& value) {
  std::string s = fixed_text(value, 3);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace eovanti
