/*
 * Implements Decimal arithmetic and text reading on top of Wide, a 384-bit unsigned integer. Each
 * operation widens the mantissas into Wide and computes exactly: aligned scales for addition and
 * comparison, a full product for multiplication, long division on a pre-scaled dividend for
 * division. The exact result and its scale then go to DecimalAccess::fit, which drops decimals
 * with one rounding until the mantissa fits 96 bits. DecimalAccess is a friend of Decimal, giving
 * these free helpers the private constructor and fields. The text readers gather digits into a
 * 128-bit mantissa and finish through fit as well.
 */
#include "driver/model/decimal.hpp"

#include <algorithm>
#include <array>

namespace eovanti {

namespace {

using u128 = Decimal::Mantissa;
constexpr std::string_view kOverflow = "Invalid decimal: overflow from too many digits";

// An unsigned integer of 384 bits, enough for a 96-bit mantissa times 10^57.
struct Wide {
  // Six limbs make 384 bits; w[0] holds the least significant 64 bits.
  std::array<std::uint64_t, 6> w{};  // little-endian limbs

  static Wide from(u128 v) {
    Wide r;
    r.w[0] = static_cast<std::uint64_t>(v);
    r.w[1] = static_cast<std::uint64_t>(v >> 64);
    return r;
  }
  bool is_zero() const {
    return std::all_of(w.begin(), w.end(), [](std::uint64_t x) { return x == 0; });
  }
  // True for values below 2^96: limbs 2 to 5 and the upper half of limb 1 are zero.
  bool fits_96() const {
    return w[2] == 0 && w[3] == 0 && w[4] == 0 && w[5] == 0 && (w[1] >> 32) == 0;
  }
  u128 low128() const { return (static_cast<u128>(w[1]) << 64) | w[0]; }
  // x*f+carry stays below 2^128, so each carry fits 64 bits. A carry out of the top limb is lost,
  // so the product must stay below 2^384.
  void mul_small(std::uint64_t f) {
    u128 carry = 0;
    for (auto& x : w) {
      const u128 p = static_cast<u128>(x) * f + carry;
      x = static_cast<std::uint64_t>(p);
      carry = p >> 64;
    }
  }
  // 10^19 is the largest power of ten below 2^64, used as the big step. Example: n = 21 gives one
  // multiplication by 10^19 and then one by 100.
  void mul_pow10(unsigned n) {
    while (n >= 19) {
      mul_small(10'000'000'000'000'000'000ull);
      n -= 19;
    }
    std::uint64_t f = 1;
    while (n-- > 0) f *= 10;
    if (f != 1) mul_small(f);
  }
  // Divides in place; returns the remainder.
  std::uint64_t div_small(std::uint64_t d) {
    u128 rem = 0;
    std::size_t top = w.size();
    while (top > 0 && w[top - 1] == 0) --top;  // zero limbs stay zero
    for (std::size_t i = top; i-- > 0;) {
      const u128 cur = (rem << 64) | w[i];
      w[i] = static_cast<std::uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<std::uint64_t>(rem);
  }
  // A carry out of the top limb is lost.
  void add(const Wide& o) {
    u128 carry = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const u128 s = static_cast<u128>(w[i]) + o.w[i] + carry;
      w[i] = static_cast<std::uint64_t>(s);
      carry = s >> 64;
    }
  }
  void add_one() { add(from(1)); }
  // Requires *this >= o.
  void sub(const Wide& o) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const std::uint64_t a = w[i], b = o.w[i];
      // Borrow is set when a < b, or when they are equal and a borrow came in. Example: a = b = 5
      // with borrow 1 wraps to 2^64-1 and passes the borrow on.
      const std::uint64_t d = a - b - borrow;
      borrow = (a < b || (a == b && borrow)) ? 1 : 0;
      w[i] = d;
    }
  }
  // Gives the position of the highest set bit plus one: a value with w[1] = 1 gives 65. The
  // nonzero test matters because __builtin_clzll of zero is undefined.
  std::size_t bit_length() const {
    for (std::size_t i = w.size(); i-- > 0;)
      if (w[i] != 0) return i * 64 + (64 - static_cast<std::size_t>(__builtin_clzll(w[i])));
    return 0;
  }
  bool bit(std::size_t i) const { return (w[i / 64] >> (i % 64)) & 1u; }
  void set_bit(std::size_t i) { w[i / 64] |= std::uint64_t{1} << (i % 64); }

  friend std::strong_ordering operator<=>(const Wide& a, const Wide& b) {
    for (std::size_t i = a.w.size(); i-- > 0;)
      if (a.w[i] != b.w[i]) return a.w[i] <=> b.w[i];
    return std::strong_ordering::equal;
  }
  friend bool operator==(const Wide& a, const Wide& b) = default;
};

