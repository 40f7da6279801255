/*
 * Unit checks of the simulated invoice arithmetic. `mock_add_article` parses an
 * "L\tlabel,<group><rate>%<amount>\t<price>[;T<rate>,<total>[,desc]]" line, adds the amount to its
 * group and answers gross, net, VAT and specific tax. `mock_subtotal` and `mock_invoice_totals`
 * recompute totals from the per-group sums. `mock_pay` records payments against the gross total.
 * Refusals leave the invoice unchanged, and decimal overflow is reported as "Calcul décimal hors
 * limites". `group_amounts` is indexed by group letter, with B at 1.
 */
#include <gtest/gtest.h>

#include "driver/korvane/mock_device.hpp"
#include "driver/korvane/mock_invoice.hpp"
#include "driver/model/decimal_conversions.hpp"

namespace eovanti {
namespace {

// Dereferences without checking, so only valid literals may be passed.
Decimal dec(std::string_view text) { return *parse_decimal_text(text, "test"); }

std::string answer_text(const MockAnswer& a) { return a ? *a : "E:" + a.error(); }

MockInvoice invoice(bool ht) {
  MockInvoice inv;
  inv.doc_type = "FV";
  inv.prices_exclude_tax = ht;
  return inv;
}

std::string article(std::string_view part2, std::string_view part3) {
  return "L\t" + std::string(part2) + "\t" + std::string(part3);
}

std::string zeros(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "0.00,";
  return out;
}

TEST(MockGroupTax, ComputesGrossAndTax) {
  struct Case {
    bool ht;
    std::string amount, rate, gross, vat;
  };
  // TTC: VAT = amount × rate / (100 + rate), so 10.01 × 18 / 118 = 1.527 → 1.53. HT: gross =
  // amount × (1 + rate/100), so 10.01 × 1.18 = 11.81, and VAT is the difference 1.80. 10.005 is
  // rounded to 10.01 before the tax is computed.
  const std::vector<Case> cases = {
      {false, "118.00", "18", "118.00", "18.00"}, {false, "10.01", "18", "10.01", "1.53"},
      {true, "10.01", "18", "11.81", "1.80"},     {true, "2.50", "10", "2.75", "0.25"},
      {true, "7.77", "0", "7.77", "0.00"},        {false, "7.77", "0", "7.77", "0.00"},
      {true, "10.005", "18", "11.81", "1.80"},  // the amount is rounded first
  };
  for (const auto& c : cases) {
    auto t = mock_group_tax(c.ht, dec(c.amount), dec(c.rate));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(format_decimal_2dp(t->gross), c.gross) << c.amount;
    EXPECT_EQ(format_decimal_2dp(t->vat), c.vat) << c.amount;
  }
  // A factor of zero is a division by zero.
  EXPECT_EQ(mock_group_tax(false, dec("1"), dec("-100")).error(), "Calcul décimal hors limites");
}

TEST(MockInvoiceTotals, TaxInclusiveInvoice) {
  MockInvoice inv = invoice(false);
  // Net is gross minus VAT minus specific tax: group C gives 55.00 − 5.00 − 5.00 = 45.00.
  EXPECT_EQ(answer_text(mock_add_article(inv, article("x,B18.00%118.00", "118.00"))), "118.00,100.00,18.00,0.00");
  EXPECT_EQ(format_decimal_2dp(inv.group_amounts[1]), "118.00");
  EXPECT_EQ(answer_text(mock_add_article(inv, article("x,C10.00%55.00", "55.00;T1,5.00"))), "55.00,45.00,5.00,5.00");
  EXPECT_EQ(answer_text(mock_add_article(inv, article("x,A0%10.005", "10.005;Tx,2.004,desc"))),
            "10.01,8.01,0.00,2.00");
  // The specific tax sum keeps full precision (5 + 2.004); it is rounded only when shown, as 2.00
  // and 7.00.
  EXPECT_EQ(inv.specific_tax_sum, dec("7.004"));

  EXPECT_EQ(answer_text(mock_subtotal(inv)),
            "183.01,10.01,118.00,55.00," + zeros(13) + "0.00,18.00,5.00," + zeros(13) + "0.00,7.00");

  // The answer is paid minus due: 100 − 183.01 = −83.01. An empty payment then settles the rest,
  // and further payments or articles are refused.
  EXPECT_EQ(answer_text(mock_pay(inv, "V100")), "R-83.01");
  EXPECT_EQ(answer_text(mock_pay(inv, "")), "R0.00");
  EXPECT_EQ(answer_text(mock_pay(inv, "E")), "E:Aucun solde à payer");
  EXPECT_EQ(answer_text(mock_add_article(inv, article("x,B18%1", "1"))), "E:Paiement déjà commencé");
}

TEST(MockInvoiceTotals, Payments) {
  struct Step {
    std::string data;
    std::string expected;
  };
  // Each sequence starts on a fresh 183.01 invoice. "1,5" reads as 1.5, and 1.499 rounds to 1.50.
  // Modes are upper-case letters only. An amount that rounds to zero is refused. A mode with no
  // amount pays the whole remaining balance.
  const std::vector<std::vector<Step>> sequences = {
      {{"V200", "R16.99"}},
      {{"V1,5", "R-181.51"}, {"C1.499", "R-180.01"}},
      {{"X10", "E:Mode de paiement invalide"}, {"v10", "E:Mode de paiement invalide"}},
      {{"V0", "E:Montant paiement non positif"}, {"V0.004", "E:Montant paiement non positif"}},
      {{"V-3", "E:Montant paiement non positif"}},
      {{"Vabc", "E:Validation : mock : valeur décimale invalide 'abc'"}},
      {{"A", "R0.00"}, {"M1", "E:Aucun solde à payer"}},
      {{"D50", "R-133.01"}, {"M", "R0.00"}},
  };
  for (const auto& seq : sequences) {
    MockInvoice inv = invoice(false);
    ASSERT_TRUE(mock_add_article(inv, article("x,B18%183.01", "183.01")).has_value());
    for (const auto& step : seq) EXPECT_EQ(answer_text(mock_pay(inv, step.data)), step.expected) << step.data;
  }
  // Refusals change nothing.
  MockInvoice inv = invoice(false);
  ASSERT_TRUE(mock_add_article(inv, article("x,B18%10", "10")).has_value());
  EXPECT_FALSE(mock_pay(inv, "X1").has_value());
  EXPECT_FALSE(inv.payment_started);
  EXPECT_TRUE(inv.paid_total.is_zero());
  // Nothing to pay on an empty invoice.
  MockInvoice empty = invoice(false);
  EXPECT_EQ(answer_text(mock_pay(empty, "V1")), "E:Aucun solde à payer");
}

TEST(MockInvoiceTotals, ArticleRefusals) {
  struct Case {
    std::string data;
    std::string expected;
  };
  // Refusals follow parse order: structure, group letter (upper-case, not Q), the '%', the rate
  // against the group's rate, the amount, the price, and then the specific tax. That order is why
  // "B18%0" with no price reports the amount.
  const std::vector<Case> cases = {
      {"L", "E:Article mal formé"},
      {"L\tnocomma\t1", "E:Article mal formé"},
      {"L\tx,\t1", "E:Groupe absent"},
      {"L\tx,Q18%1\t1", "E:Groupe de taxe invalide"},
      {"L\tx,b18%1\t1", "E:Groupe de taxe invalide"},
      {"L\tx,É18%1\t1", "E:Groupe de taxe invalide"},
      {"L\tx,B18\t1", "E:Montant absent"},
      {"L\tx,B18.5%1\t1", "E:Taux de TVA incorrect"},
      {"L\tx,Bdix%1\t1", "E:Validation : mock : valeur décimale invalide 'dix'"},
      {"L\tx,B18%abc\t1", "E:Validation : mock : valeur décimale invalide 'abc'"},
      {"L\tx,B18%0.004\t1", "E:Montant article non positif"},
      {"L\tx,B18%-5\t1", "E:Montant article non positif"},
      {"L\tx,B18%5", "E:Prix absent"},
      {"L\tx,B18%0\t", "E:Montant article non positif"},  // the amount tests come first
      {"L\tx,B18%5\t5.00;T1", "E:Taxe spécifique incomplète"},
      {"L\tx,B18%5\t5.00;T1,-2", "E:Taxe spécifique négative"},
      {"L\tx,B18%5\t5.00;T1,zz", "E:Validation : mock : valeur décimale invalide 'zz'"},
  };
  for (const auto& c : cases) {
    MockInvoice inv = invoice(false);
    EXPECT_EQ(answer_text(mock_add_article(inv, c.data)), c.expected) << c.data;
    EXPECT_TRUE(inv.group_amounts[1].is_zero());
    EXPECT_TRUE(inv.specific_tax_sum.is_zero());
  }
}

TEST(MockInvoiceTotals, AcceptedRateAndTaxForms) {
  struct Case {
    std::string data;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"L\tx,B18%5\t5.00;T1,0", "5.00,4.24,0.76,0.00"},
      {"L\tx,B18.0%5\t5", "5.00,4.24,0.76,0.00"},
      {"L\tx,B18,00%5\t5", "5.00,4.24,0.76,0.00"},
      {"L\tyy,B18%5\t5\textra\tparts", "5.00,4.24,0.76,0.00"},
      {"L\tx,B18%5\tignored;Ta,1,b;Tc,9", "5.00,3.24,0.76,1.00"},
  };
  for (const auto& c : cases) {
    MockInvoice inv = invoice(false);
    EXPECT_EQ(answer_text(mock_add_article(inv, c.data)), c.expected) << c.data;
  }
}

TEST(MockInvoiceTotals, TaxExclusiveInvoiceRoundsOncePerGroup) {
  MockInvoice inv = invoice(true);
  // 10.005 is rounded to 10.01 before it is added, so the group stores 10.01.
  EXPECT_EQ(answer_text(mock_add_article(inv, article("x,B18%10.005", "10.005"))), "11.81,10.01,1.80,0.00");
  EXPECT_EQ(format_decimal_2dp(inv.group_amounts[1]), "10.01");

  MockInvoice small = invoice(true);
  EXPECT_EQ(answer_text(mock_add_article(small, article("x,B18%0.03", "0.03"))), "0.04,0.03,0.01,0.00");
  EXPECT_EQ(answer_text(mock_add_article(small, article("x,B18%0.03", "0.03"))), "0.04,0.03,0.01,0.00");
  // Totals are computed per group on the net sum, 0.06 × 1.18 = 0.0708 → 0.07, not on the two
  // displayed 0.04 grosses (0.08).
  const auto totals = mock_invoice_totals(small);
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(format_decimal_2dp(totals->gross_total), "0.07");
  EXPECT_EQ(format_decimal_2dp(totals->group_gross[1]), "0.07");
  EXPECT_TRUE(answer_text(mock_subtotal(small)).starts_with("0.07,0.00,0.07,"));
}

TEST(MockInvoiceTotals, OverflowIsRefused) {
  // Amounts near the top of the 96-bit range overflow once the tax is added.
  MockInvoice inv = invoice(true);
  EXPECT_EQ(answer_text(mock_add_article(inv, article("x,B18%70000000000000000000000000000", "1"))),
            "E:Calcul décimal hors limites");
  EXPECT_TRUE(inv.group_amounts[1].is_zero());

  MockInvoice big = invoice(false);
  // Each 5e28 fits on its own, but the second addition to group A exceeds the 96-bit range and is
  // refused, leaving the first amount in place.
  ASSERT_TRUE(mock_add_article(big, article("x,A0%50000000000000000000000000000", "1")).has_value());
  EXPECT_EQ(answer_text(mock_add_article(big, article("x,A0%50000000000000000000000000000", "1"))),
            "E:Calcul décimal hors limites");
  // Groups A and D are each within range, but their sum is not, so subtotal, payment and closing
  // all hit the overflow.
  ASSERT_TRUE(mock_add_article(big, article("x,D0%40000000000000000000000000000", "1")).has_value());
  EXPECT_EQ(answer_text(mock_subtotal(big)), "E:Calcul décimal hors limites");
  EXPECT_EQ(answer_text(mock_pay(big, "")), "E:Calcul décimal hors limites");

  MockDeviceState s;
  s.open_invoice = big;
  auto closing = mock_handle_command(s, 0x38, "1");
  EXPECT_EQ(answer_text(closing), "E:Calcul décimal hors limites");
  // A failed close keeps the invoice open.
  EXPECT_TRUE(s.open_invoice.has_value());
}

TEST(MockParseDecimal, ReadsLikeTheBillConversions) {
  // Spaces are trimmed, a comma is read as a decimal point, and exponents are allowed. Error texts
  // quote the input as received, spaces included.
  EXPECT_EQ(*mock_parse_decimal(" 7 "), Decimal::from_int(7));
  EXPECT_EQ(*mock_parse_decimal("18,5"), dec("18.5"));
  EXPECT_EQ(*mock_parse_decimal("1e2"), Decimal::from_int(100));
  EXPECT_EQ(mock_parse_decimal("").error(), "Validation : mock : valeur décimale invalide ''");
  EXPECT_EQ(mock_parse_decimal(" x ").error(), "Validation : mock : valeur décimale invalide ' x '");
}

}  // namespace
}  // namespace eovanti
