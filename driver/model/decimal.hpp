#pragma once
// Exact decimal numbers: a sign, an unsigned 96-bit mantissa m and a scale s from 0 to
// 28; the value is m / 10^s. Arithmetic is exact; a result with more digits than fit is
// rounded half away from zero to fewer decimals, and a result whose integer part does
// not fit 96 bits (or a division by zero) gives no value. Zero never carries a minus
// sign.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace eovanti {

class Decimal {
 public:
  using Mantissa = unsigned __int128;

  static constexpr unsigned kMaxScale = 28;
  // 2^96 - 1
  static constexpr Mantissa kMaxMantissa = (static_cast<Mantissa>(1) << 96) - 1;

  Decimal() = default;  // 0
  static Decimal from_int(std::int64_t value);
  // Nothing when the mantissa is beyond 96 bits or the scale beyond 28.
  static std::optional<Decimal> from_parts(Mantissa mantissa, unsigned scale, bool negative);

  Mantissa mantissa() const noexcept { return mantissa_; }
  unsigned scale() const noexcept { return scale_; }
  bool is_negative() const noexcept { return negative_; }
  bool is_zero() const noexcept { return mantissa_ == 0; }
  bool is_positive() const noexcept { return mantissa_ != 0 && !negative_; }

  std::optional<Decimal> checked_add(const Decimal& other) const;
  std::optional<Decimal> checked_sub(const Decimal& other) const;
  std::optional<Decimal> checked_mul(const Decimal& other) const;
  // The quotient to the full precision of the type (at most 28 decimals, at most 96
  // bits of mantissa), trailing zeros removed. Nothing for a division by zero.
  std::optional<Decimal> checked_div(const Decimal& other) const;
  Decimal negated() const;
  Decimal abs() const;

  // Rounded to `decimals` decimals, halves away from zero. A value with no more
  // decimals is returned unchanged (no trailing zeros are added).
  Decimal round_dp(unsigned decimals) const;
  // The same value with trailing fraction zeros removed.
  Decimal normalized() const;

  // Plain notation with the stored scale: "-12.50", "0.001", "7".
  std::string to_string() const;

  // Comparison by value: 1.50 == 1.5.
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

 private:
  Decimal(Mantissa m, unsigned s, bool neg) : mantissa_(m), scale_(s), negative_(neg && m != 0) {}
  friend struct DecimalAccess;

  Mantissa mantissa_ = 0;
  unsigned scale_ = 0;
  bool negative_ = false;
};

// Plain notation of m / 10^scale with that many decimals, "-" first when `negative`:
// (1250, 2, false) gives "12.50", (5, 3, true) "-0.005". The scale is at most 28.
std::string plain_decimal_text(Decimal::Mantissa m, unsigned scale, bool negative);

// Text reading. Plain notation: an optional sign, decimal digits with at most one
// decimal point (".5" and "5." are accepted), underscores between digits ignored.
// More than 28 decimals are rounded half away from zero. Errors are the reader's own
// texts ("Invalid decimal: ..."); a value of 2^96 or more gives
// "Invalid decimal: overflow from too many digits".
std::expected<Decimal, std::string> decimal_from_plain_text(std::string_view text);
// Scientific notation: a plain-notation mantissa, e or E, a signed integer exponent.
std::expected<Decimal, std::string> decimal_from_scientific_text(std::string_view text);

}  // namespace eovanti
