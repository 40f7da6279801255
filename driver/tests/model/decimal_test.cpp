/*
 * Tests Decimal, a signed fixed-point value whose mantissa is capped at Decimal::kMaxMantissa and
 * whose scale goes up to 28. It also covers the conversions that bring doubles and text into it.
 * decimal_from_f64 works from the shortest decimal text of a double, and parse_decimal_text
 * accepts loosely written input. The positive_amount, round_dp and format helpers round half away
 * from zero. Failures come back as Validation errors whose text begins with the caller's label.
 * The helpers dec and validation_text are shared by the tests below.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/model/decimal.hpp"
#include "driver/model/decimal_conversions.hpp"

namespace eovanti {
namespace {

// A parse failure is recorded, and a zero Decimal is returned so the test can keep going.
Decimal dec(std::string_view text) {
  auto d = decimal_from_plain_text(text);
  EXPECT_TRUE(d) << text;
  return d ? *d : Decimal();
}

// Flattens a Result into one string so that success and failure cases compare with a single
// EXPECT_EQ. Successes are wrapped in "<ok ...>", so they can never equal an error text.
std::string validation_text(const Result<Decimal>& r) {
  if (r) return "<ok " + r->to_string() + ">";
  EXPECT_EQ(r.error().kind(), ErrorKind::Validation);
  return r.error().text();
}

// kTwoPow96 is one past the largest mantissa and must fail. kBelowTwoPow96 is the next double
// down, which must still fit; its shortest digits are zero-padded to
// 79228162514264330000000000000.
const double kTwoPow96 = 79228162514264337593543950336.0;
const double kBelowTwoPow96 = std::nextafter(kTwoPow96, 0.0);

TEST(DecimalFromF64, ShortestTextIsTheExactValue) {
  const std::pair<double, std::string_view> cases[] = {
      {0.1, "0.1"},
      {19.99, "19.99"},
      {10, "10"},
      {-2.5, "-2.5"},
      {2.675, "2.675"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {7.9e28, "79000000000000000000000000000"},
      {kBelowTwoPow96, "79228162514264330000000000000"},
      {0.0, "0"},
      {-0.0, "0"},
      {123456789.125, "123456789.125"},
  };
  for (const auto& [x, expected] : cases) {
    auto d = decimal_from_f64("products[0].price", x);
    ASSERT_TRUE(d) << expected;
    EXPECT_EQ(d->to_string(), expected);
  }
  EXPECT_FALSE(decimal_from_f64("x", 5e-324)->is_negative());
  EXPECT_TRUE(decimal_from_f64("x", 1e-30)->is_zero());
}

TEST(DecimalFromF64, Failures) {
  // Magnitudes of 2^96 and above overflow the mantissa. Non-finite inputs are rejected first, with
  // their own message.
  const std::pair<double, std::string_view> cases[] = {
      {1e29, "products[0].price : valeur décimale invalide (Invalid decimal: overflow from too many digits)"},
      {kTwoPow96, "products[0].price : valeur décimale invalide (Invalid decimal: overflow from too many digits)"},
      {-kTwoPow96, "products[0].price : valeur décimale invalide (Invalid decimal: overflow from too many digits)"},
      {std::numeric_limits<double>::max(),
       "products[0].price : valeur décimale invalide (Invalid decimal: overflow from too many digits)"},
      {std::numeric_limits<double>::infinity(), "products[0].price : doit être un nombre fini"},
      {-std::numeric_limits<double>::infinity(), "products[0].price : doit être un nombre fini"},
      {std::nan(""), "products[0].price : doit être un nombre fini"},
  };
  for (const auto& [x, expected] : cases) EXPECT_EQ(validation_text(decimal_from_f64("products[0].price", x)), expected);
}

TEST(DecimalConversions, PositiveAmounts) {
  // When three is set, the 3-place variant is used. The expected field holds either the decimal
  // text or the exact error text.
  struct Case {
    bool three;
    double x;
    std::string_view expected;
  };
  // The positive amount helpers round half away from zero on the shortest text, which is why 1.005
  // becomes 1.01 even though its double lies just below 1.005. The result must be above zero, so
  // 0.004 at 2 places and 0.0004 at 3 places fail just like negatives and zero.
  const Case cases[] = {
      {false, 2.675, "2.68"},
      {false, 1.005, "1.01"},
      {false, 0.005, "0.01"},
      {false, 10, "10"},
      {false, 12.5, "12.5"},
      {false, 0.004, "payments[0].amount : doit rester positif après arrondi à 2 décimales"},
      {false, -3, "payments[0].amount : doit rester positif après arrondi à 2 décimales"},
      {false, 0, "payments[0].amount : doit rester positif après arrondi à 2 décimales"},
      {false, -0.004, "payments[0].amount : doit rester positif après arrondi à 2 décimales"},
      {false, std::nan(""), "payments[0].amount : doit être un nombre fini"},
      {false, 1e30,
       "payments[0].amount : valeur décimale invalide (Invalid decimal: overflow from too many digits)"},
      {true, 0.0004, "payments[0].amount : doit rester positif après arrondi à 3 décimales"},
      {true, 0.0005, "0.001"},
      {true, 2, "2"},
      {true, 1.2345, "1.235"},
      {true, -1, "payments[0].amount : doit rester positif après arrondi à 3 décimales"},
  };
  for (const auto& c : cases) {
    auto r = c.three ? positive_amount_3dp("payments[0].amount", c.x) : positive_amount_2dp("payments[0].amount", c.x);
    // Success and failure both compare against expected, so each case pins down which outcome it
    // requires.
    if (r)
      EXPECT_EQ(r->to_string(), c.expected) << c.x;
    else
      EXPECT_EQ(r.error().text(), c.expected) << c.x;
  }
  EXPECT_EQ(format_decimal_3dp(*positive_amount_3dp("q", 2)), "2");
  EXPECT_EQ(validation_text(positive_decimal_2dp(dec("0.004"), "subtotal")),
            "subtotal : doit rester positif après arrondi à 2 décimales");
  EXPECT_EQ(positive_decimal_2dp(dec("0.005"), "subtotal")->to_string(), "0.01");
  // original_price_2dp rounds without the positivity rule: negatives and zero pass, and only
  // non-finite input fails, using the label original_price.
  EXPECT_EQ(original_price_2dp(-3.456)->to_string(), "-3.46");
  EXPECT_EQ(original_price_2dp(0)->to_string(), "0");
  EXPECT_EQ(validation_text(original_price_2dp(std::numeric_limits<double>::infinity())),
            "original_price : doit être un nombre fini");
}

TEST(DecimalConversions, ParseDecimalText) {
  // Accepted input includes surrounding white space, a comma or a dot as the decimal mark, one
  // optional sign, underscores between digits and an exponent, and "00012.50" keeps scale 2.
  // Excess fraction digits round half away from zero; a negative that rounds to zero loses its
  // sign. For "7.92281625142643375935439503359", 28 places would overflow the mantissa, so the
  // result has 27 places. A zero mantissa or a huge negative exponent yields zero rather than an
  // error.
  const std::pair<std::string_view, std::string_view> ok[] = {
      {"  7  ", "7"},
      {"\xC2\xA0" "7\t\n", "7"},
      {"18,5", "18.5"},
      {"-2", "-2"},
      {"+5", "5"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1_000", "1000"},
      {"1_000.000_1", "1000.0001"},
      {"1e2", "100"},
      {"1E-2", "0.01"},
      {"1.5e1", "15"},
      {"-2,5E+2", "-250"},
      {"0e99999999999", "0"},
      {"1e-99999999999", "0"},
      {"79228162514264337593543950335", "79228162514264337593543950335"},
      {"0.1234567890123456789012345678", "0.1234567890123456789012345678"},
      {"0.12345678901234567890123456785", "0.1234567890123456789012345679"},
      {"-0.00000000000000000000000000004", "0.0000000000000000000000000000"},
      {"7.92281625142643375935439503359", "7.922816251426433759354395034"},
      {"00012.50", "12.50"},
  };
  for (const auto& [text, expected] : ok) {
    auto d = parse_decimal_text(text, "lbl");
    ASSERT_TRUE(d) << text << ": " << d.error().text();
    EXPECT_EQ(d->to_string(), expected) << text;
  }
  // Rejected input includes a second separator (so "1,000.50" is not read as grouping), inner
  // spaces, edge underscores, a bare sign or point, and a missing or fractional exponent. Values
  // whose integer part alone exceeds the mantissa are rejected, as are inf, NaN and hex. Each
  // message quotes the raw input.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"", "lbl : valeur décimale invalide ''"},
      {"   ", "lbl : valeur décimale invalide '   '"},
      {"1,000.50", "lbl : valeur décimale invalide '1,000.50'"},
      {"1 000", "lbl : valeur décimale invalide '1 000'"},
      {"abc", "lbl : valeur décimale invalide 'abc'"},
      {"1.2.3", "lbl : valeur décimale invalide '1.2.3'"},
      {".", "lbl : valeur décimale invalide '.'"},
      {"-", "lbl : valeur décimale invalide '-'"},
      {"--5", "lbl : valeur décimale invalide '--5'"},
      {"_1", "lbl : valeur décimale invalide '_1'"},
      {"1_", "lbl : valeur décimale invalide '1_'"},
      {"1e", "lbl : valeur décimale invalide '1e'"},
      {"e5", "lbl : valeur décimale invalide 'e5'"},
      {"1e2.5", "lbl : valeur décimale invalide '1e2.5'"},
      {"1e99999999999", "lbl : valeur décimale invalide '1e99999999999'"},
      {"1e29", "lbl : valeur décimale invalide '1e29'"},
      {"79228162514264337593543950336", "lbl : valeur décimale invalide '79228162514264337593543950336'"},
      {"79228162514264337593543950335.5",
       "lbl : valeur décimale invalide '79228162514264337593543950335.5'"},
      {"inf", "lbl : valeur décimale invalide 'inf'"},
      {"NaN", "lbl : valeur décimale invalide 'NaN'"},
      {"0x10", "lbl : valeur décimale invalide '0x10'"},
  };
  for (const auto& [text, expected] : bad) EXPECT_EQ(validation_text(parse_decimal_text(text, "lbl")), expected);
}

TEST(DecimalConversions, Formatting) {
  // format_decimal_2dp rounds half away from zero and always shows exactly two places, so -0.004
  // becomes "0.00" without a sign.
  const std::pair<std::string_view, std::string_view> two[] = {
      {"12", "12.00"},   {"12.5", "12.50"}, {"0.005", "0.01"},  {"-1.5", "-1.50"},
      {"0.125", "0.13"}, {"-0.125", "-0.13"}, {"-0.004", "0.00"}, {"0", "0.00"},
      {"79228162514264337593543950335", "79228162514264337593543950335.00"},
      {"184467440737095516.15", "184467440737095516.15"},  // 2^64 - 1 hundredths
      {"184467440737095516.16", "184467440737095516.16"},  // 2^64 hundredths
  };
  for (const auto& [v, expected] : two) EXPECT_EQ(format_decimal_2dp(dec(v)), expected) << v;
  // format_decimal_3dp rounds to three places and then strips trailing zeros and a bare point. For
  // example, "100.100" becomes "100.1" and 0.0004 becomes "0".
  const std::pair<std::string_view, std::string_view> three[] = {
      {"2", "2"},   {"1.5", "1.5"},        {"0.125", "0.125"}, {"10", "10"},   {"0.0004", "0"},
      {"-0.0004", "0"}, {"1234567.0005", "1234567.001"}, {"100.100", "100.1"}, {"-2.5", "-2.5"},
  };
  for (const auto& [v, expected] : three) EXPECT_EQ(format_decimal_3dp(dec(v)), expected) << v;
}

TEST(Decimal, Rounding) {
  // round_dp keeps the trailing zeros that rounding creates, as in 0.9999 becoming 1.000, but does
  // not pad shorter values, so 12.5 stays 12.5 at 2 places.
  const std::tuple<std::string_view, unsigned, std::string_view> cases[] = {
      {"0.125", 2, "0.13"}, {"-0.125", 2, "-0.13"}, {"0.124", 2, "0.12"}, {"12", 2, "12"},
      {"12.5", 2, "12.5"},  {"-0.004", 2, "0.00"},     {"2.5", 0, "3"},      {"-2.5", 0, "-3"},
      {"0.9999", 3, "1.000"}, {"7.9228162514264337593543950335", 0, "8"},
  };
  for (const auto& [v, dp, expected] : cases) {
    const Decimal r = dec(v).round_dp(dp);
    EXPECT_EQ(r.to_string(), expected) << v;
    // Any zero result must be non-negative, as when -0.004 rounds to 0.00.
    if (r.is_zero()) {
      EXPECT_FALSE(r.is_negative());
    }
  }
}

TEST(Decimal, Arithmetic) {
  // The checked operations return a failed result on overflow or a zero divisor. Adding 1e-28 to
  // max gives max back, because the extra digit is rounded away, while adding 0.5 rounds up past
  // the cap and fails. Products keep the combined scale ("0.0708", "-7.0") unless the mantissa
  // would overflow; then fraction digits are rounded off, as in the square of 7.92... shown here.
  const Decimal max = dec("79228162514264337593543950335");
  // Sums, differences and products.
  EXPECT_EQ(dec("0.1").checked_add(dec("0.2"))->to_string(), "0.3");
  EXPECT_EQ(dec("1.5").checked_sub(dec("2.25"))->to_string(), "-0.75");
  EXPECT_EQ(dec("-1.5").checked_add(dec("1.5"))->is_negative(), false);
  EXPECT_EQ(dec("10.01").checked_mul(dec("1.18"))->round_dp(2).to_string(), "11.81");
  EXPECT_EQ(dec("0.06").checked_mul(dec("1.18"))->to_string(), "0.0708");
  EXPECT_EQ(dec("-2").checked_mul(dec("3.5"))->to_string(), "-7.0");
  EXPECT_EQ(max.checked_add(dec("0.0000000000000000000000000001"))->to_string(), max.to_string());
  EXPECT_EQ(max.checked_sub(max)->is_zero(), true);
  EXPECT_FALSE(max.checked_add(dec("1")));
  EXPECT_FALSE(max.checked_add(dec("0.5")));
  EXPECT_FALSE(max.checked_mul(dec("10")));
  EXPECT_EQ(max.checked_mul(dec("0.1"))->to_string(), "7922816251426433759354395033.5");
  EXPECT_EQ(dec("7.9228162514264337593543950335").checked_mul(dec("7.9228162514264337593543950335"))->to_string(),
            "62.771017353866807638357894230");
  // Quotients to full precision.
  EXPECT_EQ(dec("1").checked_div(dec("3"))->to_string(), "0.3333333333333333333333333333");
  // Quotients keep as many fraction digits as fit and round the last one half away from zero, so
  // 2/3 ends in 7. Exact quotients are trimmed, so 1/4 gives 0.25 and 118.00/1.18 gives 100.
  EXPECT_EQ(dec("2").checked_div(dec("3"))->to_string(), "0.6666666666666666666666666667");
  EXPECT_EQ(dec("-2").checked_div(dec("3"))->to_string(), "-0.6666666666666666666666666667");
  EXPECT_EQ(dec("100").checked_div(dec("3"))->to_string(), "33.333333333333333333333333333");
  EXPECT_EQ(dec("1").checked_div(dec("4"))->to_string(), "0.25");
  EXPECT_EQ(dec("10.01").checked_div(dec("1.18"))->round_dp(2).to_string(), "8.48");
  EXPECT_EQ(dec("118.00").checked_div(dec("1.18"))->to_string(), "100");
  EXPECT_EQ(max.checked_div(dec("1"))->to_string(), max.to_string());
  EXPECT_EQ(dec("0").checked_div(dec("7"))->is_zero(), true);
  EXPECT_FALSE(dec("1").checked_div(dec("0")));
  EXPECT_FALSE(max.checked_div(dec("0.1")));
  // Dividing 1 by 1e-28 gives 1e28, which fits, while max/0.1 exceeds the cap and fails.
  EXPECT_FALSE(dec("1").checked_div(dec("0.0000000000000000000000000001"))->is_zero());
}

// Divisors whose mantissa fits one 64-bit limb and divisors beyond it take different
// ways through the division; both give the quotient to full precision.
TEST(Decimal, QuotientsOfSmallAndWideDivisors) {
  // The divisors 2^64-1, 2^64 and 2^64+1 sit on either side of the one-limb boundary. In the third
  // case, 1e-28/3 rounds to zero at 28 places.
  const struct {
    const char* dividend;
    const char* divisor;
    const char* quotient;
  } cases[] = {
      {"79228162514264337593543950335", "7", "11318308930609191084791992905"},
      {"36875.75", "1.18", "31250.635593220338983050847458"},
      {"0.0000000000000000000000000001", "3", "0"},
      {"1", "18446744073709551615", "0.0000000000000000000542101086"},
      {"79228162514264337593543950335", "18446744073709551616", "4294967295.9999999999999999999"},
      {"1", "18446744073709551617", "0.0000000000000000000542101086"},
      {"-123456789.123", "98765432109876543210.5", "-0.00000000000124999998972975"},
  };
  for (const auto& c : cases) {
    auto q = dec(c.dividend).checked_div(dec(c.divisor));
    ASSERT_TRUE(q) << c.dividend << " / " << c.divisor;
    EXPECT_EQ(q->to_string(), c.quotient) << c.dividend << " / " << c.divisor;
  }
}

TEST(Decimal, Comparison) {
  // Equality compares value rather than scale, so 1.50 equals 1.5 and -0 equals 0.
  EXPECT_EQ(dec("1.50"), dec("1.5"));
  EXPECT_EQ(dec("18"), dec("18.00"));
  EXPECT_EQ(dec("-0"), dec("0"));
  EXPECT_LT(dec("-1"), dec("0.5"));
  EXPECT_LT(dec("-2"), dec("-1"));
  EXPECT_GT(dec("0.0000000000000000000000000001"), dec("0"));
  EXPECT_LT(dec("79228162514264337593543950334"), dec("79228162514264337593543950335"));
  EXPECT_EQ(Decimal::from_int(-7).to_string(), "-7");
  EXPECT_EQ(Decimal::from_int(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
  // from_parts takes a mantissa, a scale and a negative flag. It fails when the mantissa exceeds
  // kMaxMantissa or the scale is 29; from_int covers the whole int64 range, including its minimum.
  EXPECT_FALSE(Decimal::from_parts(Decimal::kMaxMantissa + 1, 0, false));
  EXPECT_FALSE(Decimal::from_parts(1, 29, false));
  EXPECT_EQ(Decimal::from_parts(1234, 2, true)->to_string(), "-12.34");
}

}  // namespace
}  // namespace eovanti
