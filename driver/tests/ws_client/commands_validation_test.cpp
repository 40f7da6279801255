/*
 * Checks validate_bill one rule at a time. Each parameterised case starts from a minimal valid
 * bill and applies one change. It then expects either a pass, or a Validation error whose text is
 * exactly the message of the first rule that fails, and the bill must come out unchanged. The
 * cases follow the rule numbering and probe several things: lengths counted in characters rather
 * than bytes, rounding limits on amounts, which of two broken rules reports first, and the index
 * inside product, payment and supplementary_info messages. Two plain tests cover the limit on the
 * encoded command length and how bill_text_length counts UTF-8 text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "driver/ws_client/bill_validation.hpp"

namespace eovanti {
namespace {

// Smallest bill the tests treat as valid: one taxed product and one V payment of the same 1000.
// Every case edits only this base, so a failing message can only come from the change the case
// makes.
BillInput valid_bill() {
  BillInput b;
  b.isf = "ISF-1";
  b.invoice_number = "F-1";
  ProductInput p;
  p.label = "Pain";
  p.tax = "B";
  p.price = 1000;
  b.products.push_back(p);
  b.payments.push_back(PaymentInput{"V", 1000});
  return b;
}

// Concatenates n copies of unit. With n of zero or below, the loop never runs and the result is
// empty.
std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Two bytes but one character. So repeat(kE, 16) is 32 bytes yet 16 characters, and the
// operator_id, operator_name and label cases use it to show that limits count characters, not
// bytes.
const std::string kE = "\xC3\xA9";  // é, two bytes

// One row of the table. The name becomes the gtest parameter name through the lambda at the end of
// the instantiation, so each name must be unique and contain only letters, digits and underscores.
struct RuleCase {
  std::string name;
  std::function<void(BillInput&)> change;
  std::string error;  // empty: the bill passes
};

class ValidateBill : public ::testing::TestWithParam<RuleCase> {};

// Runs one table row: apply the change, validate, then compare the outcome with the expected
// message. An empty expected message means the bill must pass.
TEST_P(ValidateBill, FirstFailingRuleNamesItself) {
  auto bill = valid_bill();
  GetParam().change(bill);
  // The copy is taken after the change, so the equality below proves that validate_bill neither
  // trims nor normalises the bill it is handed, even when the bill fails.
  const auto before = bill;
  auto result = validate_bill(bill);
  EXPECT_EQ(bill, before) << "validation changes nothing";
  if (GetParam().error.empty()) {
    EXPECT_TRUE(result) << result.error().text();
    return;
  }
  // ASSERT rather than EXPECT, because a passing result has no error() to read in the next two
  // lines.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Validation);
  EXPECT_EQ(result.error().text(), GetParam().error);
}

// The body argument is a parenthesised comma expression, so one macro argument can make several
// assignments. (void)b is the body of the case with no change. The macro is undefined right after
// the table so it cannot leak into later code.
#define CASE(name, body, error) RuleCase{name, [](BillInput& b) { body; }, error}

// Suffix shared by the fields the contract rejects. Rule 5 cases show the field named in the
// message is the first unsupported one checked: setting both client_taxable and
// global_discount_type reports client_taxable. Setting global_discount_type even to an empty
// string counts as provided.
const std::string kNotSupported = " : champ non pris en charge par le contrat E-Ovanti Burkina";
// Suffix for rule 23, which runs after every other rule. Tab, SOH, ETX, ENQ, VT, DEL and NUL are
// refused, while CR and LF pass. DEL inside a payment mode is reported by rule 12 instead, because
// that rule fails first.
const std::string kCtl = " : caractère de contrôle interdit";

// Notable cases in the table. blank_isf uses a tab and a no-break space (bytes C2 A0), so blank
// means Unicode white space, not just ASCII. price 0.004 fails and 0.005 passes, showing amounts
// round half up to 2 decimals before the positivity check; quantities do the same at 3 decimals.
// payment_amount_before_mode shows the amount is checked before the mode. second_product_index and
// lid_lower show that messages carry the index of the failing element.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateBill,
    ::testing::Values(
        CASE("valid", (void)b, ""),
        // 1 to 4
        CASE("no_product_no_payment", (b.products.clear(), b.payments.clear()), "products : au moins 1 article requis"),
        CASE("no_payment", b.payments.clear(), "payments : au moins 1 paiement requis"),
        CASE("blank_isf", b.isf = " \t\xC2\xA0", "isf : champ obligatoire"),
        CASE("blank_invoice_number", b.invoice_number = "", "invoice_number : champ obligatoire"),
        // 5
        CASE("client_taxable", (b.client_taxable = false, b.global_discount_type = "x"), "client_taxable" + kNotSupported),
        CASE("global_discount_value", (b.global_discount_value = 1.0, b.global_discount_type = "x"),
             "global_discount_value" + kNotSupported),
        CASE("global_discount_type", b.global_discount_type = "", "global_discount_type" + kNotSupported),
        // 6, 7: characters, not bytes
        CASE("operator_id_16_accented", b.operator_id = repeat(kE, 16), ""),
        CASE("operator_id_17_accented", b.operator_id = repeat(kE, 17), "operator_id : max 16 caractères"),
        CASE("operator_name_32", b.operator_name = repeat("n", 32), ""),
        CASE("operator_name_33", b.operator_name = repeat(kE, 33), "operator_name : max 32 caractères"),
        // 8, 9, 10
        CASE("price_mode_ht", b.price_mode = "HT", ""),
        CASE("price_mode_lower", b.price_mode = "ttc", "price_mode : valeur invalide 'ttc' (TTC|HT)"),
        CASE("client_type_lower", b.client_type = "cc", "client_type : valeur invalide 'cc' (CC|PM|PP|PC)"),
        CASE("client_pm_blank_ifu", (b.client_type = "PM", b.client_ifu = "  "),
             "client_ifu : obligatoire pour client_type 'PM' (PM et PC)"),
        CASE("client_pc_no_ifu", b.client_type = "PC", "client_ifu : obligatoire pour client_type 'PC' (PM et PC)"),
        CASE("client_pp_no_ifu", b.client_type = "PP", ""),
        // 11a
        CASE("label_64", b.products[0].label = repeat(kE, 64), ""),
        CASE("label_65", b.products[0].label = repeat("x", 65), "products[0].label : 1–64 caractères"),
        CASE("label_blank", b.products[0].label = "   ", "products[0].label : 1–64 caractères"),
        CASE("label_empty", b.products[0].label = "", "products[0].label : 1–64 caractères"),
        // 11b, 11c: rounding boundaries
        CASE("price_0_004", b.products[0].price = 0.004,
             "products[0].price : doit rester positif après arrondi à 2 décimales"),
        CASE("price_0_005", b.products[0].price = 0.005, ""),
        CASE("price_negative", b.products[0].price = -1,
             "products[0].price : doit rester positif après arrondi à 2 décimales"),
        CASE("price_infinite", b.products[0].price = std::numeric_limits<double>::infinity(),
             "products[0].price : doit être un nombre fini"),
        CASE("quantity_0_0004", b.products[0].quantity = 0.0004,
             "products[0].quantity : doit rester positif après arrondi à 3 décimales"),
        CASE("quantity_0_0005", b.products[0].quantity = 0.0005, ""),
        // 11d, 11j, 11k
        CASE("original_price_zero", (b.products[0].original_price = 0.0, b.products[0].price_change_explanation = "x"),
             "products[0].original_price : doit être un nombre fini positif"),
        CASE("original_price_infinite",
             (b.products[0].original_price = std::numeric_limits<double>::infinity(),
              b.products[0].price_change_explanation = "x"),
             "products[0].original_price : doit être un nombre fini positif"),
        CASE("original_price_alone", b.products[0].original_price = 1200.0,
             "products[0].original_price : original_price et price_change_explanation doivent être fournis ensemble"),
        CASE("explanation_alone", b.products[0].price_change_explanation = "promo",
             "products[0].original_price : original_price et price_change_explanation doivent être fournis ensemble"),
        CASE("price_change_both", (b.products[0].original_price = 1200.0, b.products[0].price_change_explanation = "promo"),
             ""),
        CASE("explanation_25", (b.products[0].original_price = 1200.0,
                                b.products[0].price_change_explanation = repeat("e", 25)),
             "products[0].price_change_explanation : max 24 caractères"),
        // 11e, 11f
        CASE("discount_both", (b.products[0].discount_value = 1.0, b.products[0].discount_type = "P"),
             "products[0].discount_value" + kNotSupported),
        CASE("discount_type", b.products[0].discount_type = "P", "products[0].discount_type" + kNotSupported),
        // 11g, 11h, 11i
        CASE("tax_p", b.products[0].tax = "P", ""),
        CASE("tax_two_letters", b.products[0].tax = "AB", "products[0].tax : valeur invalide 'AB' (A–P)"),
        CASE("tax_lower", b.products[0].tax = "b", "products[0].tax : valeur invalide 'b' (A–P)"),
        CASE("tax_q", b.products[0].tax = "Q", "products[0].tax : valeur invalide 'Q' (A–P)"),
        CASE("itype_lower", b.products[0].itype = "locbie",
             "products[0].itype : valeur invalide 'locbie' (LOCBIE|LOCSER|IMPBIE|IMPSER)"),
        CASE("internal_code_25", b.products[0].internal_code = repeat("c", 25),
             "products[0].internal_code : max 24 caractères"),
        CASE("second_product_index", (b.products.push_back(b.products[0]), b.products[1].tax = "Z"),
             "products[1].tax : valeur invalide 'Z' (A–P)"),
        // 12
        CASE("payment_mode_x", b.payments[0].mode = "X", "payments[0].mode : valeur invalide 'X' (V|C|M|D|E|A)"),
        CASE("payment_mode_b_second",
             (b.payments.push_back(PaymentInput{"B", 5}), (void)0),
             "payments[1].mode : valeur invalide 'B' (V|C|M|D|E|A)"),
        CASE("payment_mode_two_letters", b.payments[0].mode = "VV",
             "payments[0].mode : valeur invalide 'VV' (V|C|M|D|E|A)"),
        CASE("payment_amount_before_mode", (b.payments[0].amount = -1, b.payments[0].mode = "X"),
             "payments[0].amount : doit rester positif après arrondi à 2 décimales"),
        // 13 to 19, path with vt
        CASE("vt_and_rt", (b.vt = "FV", b.rt = "FA"), "vt et rt : choisissez une vente ou un avoir, pas les deux"),
        CASE("vt_lower", b.vt = "fv", "vt : valeur invalide 'fv' (FV|FT|EV|ET)"),
        CASE("vt_with_rn", (b.vt = "FV", b.rn = "X-1"), "rt : obligatoire lorsque rn ou receipt_nature est fourni"),
        CASE("vt_ok", b.vt = "ET", ""),
        // path without vt and rt
        CASE("receipt_nature_alone", b.receipt_nature = "COR",
             "rt : obligatoire lorsque rn ou receipt_nature est fourni"),
        // path with rt only
        CASE("rt_invalid", b.rt = "FV", "rt : valeur invalide 'FV' (FA|EA)"),
        CASE("rt_blank_rn", (b.rt = "FA", b.rn = " "),
             "rn : numéro de référence de la facture d'origine obligatoire avec un avoir (rt)"),
        CASE("rt_without_nature", (b.rt = "FA", b.rn = "F-0"),
             "receipt_nature : obligatoire avec un avoir (rt) — COR|RAN|RAM|RRR"),
        CASE("rt_bad_nature", (b.rt = "EA", b.rn = "F-0", b.receipt_nature = "cor"),
             "receipt_nature : valeur invalide 'cor' (COR|RAN|RAM|RRR)"),
        CASE("credit_note_ok", (b.rt = "FA", b.rn = "F-0", b.receipt_nature = "RRR"), ""),
        // 20, 21
        CASE("psvb_empty_with_rt", (b.rt = "FA", b.rn = "F-0", b.receipt_nature = "RAN", b.psvb = ""), ""),
        CASE("psvb_a_with_rt", (b.rt = "FA", b.rn = "F-0", b.receipt_nature = "RAN", b.psvb = "A"),
             "psvb : non applicable aux factures d'avoir"),
        CASE("psvb_e_with_rt", (b.rt = "FA", b.rn = "F-0", b.receipt_nature = "RAN", b.psvb = "E"),
             "psvb : valeur invalide 'E' (A|B|C|D)"),
        CASE("psvb_d", b.psvb = "D", ""),
        // 22
        CASE("lid_h_and_comban",
             (b.supplementary_info.push_back({"H", "x"}), b.supplementary_info.push_back({"COMBAN", std::nullopt})), ""),
        CASE("lid_i", b.supplementary_info.push_back({"I", "x"}),
             "supplementary_info[0].lid : valeur invalide 'I' (A–H|REGIMP|COMBAN|SERIMP)"),
        CASE("lid_lower", (b.supplementary_info.push_back({"A", "x"}), b.supplementary_info.push_back({"regimp", "x"})),
             "supplementary_info[1].lid : valeur invalide 'regimp' (A–H|REGIMP|COMBAN|SERIMP)"),
        CASE("lid_two_letters", b.supplementary_info.push_back({"AB", "x"}),
             "supplementary_info[0].lid : valeur invalide 'AB' (A–H|REGIMP|COMBAN|SERIMP)"),
        // Control characters, after every other rule.
        CASE("tab_in_label", b.products[0].label = "Pain\tB", "products[0].label" + kCtl),
        CASE("soh_in_isf", b.isf = std::string("ISF\x01", 4), "isf" + kCtl),
        CASE("etx_in_client_name", (b.client_type = "PP", b.client_name = "A\x03"), "client_name" + kCtl),
        CASE("del_in_payment_mode_is_rule_12", b.payments[0].mode = "V\x7F",
             "payments[0].mode : valeur invalide 'V\x7F' (V|C|M|D|E|A)"),
        CASE("enq_in_content", b.supplementary_info.push_back({"A", std::string("x\x05y")}),
             "supplementary_info[0].content" + kCtl),
        CASE("del_in_client_address", b.client_address = "x\x7F", "client_address" + kCtl),
        CASE("vt_in_explanation", (b.products[0].original_price = 1200.0, b.products[0].price_change_explanation = "a\vb"),
             "products[0].price_change_explanation" + kCtl),
        CASE("nul_in_idempotency_key", b.idempotency_key = std::string("k\0k", 3), "idempotency_key" + kCtl),
        CASE("cr_lf_allowed", (b.products[0].label = "Pain\r\nB", b.supplementary_info.push_back({"A", "a\nb"})), ""),
        CASE("control_after_other_rules", (b.isf = "I\tS", b.products[0].tax = "Z"),
             "products[0].tax : valeur invalide 'Z' (A–P)")),
    [](const auto& info) { return info.param.name; });

#undef CASE

// The content is 60 ampersands. At five bytes for each encoded "^amp;", that alone is 60 × 5 = 300
// bytes, above the 200-byte maximum. Only the start and end of the message are checked, because
// the byte count in the middle also includes the rest of the encoded command.
TEST(ValidateBill, CommandTooLongAfterEncodingIsRefused) {
  auto bill = valid_bill();
  bill.supplementary_info.push_back({"A", repeat("&", 60)});  // each & becomes "^amp;"
  auto result = validate_bill(bill);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Validation);
  EXPECT_TRUE(result.error().text().starts_with("supplementary_info[0].content : commande trop longue après encodage ("))
      << result.error().text();
  EXPECT_TRUE(result.error().text().ends_with(" octets, maximum 200)")) << result.error().text();
}

// Counts Unicode scalar values: each two-byte é counts 1, so five of them give 5, and the
// four-byte sequence counts 1 as well.
TEST(ValidateBill, TextLengthCountsScalarValues) {
  EXPECT_EQ(bill_text_length(""), 0u);
  EXPECT_EQ(bill_text_length("abc"), 3u);
  EXPECT_EQ(bill_text_length(repeat(kE, 5)), 5u);
  EXPECT_EQ(bill_text_length("\xF0\x9F\x98\x80"), 1u);
}

}  // namespace
}  // namespace eovanti