// Computes a0*b0 + (a0*b1 + a1*b0)·2^64 + a1*b1·2^128. Inputs below 2^96 make a1 and b1 below
// 2^32, so each partial product fits 128 bits and their middle sum fits two limbs.
Wide mul_wide(u128 a, u128 b) {
  // Both below 2^96: split into 64-bit halves.
  const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
  const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
  Wide r = Wide::from(static_cast<u128>(a0) * b0);
  Wide mid = Wide::from(static_cast<u128>(a0) * b1);
  Wide mid2 = Wide::from(static_cast<u128>(a1) * b0);
  mid.add(mid2);
  // shift mid by 64 bits
  for (std::size_t i = mid.w.size() - 1; i > 0; --i) mid.w[i] = mid.w[i - 1];
  mid.w[0] = 0;
  r.add(mid);
  Wide hi = Wide::from(static_cast<u128>(a1) * b1);
  // Moves hi up by two limbs, i.e. multiplies by 2^128.
  for (std::size_t i = hi.w.size() - 1; i > 1; --i) hi.w[i] = hi.w[i - 2];
  hi.w[1] = hi.w[0] = 0;
  r.add(hi);
  return r;
}

}  // namespace

// Builds decimals from wide intermediate results.
struct DecimalAccess {
  // Goes through the private constructor, which also clears the sign of a zero.
  static Decimal make(u128 m, unsigned s, bool neg) { return Decimal(m, s, neg); }

  // Reduces `m / 10^scale` to at most `max_scale` decimals and 96 bits, dropping the
  // fewest digits and rounding once, halves away from zero. Nothing when even the
  // integer part does not fit.
  static std::optional<Decimal> fit(Wide m, unsigned scale, bool neg, unsigned max_scale = Decimal::kMaxScale) {
    // k counts the digits to drop. Example: mantissa 123456 at scale 30 gives k = 2. The 6 is
    // discarded silently, then dropped = 5, leaving 1234 that rounds to 1235. Only the most
    // significant dropped digit decides the rounding.
    unsigned k = scale > max_scale ? scale - max_scale : 0;
    std::uint64_t dropped = 0;  // first dropped digit
    if (k > 0) {
      for (unsigned i = 0; i + 1 < k; ++i) m.div_small(10);
      dropped = m.div_small(10);
    }
    // The rounded copy r is rebuilt from the unrounded m each time, so the value is rounded only
    // once. When rounding up breaks 96 bits, or m itself is too wide, one more digit is dropped.
    // Once no decimals are left (k reaches scale), the integer part does not fit.
    while (true) {
      Wide r = m;
      if (dropped >= 5) r.add_one();
      if (r.fits_96()) return make(r.low128(), scale - k, neg);
      if (k >= scale) return std::nullopt;
      dropped = m.div_small(10);
      ++k;
    }
  }

  // Both values as mantissas at their common (larger) scale.
  static void align(const Decimal& a, const Decimal& b, Wide& wa, Wide& wb, unsigned& scale) {
    // The smaller-scale mantissa is multiplied by 10^(difference); at most 2^96 times 10^28, which
    // fits the 384 bits.
    scale = std::max(a.scale_, b.scale_);
    wa = Wide::from(a.mantissa_);
    wb = Wide::from(b.mantissa_);
    wa.mul_pow10(scale - a.scale_);
    wb.mul_pow10(scale - b.scale_);
  }
};

Decimal Decimal::from_int(std::int64_t value) {
  const bool neg = value < 0;
  // -(value+1)+1 avoids negating INT64_MIN, which overflows: INT64_MIN gives 2^63-1, plus one
  // gives 2^63.
  const u128 m = neg ? static_cast<u128>(-(value + 1)) + 1 : static_cast<u128>(value);
  return Decimal(m, 0, neg);
}

std::optional<Decimal> Decimal::from_parts(Mantissa mantissa, unsigned scale, bool negative) {
  if (mantissa > kMaxMantissa || scale > kMaxScale) return std::nullopt;
  return Decimal(mantissa, scale, negative);
}

std::optional<Decimal> Decimal::checked_add(const Decimal& other) const {
  Wide a, b;
  unsigned scale;
  DecimalAccess::align(*this, other, a, b, scale);
  // Equal signs add magnitudes. Otherwise the smaller magnitude is subtracted from the larger, and
  // the larger's sign is kept; equal magnitudes give zero, whose sign make clears.
  if (negative_ == other.negative_) {
    a.add(b);
    return DecimalAccess::fit(a, scale, negative_);
  }
  if (a >= b) {
    a.sub(b);
    return DecimalAccess::fit(a, scale, negative_);
  }
  b.sub(a);
  return DecimalAccess::fit(b, scale, other.negative_);
}

