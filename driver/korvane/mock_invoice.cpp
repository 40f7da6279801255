/*
 * Does the simulated device's money arithmetic on an open MockInvoice in exact decimals. The 31h
 * reply computes the tax of that one article alone. The subtotal, payment and closing recompute
 * the totals each time from the summed amount of each group through mock_invoice_totals. Calc
 * gathers any out-of-range step or division by zero, and it becomes the kMockOverflow refusal. The
 * commands that change the invoice do so only after all their checks have passed.
 */
#include "driver/korvane/mock_invoice.hpp"

#include <optional>
#include <vector>

#include "driver/errors/driver_error.hpp"
#include "driver/model/decimal_conversions.hpp"

namespace eovanti {

namespace {

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected<std::string>(std::string(text)); }

// Carries "out of range" through a chain of exact operations.
struct Calc {
  // Stays false once any step fails. Later steps still run on a zero Decimal, so callers test ok
  // once at the end of the chain.
  bool ok = true;
  Decimal take(std::optional<Decimal> v) {
    if (!v) {
      ok = false;
      return Decimal();
    }
    return *v;
  }
  Decimal add(const Decimal& a, const Decimal& b) { return take(a.checked_add(b)); }
  Decimal sub(const Decimal& a, const Decimal& b) { return take(a.checked_sub(b)); }
  Decimal mul(const Decimal& a, const Decimal& b) { return take(a.checked_mul(b)); }
  Decimal div(const Decimal& a, const Decimal& b) { return take(a.checked_div(b)); }
};

Decimal round2(const Decimal& d) { return d.round_dp(2); }

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

// Index 1 is group B and index 2 is group C; the other 14 groups keep the zero Decimal.
std::array<Decimal, kMockTaxGroups> MockInvoice::mock_default_rates() {
  std::array<Decimal, kMockTaxGroups> rates{};
  rates[1] = Decimal::from_int(18);
  rates[2] = Decimal::from_int(10);
  return rates;
}

std::expected<Decimal, std::string> mock_parse_decimal(std::string_view text) {
  auto value = parse_decimal_text(text, "mock");
  if (!value) return std::unexpected(error_display(value.error()));
  return *value;
}

std::expected<MockGroupTax, std::string> mock_group_tax(bool prices_exclude_tax, const Decimal& amount,
                                                        const Decimal& rate) {
  Calc c;
  // The factor is 1 + rate/100, so a rate of 18 gives 1.18; the amount is rounded to 2 decimals
  // before use.
  const Decimal factor = c.add(Decimal::from_int(1), c.div(rate, Decimal::from_int(100)));
  const Decimal a = round2(amount);
  MockGroupTax out;
  if (prices_exclude_tax) {
    // Prices without tax: gross is the rounded amount times the factor, rounded again, and VAT is
    // what that adds. For example, 100.00 at 18 gives gross 118.00 and VAT 18.00.
    out.gross = round2(c.mul(a, factor));
    out.vat = c.sub(out.gross, a);
  } else {
    out.gross = a;
    // Prices with tax: the base is backed out and rounded, VAT is the difference, and gross stays
    // the amount. For example, 10.00 at 18 gives base 8.47 and VAT 1.53.
    const Decimal base = round2(c.div(a, factor));
    out.vat = c.sub(a, base);
  }
  if (!c.ok) return refuse(kMockOverflow);
  return out;
}

std::expected<MockTotals, std::string> mock_invoice_totals(const MockInvoice& invoice) {
  MockTotals t;
  Calc c;
  // Tax is computed on the summed amount of each group, not article by article, so totals can
  // differ from the sum of the 31h replies. For example, three articles of 0.10 at 18 without tax
  // each give gross 0.12, 0.36 together, but the group of 0.30 gives 0.35.
  for (std::size_t g = 0; g < kMockTaxGroups; ++g) {
    if (invoice.group_amounts[g].is_zero()) continue;  // an unused group: no gross, no tax
    auto tax = mock_group_tax(invoice.prices_exclude_tax, invoice.group_amounts[g], invoice.group_rates[g]);
    if (!tax) return std::unexpected(tax.error());
    t.group_gross[g] = tax->gross;
    t.group_vat[g] = tax->vat;
    t.gross_total = c.add(t.gross_total, tax->gross);
  }
  if (!c.ok) return refuse(kMockOverflow);
  return t;
}

MockAnswer mock_add_article(MockInvoice& invoice, std::string_view data) {
  // Articles are refused once any payment has started.
  if (invoice.payment_started) return refuse("Paiement déjà commencé");
  // The second tab part must hold any text, a comma, the group letter, the rate and '%', then the
  // amount. For example, "Item,B18%50" gives group B, rate 18 and amount 50.
  const auto parts = split(data, '\t');
  if (parts.size() < 2) return refuse("Article mal formé");
  const std::string_view line = parts[1];
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return refuse("Article mal formé");
  if (comma + 1 >= line.size()) return refuse("Groupe absent");
  const char group = line[comma + 1];
  if (group < 'A' || group > 'P') return refuse("Groupe de taxe invalide");
  const std::size_t g = static_cast<std::size_t>(group - 'A');
  const std::size_t percent = line.find('%', comma + 2);
  if (percent == std::string_view::npos) return refuse("Montant absent");

  auto rate = mock_parse_decimal(line.substr(comma + 2, percent - (comma + 2)));
  if (!rate) return std::unexpected(rate.error());
  // The stated rate must match the group's set rate, so group B accepts 18 but refuses 10.
  if (*rate != invoice.group_rates[g]) return refuse("Taux de TVA incorrect");

  auto amount = mock_parse_decimal(line.substr(percent + 1));
  if (!amount) return std::unexpected(amount.error());
  const Decimal a = round2(*amount);
  // The check applies to the rounded amount, and that rounded amount is also what is added to the
  // group.
  if (!a.is_positive()) return refuse("Montant article non positif");
  // A third tab part is required even when it holds no specific tax.
  if (parts.size() < 3) return refuse("Prix absent");

  Decimal specific;
  // The specific tax is the second comma-separated piece after ";T" in the third part. For
  // example, ";T1,2.50" gives 2.50, which is kept as read, not rounded.
  if (const std::size_t marker = parts[2].find(";T"); marker != std::string_view::npos) {
    const auto pieces = split(parts[2].substr(marker + 2), ',');
    if (pieces.size() < 2) return refuse("Taxe spécifique incomplète");
    auto s = mock_parse_decimal(pieces[1]);
    if (!s) return std::unexpected(s.error());
    if (s->is_negative()) return refuse("Taxe spécifique négative");
    specific = *s;
  }

  Calc c;
  // The new sums go into locals and are written back only after every step has succeeded, so a
  // refusal leaves the invoice unchanged.
  const Decimal group_amount = c.add(invoice.group_amounts[g], a);
  const Decimal specific_sum = c.add(invoice.specific_tax_sum, specific);
  auto tax = mock_group_tax(invoice.prices_exclude_tax, a, *rate);
  if (!tax) return std::unexpected(tax.error());
  // net is gross minus VAT minus the specific tax, all for this article alone.
  const Decimal net = c.sub(c.sub(tax->gross, tax->vat), specific);
  if (!c.ok) return refuse(kMockOverflow);

  invoice.group_amounts[g] = group_amount;
  invoice.specific_tax_sum = specific_sum;
  return format_decimal_2dp(tax->gross) + "," + format_decimal_2dp(net) + "," + format_decimal_2dp(tax->vat) + "," +
         format_decimal_2dp(specific);
}

MockAnswer mock_subtotal(const MockInvoice& invoice) {
  auto totals = mock_invoice_totals(invoice);
  if (!totals) return std::unexpected(totals.error());
  // The reply gives the total, then the 16 group grosses, then the 16 group VATs, then a fixed
  // 0.00 and the specific-tax sum: 35 fields.
  std::string out = format_decimal_2dp(totals->gross_total);
  for (const auto& v : totals->group_gross) out += "," + format_decimal_2dp(v);
  for (const auto& v : totals->group_vat) out += "," + format_decimal_2dp(v);
  out += ",0.00," + format_decimal_2dp(invoice.specific_tax_sum);
  return out;
}

MockAnswer mock_pay(MockInvoice& invoice, std::string_view data) {
  auto totals = mock_invoice_totals(invoice);
  if (!totals) return std::unexpected(totals.error());
  const Decimal& total = totals->gross_total;
  // Refused when nothing is owed: either the total is not yet positive or the payments already
  // reach it.
  if (!total.is_positive() || invoice.paid_total >= total) return refuse("Aucun solde à payer");
  // Empty DATA skips the mode check; only the first character is read as the mode letter.
  if (!data.empty()) {
    const char mode = data[0];
    if (mode != 'A' && mode != 'C' && mode != 'D' && mode != 'E' && mode != 'M' && mode != 'V')
      return refuse("Mode de paiement invalide");
  }
  Calc c;
  Decimal amount;
  // An amount after the mode letter is rounded and may exceed the balance, which leaves change.
  // Without one, the exact remaining balance is paid: a total of 118.00 with 100.00 paid pays
  // 18.00.
  if (data.size() > 1) {
    auto parsed = mock_parse_decimal(data.substr(1));
    if (!parsed) return std::unexpected(parsed.error());
    amount = round2(*parsed);
  } else {
    amount = c.sub(total, invoice.paid_total);
  }
  if (!c.ok) return refuse(kMockOverflow);
  if (!amount.is_positive()) return refuse("Montant paiement non positif");
  const Decimal paid = c.add(invoice.paid_total, amount);
  const Decimal balance = c.sub(paid, total);
  if (!c.ok) return refuse(kMockOverflow);
  invoice.paid_total = paid;
  invoice.payment_started = true;
  // The reply is R followed by paid minus total: negative while a balance remains, and zero or
  // positive once the total is covered.
  return "R" + format_decimal_2dp(balance);
}

}  // namespace eovanti
