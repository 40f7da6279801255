/*
 * Table-driven checks of `build_product_line` and `build_payment_line`, which turn one product or
 * payment into a tab-separated text line or into a Validation error. Every error text starts with
 * the field path given as the last argument, so the same builder can report as "article" or
 * "products[2]". Product cases start from the `riz()` baseline, and `with()` applies one mutation
 * to a copy. Each row is then compared either against the exact line or against the exact error
 * text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "driver/korvane/korvane_lines.hpp"

namespace eovanti {
namespace {

// Baseline product: group B at price 1000 with quantity 2, so its amount is 1000 × 2 = 2000.00.
// The itype is not set here, yet the expected lines show LOCBIE, while an explicit itype of LOCSER
// is printed as given.
ProductInput riz() {
  ProductInput p;
  p.label = "Riz";
  p.tax = "B";
  p.price = 1000;
  p.quantity = 2;
  return p;
}

// `rate` is the VAT rate text, and nullopt means no rate was received. `price_mode` is passed
// through to the builder as "TTC", "HT" or any other text.
struct LineCase {
  const char* name;
  ProductInput product;
  std::optional<std::string> rate;
  std::string price_mode;
  std::string expected;  // the line, or the Validation text when `fails`
  // Defaults to false so success rows can leave it out.
  bool fails = false;
};

// Copies the baseline and applies one lambda, so each row lists only the fields it changes.
template <class F>
ProductInput with(F change) {
  ProductInput p = riz();
  change(p);
  return p;
}

TEST(KorvaneProductLine, Table) {
  const LineCase cases[] = {
      {"quantity 2", riz(), "18", "TTC", "Riz\tLOCBIE,B18.00%2000.00\t1000.00*2"},
      {"quantity 1", with([](auto& p) { p.quantity = 1; }), "18", "TTC", "Riz\tLOCBIE,B18.00%1000.00\t1000.00"},
      {"no quantity", with([](auto& p) { p.quantity.reset(); }), "18", "TTC", "Riz\tLOCBIE,B18.00%1000.00\t1000.00"},
      {"quantity 0.5", with([](auto& p) { p.quantity = 0.5; }), "18", "TTC", "Riz\tLOCBIE,B18.00%500.00\t1000.00*0.5"},
      {"quantity 1.25", with([](auto& p) { p.quantity = 1.25; }), "18", "TTC",
       "Riz\tLOCBIE,B18.00%1250.00\t1000.00*1.25"},
      {"quantity 0.0004", with([](auto& p) { p.quantity = 0.0004; }), "18", "TTC",
       "article.quantity : doit rester positif après arrondi à 3 décimales", true},
      {"internal code", with([](auto& p) { p.internal_code = "R-01"; }), "18", "TTC",
       "Riz\nR-01\tLOCBIE,B18.00%2000.00\t1000.00*2"},
      {"empty internal code", with([](auto& p) { p.internal_code = ""; }), "18", "TTC",
       "Riz\n\tLOCBIE,B18.00%2000.00\t1000.00*2"},
      {"label escaped and folded", with([](auto& p) { p.label = "Pâte, <fine> & Œuf"; }), "18", "TTC",
       "Pate^x2c; ^lt;fine^gt; ^amp; OEuf\tLOCBIE,B18.00%2000.00\t1000.00*2"},
      {"itype and tax as received", with([](auto& p) { p.itype = "LOCSER"; p.tax = "A"; }), "0", "TTC",
       "Riz\tLOCSER,A0.00%2000.00\t1000.00*2"},
      {"specific tax TTC", with([](auto& p) { p.specific_tax_rate = "50"; p.specific_tax_total = 100; }), "18", "TTC",
       "Riz\tLOCBIE,B18.00%2118.00\t1000.00*2;T50,100.00"},
      {"specific tax HT", with([](auto& p) { p.specific_tax_rate = "50"; p.specific_tax_total = 100; }), "18", "HT",
       "Riz\tLOCBIE,B18.00%2100.00\t1000.00*2;T50,100.00"},
      {"specific tax lower-case ht is not HT",
       with([](auto& p) { p.specific_tax_rate = "50"; p.specific_tax_total = 100; }), "18", "ht",
       "Riz\tLOCBIE,B18.00%2118.00\t1000.00*2;T50,100.00"},
      {"specific rate shortest form", with([](auto& p) { p.specific_tax_rate = "50.00"; p.specific_tax_total = 100; }),
       "18", "HT", "Riz\tLOCBIE,B18.00%2100.00\t1000.00*2;T50,100.00"},
      {"specific percentage", with([](auto& p) { p.specific_tax_rate = "5 %"; p.specific_tax_total = 7; }), "18", "TTC",
       "Riz\tLOCBIE,B18.00%2008.26\t1000.00*2;T5%,7.00"},
      {"specific percentage 5.50", with([](auto& p) { p.specific_tax_rate = " 5.50%"; p.specific_tax_total = 7; }),
       "0", "TTC", "Riz\tLOCBIE,B0.00%2007.00\t1000.00*2;T5.5%,7.00"},
      {"specific total differs", with([](auto& p) { p.specific_tax_rate = "50"; p.specific_tax_total = 90; }), "18",
       "TTC", "article.specific_tax_total : montant calculé 100.00 différent du montant fourni 90.00", true},
      {"specific rate alone",
       with([](auto& p) { p.specific_tax_rate = "50"; }), "18", "TTC",
       "article.specific_tax_rate : specific_tax_rate et specific_tax_total doivent être fournis ensemble", true},
      {"specific total alone", with([](auto& p) { p.specific_tax_total = 50; }), "18", "TTC",
       "article.specific_tax_rate : specific_tax_rate et specific_tax_total doivent être fournis ensemble", true},
      {"specific rate zero", with([](auto& p) { p.specific_tax_rate = "0"; p.specific_tax_total = 1; }), "18", "TTC",
       "article.specific_tax_rate : montant ou pourcentage positif attendu", true},
      {"specific rate not a number", with([](auto& p) { p.specific_tax_rate = "x%"; p.specific_tax_total = 1; }), "18",
       "TTC", "article.specific_tax_rate : valeur décimale invalide 'x'", true},
      {"specific total zero", with([](auto& p) { p.specific_tax_rate = "5%"; p.specific_tax_total = 0.004; }), "18",
       "TTC", "article.specific_tax_total : montant positif attendu", true},
      {"description of 16", with([](auto& p) {
         p.specific_tax_rate = "50";
         p.specific_tax_total = 100;
         p.specific_tax_desc = "abcdefghijklmnop";
       }),
       "18", "HT", "Riz\tLOCBIE,B18.00%2100.00\t1000.00*2;T50,100.00,abcdefghijklmnop"},
      {"accented description of 16", with([](auto& p) {
         p.specific_tax_rate = "50";
         p.specific_tax_total = 100;
         p.specific_tax_desc = "éééééééééééééééé";
       }),
       "18", "HT", "Riz\tLOCBIE,B18.00%2100.00\t1000.00*2;T50,100.00,eeeeeeeeeeeeeeee"},
      {"description of 17", with([](auto& p) {
         p.specific_tax_rate = "50";
         p.specific_tax_total = 100;
         p.specific_tax_desc = "abcdefghijklmnopq";
       }),
       "18", "HT", "article.specific_tax_desc : max 16 caractères après normalisation ASCII", true},
      {"ligature counts twice", with([](auto& p) {
         p.specific_tax_rate = "50";
         p.specific_tax_total = 100;
         p.specific_tax_desc = "abcdefghijklmnoœ";
       }),
       "18", "HT", "article.specific_tax_desc : max 16 caractères après normalisation ASCII", true},
      {"empty description", with([](auto& p) {
         p.specific_tax_rate = "50";
         p.specific_tax_total = 100;
         p.specific_tax_desc = "";
       }),
       "18", "HT", "Riz\tLOCBIE,B18.00%2100.00\t1000.00*2;T50,100.00"},
      {"description without specific tax", with([](auto& p) { p.specific_tax_desc = ""; }), "18", "TTC",
       "article.specific_tax_desc : specific_tax_rate et specific_tax_total sont requis avec une description", true},
      {"no rate text", riz(), std::nullopt, "TTC", "Riz\tLOCBIE,B0.00%2000.00\t1000.00*2"},
      {"negative rate", riz(), "-1", "TTC", "article.tax_rate : taux de TVA négatif", true},
      {"rate not a number", riz(), "dix-huit", "TTC", "article.tax_rate : valeur décimale invalide 'dix-huit'", true},
      {"rate with comma", riz(), "18,5", "TTC", "Riz\tLOCBIE,B18.50%2000.00\t1000.00*2"},
      {"price rounds to zero", with([](auto& p) { p.price = 0.004; }), "18", "TTC",
       "article.price : doit rester positif après arrondi à 2 décimales", true},
      {"original price zero", with([](auto& p) { p.original_price = 0; }), "18", "TTC",
       "Riz\tLOCBIE,B18.00%2000.00\t1000.00*2\t0.00,"},
      {"original price with explanation", with([](auto& p) {
         p.original_price = -5;
         p.price_change_explanation = "Promo, été";
       }),
       "18", "TTC", "Riz\tLOCBIE,B18.00%2000.00\t1000.00*2\t-5.00,Promo^x2c; ete"},
      {"amount rounded", with([](auto& p) { p.price = 0.01; p.quantity = 0.5; }), "18", "TTC",
       "Riz\tLOCBIE,B18.00%0.01\t0.01*0.5"},
      {"amount rounds to zero", with([](auto& p) { p.price = 0.01; p.quantity = 0.4; }), "18", "TTC",
       "article.amount : doit rester positif après arrondi à 2 décimales", true},
  };
  // SCOPED_TRACE attaches the row name to any failure inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = build_product_line(c.product, c.rate, c.price_mode, "article");
    if (c.fails) {
      ASSERT_FALSE(line.has_value());
      EXPECT_EQ(line.error().kind(), ErrorKind::Validation);
      EXPECT_EQ(line.error().text(), c.expected);
    } else {
      // The streamed text is evaluated only when the assertion fails, so `error()` is read only
      // when there is no value.
      ASSERT_TRUE(line.has_value()) << line.error().text();
      EXPECT_EQ(*line, c.expected);
    }
  }
}

// The negative price gets the same "after rounding" message as a price that rounds to zero, and
// the prefix is exactly the string passed in.
TEST(KorvaneProductLine, PrefixNamesTheBillField) {
  auto p = riz();
  p.price = -3;
  const auto line = build_product_line(p, "18", "TTC", "products[2]");
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().text(), "products[2].price : doit rester positif après arrondi à 2 décimales");
}

// The padded " 5 %" rate is normalised only in the output. The equality check needs `ProductInput`
// to support `==` and proves the input is left unchanged.
TEST(KorvaneProductLine, LeavesTheProductUntouched) {
  auto p = riz();
  p.specific_tax_rate = " 5 %";
  p.specific_tax_total = 7;
  const auto before = p;
  ASSERT_TRUE(build_product_line(p, "18", "TTC", "article"));
  EXPECT_EQ(p, before);
}

// The mode text is copied verbatim, spaces included, in front of the amount rounded to 2 decimals.
// 2.675 must give 2.68 and 1.005 must give 1.01, even though those doubles lie slightly below the
// halfway point.
TEST(KorvanePaymentLine, Table) {
  struct Case {
    std::string mode;
    double amount;
    std::string expected;
    bool fails;
  } const cases[] = {
      {"E", 5000, "E5000.00", false},
      {"V", 2.675, "V2.68", false},
      {" m ", 1.005, " m 1.01", false},
      {"E", 0.004, "payments[0].amount : doit rester positif après arrondi à 2 décimales", true},
      {"E", -1, "payments[0].amount : doit rester positif après arrondi à 2 décimales", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const auto line = build_payment_line(PaymentInput{c.mode, c.amount}, "payments[0]");
    if (c.fails) {
      ASSERT_FALSE(line);
      EXPECT_EQ(line.error().kind(), ErrorKind::Validation);
      EXPECT_EQ(line.error().text(), c.expected);
    } else {
      ASSERT_TRUE(line) << line.error().text();
      EXPECT_EQ(*line, c.expected);
    }
  }
}

}  // namespace
}  // namespace eovanti
