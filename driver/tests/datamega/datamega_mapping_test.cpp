/*
 * Tests for mapping a device invoice into Datamega request fields: the client, article, discount
 * and payment lines of a sale, and the payment mode alone for a credit note. Each table case
 * starts from a fresh one-article cash sale built by sale(), changes it, runs
 * prepare_datamega_sale and compares either one output field or the error's display text. The
 * tables also fix the order in which validations fire. They check that tax rates in the identity
 * are parsed only when an article uses them, and that amounts are checked for sign and range
 * before their text is rounded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "driver/datamega/datamega_mapping.hpp"
#include "driver/model/decimal_conversions.hpp"

namespace eovanti {
namespace {

// Tax codes A, B and C become the letters T, R and E, which end each article line; any other code
// is refused with an error naming DATAMEGA_TAX_MAP.
const std::vector<TaxMapEntry> kDefaultMap = {{"A", 'T'}, {"B", 'R'}, {"C", 'E'}};
// The third, fourth and fifth fields are the rates used for taxes A, B and C: 18, 5 and 0. So in
// TTC mode 118 at A gives 100.00, 105 at B gives 100.00 and 118 at C stays 118.00.
const DatamegaIdentity kIdentity{"NIU", "NIM", "18", "5", "0", "https://v.invalid/"};

// Only label, tax and price are set; the expected lines show the other defaults as quantity 1,
// type product and a fixed discount of 0.00.
ProductInput product(double price, std::string tax = "A") {
  ProductInput p;
  p.label = "Article";
  p.tax = std::move(tax);
  p.price = price;
  return p;
}

// Baseline sale: one article at 118 under tax A, paid by one payment in mode E for the same 118.
// price_mode and client_type keep their defaults, which behave as TTC and individual.
DeviceInvoice sale() {
  DeviceInvoice inv;
  inv.isf = "ISF1";
  inv.invoice_number = "F-1";
  inv.products.push_back(product(118));
  inv.payments.push_back(PaymentInput{"E", 118});
  return inv;
}

// The parse result is dereferenced unchecked, so only literals known to parse may be passed.
Decimal dec(std::string_view text) { return *parse_decimal_text(text, "t"); }

struct Case {
  const char* name;
  std::function<void(DeviceInvoice&)> change;
  std::string expected;  // the DATA of `part`, or the error's display text
  // Part picks which field of the prepared body is compared; Error means the preparation must
  // fail, and expected then holds the error display text.
  enum Part { Client, Article, Discount, Payment, Error } part;
};

// Every case gets its own sale(), so one case's change never leaks into the next. A failing
// ASSERT_ returns from this helper, so a fatal mismatch also skips the remaining cases of the
// table.
void run_cases(const std::vector<Case>& cases, ClientTypeFormat format = ClientTypeFormat::Text,
               const DatamegaIdentity& identity = kIdentity) {
  for (const auto& c : cases) {
    DeviceInvoice inv = sale();
    c.change(inv);
    const auto body = prepare_datamega_sale(inv, identity, kDefaultMap, format);
    // An Error case whose preparation unexpectedly succeeds stops here, before body.error() would
    // be read on a success value.
    if (c.part == Case::Error) {
      ASSERT_FALSE(body) << c.name;
      EXPECT_EQ(error_display(body.error()), c.expected) << c.name;
      continue;
    }
    // The streamed message is evaluated only when the assertion fails, so body.error() is read
    // only on a failed result.
    ASSERT_TRUE(body) << c.name << ": " << error_display(body.error());
    switch (c.part) {
      case Case::Client: EXPECT_EQ(body->client_data, c.expected) << c.name; break;
      case Case::Article:
        // Article cases compare a single line, so the change must leave exactly one product.
        ASSERT_EQ(body->article_data.size(), 1u) << c.name;
        EXPECT_EQ(body->article_data[0], c.expected) << c.name;
        break;
      case Case::Discount: EXPECT_EQ(body->discount_data, c.expected) << c.name; break;
      case Case::Payment: EXPECT_EQ(body->payment_data, c.expected) << c.name; break;
      default: break;
    }
  }
}

// A bare sale shows every default at once: 118 TTC divided by 1.18 gives the 100.00 unit price, E
// maps to cash, and no global discount gives 0.00,fixed.
TEST(DatamegaMapping, DefaultSale) {
  const auto body = prepare_datamega_sale(sale(), kIdentity, kDefaultMap, ClientTypeFormat::Text);
  ASSERT_TRUE(body) << error_display(body.error());
  // Client fields are type, name, IFU, RCCM, address, phone, email and the taxable flag, in that
  // order, as the escaped-client case confirms; with no name the placeholder Client comptant is
  // sent.
  EXPECT_EQ(body->client_data, "individual,Client comptant,,,,,,0");
  // Article fields run label, internal code, type, unit price, quantity, discount amount, discount
  // type and mapped tax letter.
  EXPECT_EQ(body->article_data, std::vector<std::string>{"Article,,product,100.00,1,0.00,fixed,T"});
  EXPECT_EQ(body->discount_data, "0.00,fixed");
  EXPECT_EQ(body->payment_data, "cash");
}

// Worked TTC numbers at 18: 100 / 1.18 = 84.745..., shown as 84.75, and a fixed discount of 20
// becomes 16.949..., shown as 16.95. In HT mode prices pass through unchanged.
TEST(DatamegaMapping, ArticleTable) {
  using P = ProductInput;
  // prod turns an edit of the only product into a whole-invoice change.
  auto prod = [](std::function<void(P&)> f) { return [f](DeviceInvoice& inv) { f(inv.products[0]); }; };
  // Price mode is matched without regard to case but is not trimmed: "ht" works and " HT" is
  // refused. Quantities are rounded to three decimals and printed without trailing zeros, so
  // 1.2345 shows as 1.235 and 3 as 3. A quantity that rounds to zero gets its own error, distinct
  // from one that is zero or negative.
  run_cases({
      {"TTC 118 at 18", prod([](P&) {}), "Article,,product,100.00,1,0.00,fixed,T", Case::Article},
      {"TTC 100 at 18", prod([](P& p) { p.price = 100; }), "Article,,product,84.75,1,0.00,fixed,T", Case::Article},
      {"HT", [](DeviceInvoice& inv) { inv.price_mode = "HT"; }, "Article,,product,118.00,1,0.00,fixed,T",
       Case::Article},
      {"ht upper-cased", [](DeviceInvoice& inv) { inv.price_mode = "ht"; }, "Article,,product,118.00,1,0.00,fixed,T",
       Case::Article},
      {"price mode with blank", [](DeviceInvoice& inv) { inv.price_mode = " HT"; },
       "Validation : Datamega : price_mode invalide ' HT'", Case::Error},
      {"original price HT", [](DeviceInvoice& inv) {
         // When original_price exceeds price, the original becomes the unit price and the
         // difference becomes the fixed discount: 120 and 100 give 120.00 with 20.00.
         inv.price_mode = "HT";
         inv.products[0].original_price = 120;
         inv.products[0].price = 100;
       }, "Article,,product,120.00,1,20.00,fixed,T", Case::Article},
      {"original price TTC", prod([](P& p) {
         // In TTC mode both parts are converted: 120 / 1.18 = 101.69, and the 20 difference
         // becomes 16.95.
         p.original_price = 120;
         p.price = 100;
       }), "Article,,product,101.69,1,16.95,fixed,T", Case::Article},
      {"original price percentage", prod([](P& p) {
         // With a percentage discount type the 20 difference is emitted unconverted as
         // 20.00,percentage, while the unit price still converts to 101.69.
         p.original_price = 120;
         p.price = 100;
         p.discount_type = "percentage";
       }), "Article,,product,101.69,1,20.00,percentage,T", Case::Article},
      {"original below price", [](DeviceInvoice& inv) {
         // An original price below the price yields no discount, yet the unit price shown is the
         // original 80.00.
         inv.price_mode = "HT";
         inv.products[0].original_price = 80;
         inv.products[0].price = 100;
       }, "Article,,product,80.00,1,0.00,fixed,T", Case::Article},
      {"fixed discount 20 TTC", prod([](P& p) { p.discount_value = 20; }), "Article,,product,100.00,1,16.95,fixed,T",
       Case::Article},
      {"percentage discount TTC", prod([](P& p) {
         // Percentage values are emitted as given, with no TTC conversion.
         p.discount_value = 10;
         p.discount_type = "percentage";
       }), "Article,,product,100.00,1,10.00,percentage,T", Case::Article},
      {"quantity 2.5", prod([](P& p) { p.quantity = 2.5; }), "Article,,product,100.00,2.5,0.00,fixed,T",
       Case::Article},
      {"quantity 3", prod([](P& p) { p.quantity = 3; }), "Article,,product,100.00,3,0.00,fixed,T", Case::Article},
      {"quantity 1.2345", prod([](P& p) { p.quantity = 1.2345; }), "Article,,product,100.00,1.235,0.00,fixed,T",
       Case::Article},
      {"quantity 0.0004", prod([](P& p) { p.quantity = 0.0004; }),
       "Validation : Datamega.quantity : doit rester positif après arrondi à 3 décimales", Case::Error},
      {"quantity 0", prod([](P& p) { p.quantity = 0; }), "Validation : Datamega : quantity doit être positive",
       Case::Error},
      {"quantity -1", prod([](P& p) { p.quantity = -1; }), "Validation : Datamega : quantity doit être positive",
       Case::Error},
      {"price 0", prod([](P& p) { p.price = 0; }), "Article,,product,0.00,1,0.00,fixed,T", Case::Article},
      {"price -1", prod([](P& p) { p.price = -1; }), "Validation : Datamega : un montant ne peut pas être négatif",
       Case::Error},
      {"negative discount", prod([](P& p) { p.discount_value = -1; }),
       "Validation : Datamega : un montant ne peut pas être négatif", Case::Error},
      {"tax t with blanks", prod([](P& p) { p.tax = " t "; }), "Article,,product,100.00,1,0.00,fixed,T",
       Case::Article},
      {"tax B maps to R at 5", prod([](P& p) {
         // Tax codes are trimmed and upper-cased before lookup, and B's rate of 5 turns 105 TTC
         // into 100.00.
         p.tax = "b";
         p.price = 105;
       }), "Article,,product,100.00,1,0.00,fixed,R", Case::Article},
      {"tax C maps to E at 0", prod([](P& p) { p.tax = "C"; }), "Article,,product,118.00,1,0.00,fixed,E",
       Case::Article},
      {"tax X absent", prod([](P& p) { p.tax = "x"; }), "Validation : Datamega : taxe 'X' absente de DATAMEGA_TAX_MAP",
       Case::Error},
      {"tax empty", prod([](P& p) { p.tax = ""; }), "Validation : Datamega : taxe '' absente de DATAMEGA_TAX_MAP",
       Case::Error},
      {"itype locser", prod([](P& p) { p.itype = "locser"; }), "Article,,service,100.00,1,0.00,fixed,T",
       Case::Article},
      {"itype empty", prod([](P& p) { p.itype = ""; }),
       "Validation : Datamega : type d'article non pris en charge ''", Case::Error},
      {"discount type Fixed", prod([](P& p) { p.discount_type = "Fixed"; }),
       "Validation : Datamega : type de remise invalide 'Fixed'", Case::Error},
      {"specific tax", prod([](P& p) { p.specific_tax_total = 1; }),
       "Fonction non prise en charge : les taxes spécifiques Korvane ne sont pas documentées par le protocole Datamega",
       Case::Error},
      {"specific tax description alone", prod([](P& p) { p.specific_tax_desc = "eco"; }),
       "Article,,product,100.00,1,0.00,fixed,T", Case::Article},
      {"label and code escaped", prod([](P& p) {
         // Commas, ampersands and angle brackets are escaped as caret entities, so the
         // comma-joined line keeps its field count; control characters in the code are escaped
         // too.
         p.label = "Vis, écrous & <clous>";
         p.internal_code = "C\n1";
       }), "Vis^x2c; écrous ^amp; ^lt;clous^gt;,C^xd;1,product,100.00,1,0.00,fixed,T", Case::Article},
      {"price not finite", prod([](P& p) { p.price = std::numeric_limits<double>::infinity(); }),
       "Validation : Datamega.unit_price : doit être un nombre fini", Case::Error},
      {"price too large", prod([](P& p) { p.price = 1e30; }),
       "Validation : Datamega.unit_price : valeur décimale invalide (Invalid decimal: overflow from too many digits)",
       Case::Error},
  });
}

// Client type matching depends on case: PM in capitals gives a taxed business, while pm and
// BUSINESS give an untaxed one. Unknown types are echoed upper-cased but untrimmed. Payment modes
// are trimmed and matched without regard to case, and an unknown one is echoed trimmed and
// lower-cased.
TEST(DatamegaMapping, ClientPaymentAndDiscountTable) {
  run_cases({
      {"pm business untaxed", [](DeviceInvoice& inv) { inv.client_type = "pm"; }, "business,Client comptant,,,,,,0",
       Case::Client},
      {"PM business taxed", [](DeviceInvoice& inv) { inv.client_type = "PM"; }, "business,Client comptant,,,,,,1",
       Case::Client},
      {"BUSINESS untaxed", [](DeviceInvoice& inv) { inv.client_type = "BUSINESS"; },
       "business,Client comptant,,,,,,0", Case::Client},
      {"taxable overrides", [](DeviceInvoice& inv) {
         // An explicit client_taxable of false wins over the taxed default that PM would give.
         inv.client_type = "PM";
         inv.client_taxable = false;
       }, "business,Client comptant,,,,,,0", Case::Client},
      {"taxable true", [](DeviceInvoice& inv) { inv.client_taxable = true; }, "individual,Client comptant,,,,,,1",
       Case::Client},
      {"foreign", [](DeviceInvoice& inv) { inv.client_type = "Foreign"; }, "foreign,Client comptant,,,,,,0",
       Case::Client},
      {"unknown type", [](DeviceInvoice& inv) { inv.client_type = " cc"; },
       "Validation : Datamega : type client non pris en charge ' CC'", Case::Error},
      {"empty type", [](DeviceInvoice& inv) { inv.client_type = ""; },
       "Validation : Datamega : type client non pris en charge ''", Case::Error},
      {"client fields kept and escaped", [](DeviceInvoice& inv) {
         // Client fields are sent as typed, surrounding spaces included, with only escaping
         // applied; a name made only of blanks falls back to the placeholder, as the next case
         // shows.
         inv.client_name = "  Dupont, fils  ";
         inv.client_ifu = "IFU1";
         inv.client_rccm = "RC";
         inv.client_address = "Rue 1\r";
         inv.client_phone = "+226";
         inv.client_email = "a@b.c";
       }, "individual,  Dupont^x2c; fils  ,IFU1,RC,Rue 1^xa;,+226,a@b.c,0", Case::Client},
      {"blank name", [](DeviceInvoice& inv) { inv.client_name = " \t "; }, "individual,Client comptant,,,,,,0",
       Case::Client},
      {"payment E with blanks", [](DeviceInvoice& inv) { inv.payments[0].mode = " E "; }, "cash", Case::Payment},
      {"payment check", [](DeviceInvoice& inv) { inv.payments[0].mode = "Check"; }, "cheque", Case::Payment},
      {"payment m", [](DeviceInvoice& inv) { inv.payments[0].mode = "m"; }, "mobile_money", Case::Payment},
      {"payment v", [](DeviceInvoice& inv) { inv.payments[0].mode = "V"; }, "bank_transfer", Case::Payment},
      {"payment c", [](DeviceInvoice& inv) { inv.payments[0].mode = "c"; }, "card", Case::Payment},
      {"payment other", [](DeviceInvoice& inv) { inv.payments[0].mode = "A"; },
       "Fonction non prise en charge : le mode de paiement 'Autre' n'a pas d'équivalent Datamega documenté",
       Case::Error},
      {"payment unknown", [](DeviceInvoice& inv) { inv.payments[0].mode = " Crypto "; },
       "Validation : Datamega : mode de paiement invalide 'crypto'", Case::Error},
      {"two payments", [](DeviceInvoice& inv) { inv.payments.push_back(PaymentInput{"E", 1}); },
       "Validation : Datamega accepte exactement un mode de paiement", Case::Error},
      {"no payment", [](DeviceInvoice& inv) { inv.payments.clear(); },
       "Validation : Datamega accepte exactement un mode de paiement", Case::Error},
      {"global discount 12.345", [](DeviceInvoice& inv) { inv.global_discount_value = 12.345; }, "12.35,fixed",
       Case::Discount},
      {"global percentage", [](DeviceInvoice& inv) {
         // Global discounts are rounded to two places as well, so 12.345 shows as 12.35; a type
         // spelled PERCENT is refused.
         inv.global_discount_value = 5;
         inv.global_discount_type = "percentage";
       }, "5.00,percentage", Case::Discount},
      {"global discount -5", [](DeviceInvoice& inv) { inv.global_discount_value = -5; },
       "Validation : Datamega : un montant ne peut pas être négatif", Case::Error},
      {"global type bad", [](DeviceInvoice& inv) { inv.global_discount_type = "PERCENT"; },
       "Validation : Datamega : type de remise globale invalide 'PERCENT'", Case::Error},
      {"global discount NaN", [](DeviceInvoice& inv) { inv.global_discount_value = std::nan(""); },
       "Validation : global_discount_value : doit être un nombre fini", Case::Error},
  });
}

// With the numeric format COMPANY becomes 2 and the default type becomes 1. foreign, valid in text
// form, has no numeric code and is refused as unsupported.
TEST(DatamegaMapping, NumericClientFormat) {
  run_cases({{"COMPANY", [](DeviceInvoice& inv) { inv.client_type = "COMPANY"; }, "2,Client comptant,,,,,,0",
              Case::Client},
             {"absent", [](DeviceInvoice&) {}, "1,Client comptant,,,,,,0", Case::Client},
             {"foreign", [](DeviceInvoice& inv) { inv.client_type = "foreign"; },
              "Fonction non prise en charge : le format client Datamega numérique ne documente pas le type 'foreign'",
              Case::Error}},
            ClientTypeFormat::Numeric);
}

// Each case breaks two or more rules at once, so the reported error fixes the order: supplementary
// info, product presence, payment count, client type, articles one by one, global discount amount
// then type, then payment mode.
TEST(DatamegaMapping, OrderOfChecks) {
  run_cases({
      {"supplementary info before products", [](DeviceInvoice& inv) {
         // Supplementary info is refused even with no products and no payments, so it is checked
         // first.
         inv.supplementary_info.push_back(DeviceSupplementaryInfo{"L1", "x"});
         inv.products.clear();
         inv.payments.clear();
       }, "Fonction non prise en charge : la commande Korvane 36h n'a pas d'équivalent Datamega documenté",
       Case::Error},
      {"products before payments", [](DeviceInvoice& inv) {
         inv.products.clear();
         inv.payments.clear();
         // The bad client type is never reached because the empty product list fails first.
         inv.client_type = "ZZ";
       }, "Validation : Datamega : au moins un article est requis", Case::Error},
      {"payments before client type", [](DeviceInvoice& inv) {
         inv.payments.clear();
         inv.client_type = "ZZ";
       }, "Validation : Datamega accepte exactement un mode de paiement", Case::Error},
      {"client type before articles", [](DeviceInvoice& inv) {
         inv.client_type = "ZZ";
         inv.products[0].tax = "X";
       }, "Validation : Datamega : type client non pris en charge 'ZZ'", Case::Error},
      {"first failing article wins", [](DeviceInvoice& inv) {
         // The first article fails on its type, while the second has an unknown tax and the global
         // discount is negative; only the first article's error is reported.
         inv.products[0].itype = "BAD";
         inv.products.push_back(product(1, "X"));
         inv.global_discount_value = -1;
       }, "Validation : Datamega : type d'article non pris en charge 'BAD'", Case::Error},
      {"articles before global discount", [](DeviceInvoice& inv) {
         inv.products.push_back(product(1, "X"));
         inv.global_discount_value = -1;
       }, "Validation : Datamega : taxe 'X' absente de DATAMEGA_TAX_MAP", Case::Error},
      {"discount amount before its type", [](DeviceInvoice& inv) {
         // Within the global discount, the amount's sign is checked before the type.
         inv.global_discount_value = -1;
         inv.global_discount_type = "bad";
       }, "Validation : Datamega : un montant ne peut pas être négatif", Case::Error},
      {"global discount before payment mode", [](DeviceInvoice& inv) {
         inv.global_discount_type = "bad";
         inv.payments[0].mode = "zz";
       }, "Validation : Datamega : type de remise globale invalide 'bad'", Case::Error},
      {"specific tax before tax code", [](DeviceInvoice& inv) {
         // Inside one article these cases fix the order: specific tax before the tax code,
         // discount type before price mode, price mode before quantity, and quantity before the
         // amount sign.
         inv.products[0].specific_tax_rate = "5";
         inv.products[0].tax = "X";
       }, "Fonction non prise en charge : les taxes spécifiques Korvane ne sont pas documentées par le protocole "
          "Datamega", Case::Error},
      {"discount type before price mode", [](DeviceInvoice& inv) {
         inv.products[0].discount_type = "x";
         inv.price_mode = "NET";
       }, "Validation : Datamega : type de remise invalide 'x'", Case::Error},
      {"price mode before quantity", [](DeviceInvoice& inv) {
         inv.products[0].quantity = 0;
         inv.price_mode = "NET";
       }, "Validation : Datamega : price_mode invalide 'NET'", Case::Error},
      {"quantity before negative price", [](DeviceInvoice& inv) {
         inv.products[0].quantity = 0;
         inv.products[0].price = -5;
       }, "Validation : Datamega : quantity doit être positive", Case::Error},
  });
}

TEST(DatamegaMapping, RatesAreReadOnlyWhenUsed) {
  const DatamegaIdentity odd{"NIU", "NIM", "abc", "18,5", "-100", ""};
  run_cases({
      {"unused bad rates in HT", [](DeviceInvoice& inv) { inv.price_mode = "HT"; },
       "Article,,product,118.00,1,0.00,fixed,T", Case::Article},
      {"rate abc", [](DeviceInvoice&) {}, "Erreur série : Datamega : taux de taxe invalide 'abc'", Case::Error},
      {"rate 18,5", [](DeviceInvoice& inv) {
         inv.products[0].tax = "B";
         inv.products[0].price = 118.5;
       }, "Article,,product,100.00,1,0.00,fixed,R", Case::Article},
      {"rate -100", [](DeviceInvoice& inv) { inv.products[0].tax = "C"; },
       "Erreur série : Datamega : taux de taxe hors plage '-100'", Case::Error},
  }, ClientTypeFormat::Text, odd);
}

// The sign of an amount is judged on its exact value after the conversion, before the
// text is rounded: at a rate of 200, -0.01 TTC is -0.0033 HT, which rounds to 0.00.
TEST(DatamegaMapping, NegativeAmountsAreRefusedBeforeRounding) {
  // At rate 200 the divisor is 3, so 0.01 TTC becomes 0.0033 HT and is printed as 0.00 without
  // error.
  const DatamegaIdentity high_rate{"NIU", "NIM", "200", "5", "0", ""};
  using P = ProductInput;
  auto prod = [](std::function<void(P&)> f) { return [f](DeviceInvoice& inv) { f(inv.products[0]); }; };
  run_cases({
      {"price -0.01", prod([](P& p) { p.price = -0.01; }),
       "Validation : Datamega : un montant ne peut pas être négatif", Case::Error},
      {"fixed discount -0.01", prod([](P& p) { p.discount_value = -0.01; }),
       "Validation : Datamega : un montant ne peut pas être négatif", Case::Error},
      {"price 0.01", prod([](P& p) { p.price = 0.01; }), "Article,,product,0.00,1,0.00,fixed,T", Case::Article},
      // The unit price is rounded to 2 decimals before the conversion: -0.004 is 0.00.
      {"price -0.004", prod([](P& p) { p.price = -0.004; }), "Article,,product,0.00,1,0.00,fixed,T", Case::Article},
  }, ClientTypeFormat::Text, high_rate);
  // Called directly, the formatter refuses -0.004 on its exact sign even though it would round to
  // 0.00; the price path above accepts it only because the unit price is rounded first.
  EXPECT_EQ(error_display(format_datamega_amount(dec("-0.004")).error()),
            "Validation : Datamega : un montant ne peut pas être négatif");
}

TEST(DatamegaMapping, TtcToHtAndOverflow) {
  // ttc_to_ht returns the unrounded quotient, 84.745... and 16.949..., and only the formatter
  // rounds it to two places.
  EXPECT_EQ(format_decimal_2dp(*ttc_to_ht(dec("100"), "18", "a")), "84.75");
  EXPECT_EQ(format_decimal_2dp(*ttc_to_ht(dec("20"), "18", "a")), "16.95");
  // Rates are trimmed before parsing, and an exact quotient compares equal to the plain decimal
  // 100.
  EXPECT_EQ(*ttc_to_ht(dec("118"), " 18 ", "a"), dec("100"));
  EXPECT_EQ(error_display(ttc_to_ht(dec("1"), "-150.50", "a").error()),
            "Erreur série : Datamega : taux de taxe hors plage '-150.50'");
  // A rate just above -100: the quotient leaves the decimal range. The rate is in range;
  // the amount is refused, named by its label.
  const auto tiny =
      ttc_to_ht(dec("79000000000000000000000000000"), "-99.9999999999999999999999", "Datamega.unit_price");
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().kind(), ErrorKind::Validation);
  EXPECT_EQ(error_display(tiny.error()),
            "Validation : Datamega.unit_price : montant hors plage après conversion TTC en HT au taux "
            "'-99.9999999999999999999999'");
  // original_price and price of opposite signs near the limits: the difference overflows.
  DeviceInvoice inv = sale();
  // Each value is accepted on its own, but original_price minus price is 1.58e29, and the failure
  // is reported with the Validation kind.
  inv.products[0].original_price = 7.9e28;
  inv.products[0].price = -7.9e28;
  const auto body = prepare_datamega_sale(inv, kIdentity, kDefaultMap, ClientTypeFormat::Text);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind(), ErrorKind::Validation);
  // A final 5 rounds up here: 12.345 gives 12.35, not the 12.34 that round-half-even would give.
  EXPECT_EQ(*format_datamega_amount(dec("12.345")), "12.35");
  EXPECT_EQ(error_display(format_datamega_amount(dec("-0.01")).error()),
            "Validation : Datamega : un montant ne peut pas être négatif");
  // Empty fields stay as empty slots between commas, and escaping applies to each field before the
  // join.
  EXPECT_EQ(join_escaped_fields({"a,b", "", "c&"}), "a^x2c;b,,c^amp;");
  // The amount arrives already formatted; build_global_discount_data only joins it with the type.
  EXPECT_EQ(build_global_discount_data("0.00", "fixed"), "0.00,fixed");
}

// The credit note path returns only the mapped payment mode. The ZZ client type, the empty rt and
// the supplementary entry with no value all pass, so this path does not check them.
TEST(DatamegaMapping, CreditNoteChecks) {
  DeviceInvoice credit;
  credit.invoice_number = "AV-7";
  credit.rt = "";
  credit.rn = "F-001";
  credit.client_type = "ZZ";
  credit.supplementary_info.push_back(DeviceSupplementaryInfo{"L", std::nullopt});
  credit.payments.push_back(PaymentInput{"m", 1});
  EXPECT_EQ(*prepare_datamega_credit_note(credit), "mobile_money");

  auto without_rn = credit;
  // An rn made only of blanks counts as missing, and it is checked before payments, which are
  // cleared here too.
  without_rn.rn = "  ";
  without_rn.payments.clear();
  EXPECT_EQ(error_display(prepare_datamega_credit_note(without_rn).error()),
            "Validation : Datamega : rn est obligatoire pour un avoir");
  auto two_payments = credit;
  // The payment count is checked before any mode, so the invalid second mode is never reached.
  two_payments.payments.push_back(PaymentInput{"zz", 1});
  EXPECT_EQ(error_display(prepare_datamega_credit_note(two_payments).error()),
            "Validation : Datamega accepte exactement un mode de paiement");
  auto other = credit;
  // The full word other is refused with the UnsupportedOperation kind.
  other.payments[0].mode = "other";
  EXPECT_EQ(prepare_datamega_credit_note(other).error().kind(), ErrorKind::UnsupportedOperation);
}

}  // namespace
}  // namespace eovanti