std::optional<Decimal> Decimal::checked_sub(const Decimal& other) const { return checked_add(other.negated()); }

std::optional<Decimal> Decimal::checked_mul(const Decimal& other) const {
  // Scales add up to at most 56 and fit brings them back to 28. Example: 1.5 × 2.5 is 15 × 25 =
  // 375 at scale 2, i.e. 3.75.
  return DecimalAccess::fit(mul_wide(mantissa_, other.mantissa_), scale_ + other.scale_,
                            negative_ != other.negative_);
}

std::optional<Decimal> Decimal::checked_div(const Decimal& other) const {
  if (other.is_zero()) return std::nullopt;
  if (is_zero()) return Decimal();
  // q = m_a * 10^(s_b + 29 - s_a) / m_b is the quotient with 29 decimals, truncated;
  // the 29th decimal decides the rounding to 28 or fewer.
  constexpr unsigned kWorkScale = kMaxScale + 1;
  Wide n = Wide::from(mantissa_);
  // The exponent is never negative because scale_ ≤ 28 < 29. Example 1 / 3: n = 10^29, q is 29
  // threes at scale 29, and fit drops the last 3 to give 28 decimals.
  n.mul_pow10(other.scale_ + kWorkScale - scale_);
  const u128 d = other.mantissa_;
  Wide q;
  if (d <= UINT64_MAX) {
    // A divisor of one limb (most amounts and rates): limb by limb.
    q = n;
    q.div_small(static_cast<std::uint64_t>(d));
  } else {
    // Binary long division, one bit at a time from the top. r stays below d < 2^96, so r << 1 fits
    // 128 bits.
    u128 r = 0;
    for (std::size_t i = n.bit_length(); i-- > 0;) {
      r = (r << 1) | (n.bit(i) ? 1u : 0u);
      if (r >= d) {
        r -= d;
        q.set_bit(i);
      }
    }
  }
  auto result = DecimalAccess::fit(q, kWorkScale, negative_ != other.negative_);
  if (!result) return std::nullopt;
  // Example: 1 / 4 yields 25·10^27 at scale 29. fit cuts it to scale 28, and normalized leaves
  // 0.25.
  return result->normalized();
}

Decimal Decimal::negated() const { return Decimal(mantissa_, scale_, !negative_); }
Decimal Decimal::abs() const { return Decimal(mantissa_, scale_, false); }

Decimal Decimal::round_dp(unsigned decimals) const {
  if (scale_ <= decimals) return *this;
  // Rounding to fewer decimals can always be represented.
  return *DecimalAccess::fit(Wide::from(mantissa_), scale_, negative_, decimals);
}

Decimal Decimal::normalized() const {
  u128 m = mantissa_;
  unsigned s = scale_;
  // Example: 12.500 becomes 12.5. Zero at any scale becomes 0 at scale 0.
  while (s > 0 && m % 10 == 0) {
    m /= 10;
    --s;
  }
  return Decimal(m, s, negative_);
}

std::string Decimal::to_string() const { return plain_decimal_text(mantissa_, scale_, negative_); }

std::string plain_decimal_text(Decimal::Mantissa m, unsigned scale, bool negative) {
  char buffer[80];  // 2^128 has 39 digits; at most 28 decimals, their point and a sign
  char* const end = buffer + sizeof buffer;
  // Digits are written backwards from the end of the buffer.
  char* at = end;
  // 64-bit arithmetic once the rest fits: dividing 128-bit values goes through a library call.
  while (m > UINT64_MAX) {
    *--at = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  }
  auto small = static_cast<std::uint64_t>(m);
  do {
    *--at = static_cast<char>('0' + static_cast<int>(small % 10));
    small /= 10;
  } while (small != 0);
  while (static_cast<std::size_t>(end - at) <= scale && at > buffer) *--at = '0';  // a digit before the point
  std::string out;
  if (negative) out += '-';
  const std::size_t digits = static_cast<std::size_t>(end - at);
  out.append(at, digits - scale);
  if (scale > 0) {
    out += '.';
    out.append(end - scale, scale);
  }
  return out;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  // Signs are compared first; zero never has a minus sign, so zeros of any scale reach the
  // magnitude comparison.
  if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  Wide wa, wb;
  unsigned scale;
  DecimalAccess::align(a, b, wa, wb, scale);
  const auto c = wa <=> wb;
  if (!a.negative_) return c;
  // Reversing the magnitude order: 0 <=> less gives greater.
  return 0 <=> c;  // both negative: larger magnitude is smaller
}

