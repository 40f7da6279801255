#pragma once
// The open invoice of the simulated Korvane device and the money work done on it:
// article lines (31h), subtotal (33h), payments (35h), tax per group and the totals the
// closing (38h) compares with. All arithmetic is exact decimal arithmetic.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "driver/model/decimal.hpp"

namespace eovanti {

// A simulator answer: the reply text, or (as the error) the refusal text that the
// exchange sends as "E:" followed by it.
using MockAnswer = std::expected<std::string, std::string>;

inline constexpr std::size_t kMockTaxGroups = 16;  // A to P

inline constexpr std::string_view kMockOverflow = "Calcul décimal hors limites";

struct MockInvoice {
  std::string doc_type;
  std::string doc_number;
  // Per group A..P: the sum of the accepted article amounts, each rounded first.
  std::array<Decimal, kMockTaxGroups> group_amounts{};
  // Per group A..P: the tax rate in percent (A 0, B 18, C 10, the rest 0).
  std::array<Decimal, kMockTaxGroups> group_rates = mock_default_rates();
  // Sum of the specific taxes of the accepted articles, as read (not rounded).
  Decimal specific_tax_sum;
  Decimal paid_total;
  bool prices_exclude_tax = false;
  bool payment_started = false;

  static std::array<Decimal, kMockTaxGroups> mock_default_rates();
};

struct MockTotals {
  std::array<Decimal, kMockTaxGroups> group_gross{};
  Decimal gross_total;
  std::array<Decimal, kMockTaxGroups> group_vat{};
};

struct MockGroupTax {
  Decimal gross;
  Decimal vat;
};

// parse_decimal_text with the label "mock"; a failure gives the display text of its
// Validation error ("Validation : mock : valeur décimale invalide 'abc'").
std::expected<Decimal, std::string> mock_parse_decimal(std::string_view text);

// The amount including tax and the tax it holds, for an amount given with or without
// tax. Out of range or a division by zero: "Calcul décimal hors limites".
std::expected<MockGroupTax, std::string> mock_group_tax(bool prices_exclude_tax, const Decimal& amount,
                                                        const Decimal& rate);

// The tax computed once per group on the group's summed amount.
std::expected<MockTotals, std::string> mock_invoice_totals(const MockInvoice& invoice);

// 31h: "x,G{rate}%{amount}" in the second tab-separated part, an optional ";T" specific
// tax in the third. Reply "gross,net,vat,specific".
MockAnswer mock_add_article(MockInvoice& invoice, std::string_view data);

// 33h: 35 fields (total, gross of A..P, tax of A..P, 0.00, specific-tax sum).
MockAnswer mock_subtotal(const MockInvoice& invoice);

// 35h: mode letter then an optional amount (default: the balance). Reply "R{paid - total}".
MockAnswer mock_pay(MockInvoice& invoice, std::string_view data);

}  // namespace eovanti
