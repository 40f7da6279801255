/*
 * Builds and validates the DATA text of an article line and of a payment line, using exact decimal
 * arithmetic. build_product_line validates quantity, tax rate, price and the optional specific tax
 * in a fixed order and returns the first error found. It then derives the line amount from price
 * times quantity plus the specific tax's weight, and joins the pieces with tabs.
 */
#include "driver/korvane/korvane_lines.hpp"

#include <fmt/format.h>

#include "driver/common/unicode_text.hpp"
#include "driver/model/decimal.hpp"
#include "driver/model/decimal_conversions.hpp"
#include "driver/transport/data_escaping.hpp"

namespace eovanti {

namespace {

constexpr std::size_t kMaxSpecificTaxDescription = 16;

DriverError out_of_range(std::string_view label) {
  return DriverError::validation(fmt::format("{} : calcul décimal hors limites", label));
}

// The specific tax of one line, once validated.
struct SpecificTax {
  std::string rate_text;  // shortest form, "%" kept
  Decimal total;          // ST, 2 decimals
};

// Both specific_tax_rate and specific_tax_total are dereferenced, so the caller must have checked
// that both are present.
Result<SpecificTax> read_specific_tax(const ProductInput& product, const Decimal& quantity, std::string_view prefix) {
  std::string_view rate = trim_white_space(*product.specific_tax_rate);
  // A trailing '%' marks a percentage; otherwise the rate is an amount per unit of quantity.
  const bool percent = rate.ends_with('%');
  if (percent) rate.remove_suffix(1);

  const std::string rate_label = fmt::format("{}.specific_tax_rate", prefix);
  auto value = parse_decimal_text(rate, rate_label);
  if (!value) return fail(value.error());
  if (!value->is_positive()) {
    return fail(DriverError::validation(fmt::format("{} : montant ou pourcentage positif attendu", rate_label)));
  }

  const std::string total_label = fmt::format("{}.specific_tax_total", prefix);
  auto total = decimal_from_f64(total_label, *product.specific_tax_total);
  if (!total) return fail(total.error());
  // The float total is rounded to 2 decimals before the positivity check, so a total that rounds
  // to 0.00 is refused.
  const Decimal st = total->round_dp(2);
  if (!st.is_positive()) return fail(DriverError::validation(fmt::format("{} : montant positif attendu", total_label)));

  // For example, a rate of 5 per unit at quantity 2.000 gives 10.00, which must equal the given
  // total. A percentage rate is never checked against the total.
  if (!percent) {
    // An amount per unit of quantity: it must give the total given.
    const auto computed = value->checked_mul(quantity);
    if (!computed) return fail(out_of_range(total_label));
    const Decimal rounded = computed->round_dp(2);
    if (rounded != st) {
      return fail(DriverError::validation(fmt::format("{} : montant calculé {} différent du montant fourni {}",
                                                      total_label, format_decimal_2dp(rounded),
                                                      format_decimal_2dp(st))));
    }
  }

  // The rate is written in its normalized form, with the '%' put back for a percentage.
  SpecificTax tax{value->normalized().to_string(), st};
  if (percent) tax.rate_text += '%';
  return tax;
}

}  // namespace

Result<std::string> build_product_line(const ProductInput& product, const std::optional<std::string>& tax_rate,
                                       std::string_view price_mode, std::string_view prefix) {
  // 1. Quantity.
  auto quantity = positive_amount_3dp(fmt::format("{}.quantity", prefix), product.quantity.value_or(1.0));
  if (!quantity) return fail(quantity.error());

  // 2. Rate of the tax group.
  Decimal rate;
  // Without a device rate, rate keeps its default value and the line is written with it.
  if (tax_rate) {
    const std::string rate_label = fmt::format("{}.tax_rate", prefix);
    auto parsed = parse_decimal_text(*tax_rate, rate_label);
    if (!parsed) return fail(parsed.error());
    if (parsed->is_negative()) {
      return fail(DriverError::validation(fmt::format("{} : taux de TVA négatif", rate_label)));
    }
    rate = *parsed;
  }

  // 3, 4. Price and price times quantity.
  auto price = positive_amount_2dp(fmt::format("{}.price", prefix), product.price);
  if (!price) return fail(price.error());
  const auto gross = price->checked_mul(*quantity);
  if (!gross) return fail(out_of_range(prefix));

  // 5. A specific tax needs both its rate and its total.
  if (product.specific_tax_rate.has_value() != product.specific_tax_total.has_value()) {
    return fail(DriverError::validation(fmt::format(
        "{}.specific_tax_rate : specific_tax_rate et specific_tax_total doivent être fournis ensemble", prefix)));
  }

  // 6. Its description.
  if (product.specific_tax_desc) {
    if (!product.specific_tax_rate) {
      return fail(DriverError::validation(fmt::format(
          "{}.specific_tax_desc : specific_tax_rate et specific_tax_total sont requis avec une description", prefix)));
    }
    // The 16-character limit is measured on the ASCII-transliterated description, while the line
    // carries the escaped original text.
    if (utf8_length(ascii_transliterate(*product.specific_tax_desc)) > kMaxSpecificTaxDescription) {
      return fail(DriverError::validation(
          fmt::format("{}.specific_tax_desc : max 16 caractères après normalisation ASCII", prefix)));
    }
  }

  // 7. The specific tax itself.
  std::optional<SpecificTax> specific;
  if (product.specific_tax_rate && product.specific_tax_total) {
    auto tax = read_specific_tax(product, *quantity, prefix);
    if (!tax) return fail(tax.error());
    specific = std::move(*tax);
  }

  // 8. X: the specific tax as it weighs on the line amount.
  Decimal extra;
  if (specific) {
    // HT mode adds the specific tax as it is; any other mode weighs it by 1 + rate/100, so ST
    // 10.00 at rate 18 gives 11.80.
    if (price_mode == "HT") {
      extra = specific->total;
    } else {
      const auto share = rate.checked_div(Decimal::from_int(100));
      const auto factor = share ? share->checked_add(Decimal::from_int(1)) : std::nullopt;
      const auto weighed = factor ? specific->total.checked_mul(*factor) : std::nullopt;
      if (!weighed) return fail(out_of_range(prefix));
      extra = *weighed;
    }
  }

  // 9. The line amount.
  const auto sum = gross->checked_add(extra);
  if (!sum) return fail(out_of_range(prefix));
  auto amount = positive_decimal_2dp(*sum, fmt::format("{}.amount", prefix));
  if (!amount) return fail(amount.error());

  // 10. The pieces.
  std::string line = bcc_escape_field(product.label);
  if (product.internal_code) {
    line += '\n';
    line += bcc_escape_field(*product.internal_code);
  }
  line += '\t';
  // With the numbers above and tax A, this writes "LOCBIE,A18.00%2011.80", then a tab, then
  // "1000.00*2.000;T5,10.00".
  line += fmt::format("{},{}{}%{}", product.itype.value_or("LOCBIE"), product.tax, format_decimal_2dp(rate),
                      format_decimal_2dp(*amount));
  line += '\t';
  line += format_decimal_2dp(*price);
  // A quantity of exactly 1 is left out of the line.
  if (*quantity != Decimal::from_int(1)) {
    line += '*';
    line += format_decimal_3dp(*quantity);
  }
  if (specific) {
    if (product.specific_tax_desc && !product.specific_tax_desc->empty()) {
      line += fmt::format(";T{},{},{}", specific->rate_text, format_decimal_2dp(specific->total),
                          bcc_escape_field(*product.specific_tax_desc));
    } else {
      line += fmt::format(";T{},{}", specific->rate_text, format_decimal_2dp(specific->total));
    }
  }
  // The original price is validated last, so it fails only after everything else has passed; an
  // absent explanation leaves the field after the comma empty.
  if (product.original_price) {
    auto original = original_price_2dp(*product.original_price);
    if (!original) return fail(original.error());
    line += fmt::format("\t{},{}", format_decimal_2dp(*original),
                        bcc_escape_field(product.price_change_explanation.value_or("")));
  }
  return line;
}

Result<std::string> build_payment_line(const PaymentInput& payment, std::string_view prefix) {
  auto amount = positive_amount_2dp(fmt::format("{}.amount", prefix), payment.amount);
  if (!amount) return fail(amount.error());
  // The mode is joined to the amount unescaped and with no separator, so mode V and 5000 give
  // "V5000.00".
  return payment.mode + format_decimal_2dp(*amount);
}

}  // namespace eovanti