// ---------------------------------------------------------------------------------------
// Text reading

std::expected<Decimal, std::string> decimal_from_plain_text(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("Invalid decimal: empty"));
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  u128 m = 0;  // at most 96 bits, so ten times it plus a digit stays far below 2^128
  unsigned scale = 0;
  bool point = false, any_digit = false, dropping = false;
  std::uint64_t first_dropped = 0;
  for (std::size_t k = i; k < text.size(); ++k) {
    const char c = text[k];
    if (is_digit(c)) {
      any_digit = true;
      const auto d = static_cast<std::uint64_t>(c - '0');
      // Once dropping, later digits are only checked as digits; they no longer affect the value.
      if (dropping) continue;
      // A 29th decimal becomes the first dropped digit, which drives the rounding.
      if (point && scale == Decimal::kMaxScale) {
        dropping = true;
        first_dropped = d;
        continue;
      }
      const u128 next = m * 10 + d;
      if (next > Decimal::kMaxMantissa) {
        // Too many integer digits is an error. Too many fraction digits only drops digits, losing
        // precision.
        if (!point) return std::unexpected(std::string(kOverflow));
        dropping = true;
        first_dropped = d;
        continue;
      }
      m = next;
      if (point) ++scale;
    } else if (c == '.') {
      if (point) return std::unexpected(std::string("Invalid decimal: two decimal points"));
      point = true;
    } else if (c == '_') {
      // An underscore needs a digit or underscore on both sides: "1__2" is accepted, "_1", "1_"
      // and "1._5" are refused.
      const bool after = k > i && (is_digit(text[k - 1]) || text[k - 1] == '_');
      const bool before = k + 1 < text.size() && (is_digit(text[k + 1]) || text[k + 1] == '_');
      if (!after || !before) return std::unexpected(std::string("Invalid decimal: unknown character"));
    } else {
      return std::unexpected(std::string("Invalid decimal: unknown character"));
    }
  }
  // Catches texts such as "+", "." or "-." that have no digit at all.
  if (!any_digit) return std::unexpected(std::string("Invalid decimal: no digits"));
  Wide rounded = Wide::from(m);
  // Rounding up can reach 2^96. fit then drops one more decimal, or fails when there are none
  // left.
  if (first_dropped >= 5) rounded.add_one();
  auto r = DecimalAccess::fit(rounded, scale, negative);
  if (!r) return std::unexpected(std::string(kOverflow));
  return *r;
}

std::expected<Decimal, std::string> decimal_from_scientific_text(std::string_view text) {
  const auto e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::unexpected(std::string("Invalid decimal: no exponent"));
  auto mantissa = decimal_from_plain_text(text.substr(0, e));
  if (!mantissa) return mantissa;
  auto exp_text = text.substr(e + 1);
  bool exp_negative = false;
  if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) {
    exp_negative = exp_text[0] == '-';
    exp_text.remove_prefix(1);
  }
  if (exp_text.empty()) return std::unexpected(std::string("Invalid decimal: empty exponent"));
  std::int64_t exponent = 0;  // saturated, never beyond 10^12
  for (char c : exp_text) {
    if (c < '0' || c > '9') return std::unexpected(std::string("Invalid decimal: invalid exponent"));
    // Saturates once the exponent reaches 10^12, so the 64-bit value cannot overflow.
    if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (c - '0');
  }
  if (exp_negative) exponent = -exponent;
  const Decimal& d = *mantissa;
  // Zero ignores its exponent, so "0e999" is 0 rather than an overflow.
  if (d.is_zero()) return Decimal();
  // The exponent only moves the scale. "1.5e3" is 15 at scale 1-3 = -2, which gives 1500; "1.5e-3"
  // is scale 4, which gives 0.0015.
  const std::int64_t scale = static_cast<std::int64_t>(d.scale()) - exponent;
  if (scale >= 0) {
    // More decimals than a value can hold round away; far beyond, nothing is left.
    if (scale > static_cast<std::int64_t>(Decimal::kMaxScale) + 40) return Decimal();
    auto r = DecimalAccess::fit(Wide::from(d.mantissa()), static_cast<unsigned>(scale), d.is_negative());
    if (!r) return std::unexpected(std::string(kOverflow));
    return *r;
  }
  // A whole number times 10^-scale.
  if (-scale > 40) return std::unexpected(std::string(kOverflow));
  Wide m = Wide::from(d.mantissa());
  m.mul_pow10(static_cast<unsigned>(-scale));
  if (!m.fits_96()) return std::unexpected(std::string(kOverflow));
  return DecimalAccess::make(m.low128(), 0, d.is_negative());
}

}  // namespace eovanti
