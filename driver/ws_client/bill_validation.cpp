/*
 * Checks a BillInput against numbered rules and reports only the first breach, as a Validation
 * DriverError whose French text begins with the field's path. validate_bill applies the rules in a
 * fixed order: required lists and fields, unsupported fields, head lengths and enumerations, each
 * product then each payment, the sale or credit-note path, psvb, supplementary info, the Korvane
 * frame lengths of the converted invoice, and finally the control-character scan. Length limits
 * are counted in characters, not bytes, through bill_text_length. Because checking stops at the
 * first failure, this order decides which message a bill with several faults receives.
 */
#include "driver/ws_client/bill_validation.hpp"

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "driver/korvane/korvane_invoice.hpp"
#include "driver/common/unicode_text.hpp"
#include "driver/model/decimal_conversions.hpp"
#include "driver/model/device_invoice.hpp"

namespace eovanti {

namespace {

constexpr std::string_view kNotSupported = "champ non pris en charge par le contrat E-Ovanti Burkina";

// fail yields a std::unexpected that converts into either a Status or a Result, so every check can
// return it directly.
std::unexpected<DriverError> refuse(std::string text) { return fail(DriverError::validation(std::move(text))); }

// A text made only of white space counts as blank, exactly like an empty one.
bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Matching is exact and case-sensitive: "fv" does not pass the vt list.
bool is_one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed)
    if (value == a) return true;
  return false;
}

// Exactly one character from `first` to `last` (ASCII upper-case letters).
bool is_letter_in(std::string_view value, char first, char last) {
  // With 'A' to 'D', "B" passes while "b", "E" and "AB" fail.
  return value.size() == 1 && value[0] >= first && value[0] <= last;
}

// Index 2 with key "price" gives "products[2].price", the prefix of every message about that
// product.
std::string product_path(std::size_t index, std::string_view key) {
  return fmt::format("products[{}].{}", index, key);
}

// Applies rules 11a to 11k in order to product i and returns the first refusal, or success when
// all pass.
Status check_product(const ProductInput& p, std::size_t i) {
  // 11a
  const auto label_length = bill_text_length(p.label);
  // The length is in characters, so a label of 64 "é" (128 bytes) passes. A label of spaces only
  // is still refused even though its length is in range.
  if (label_length < 1 || label_length > 64 || is_blank(p.label))
    return refuse(fmt::format("{} : 1–64 caractères", product_path(i, "label")));
  // 11b
  if (auto r = positive_amount_2dp(product_path(i, "price"), p.price); !r) return fail(r.error());
  // 11c
  if (auto r = positive_amount_3dp(product_path(i, "quantity"), p.quantity.value_or(1.0)); !r) return fail(r.error());
  // 11d
  if (p.original_price && !(std::isfinite(*p.original_price) && *p.original_price > 0.0))
    return refuse(fmt::format("{} : doit être un nombre fini positif", product_path(i, "original_price")));
  // 11e, 11f
  if (p.discount_value) return refuse(fmt::format("{} : {}", product_path(i, "discount_value"), kNotSupported));
  if (p.discount_type) return refuse(fmt::format("{} : {}", product_path(i, "discount_type"), kNotSupported));
  // 11g
  if (!is_letter_in(p.tax, 'A', 'P'))
    return refuse(fmt::format("{} : valeur invalide '{}' (A–P)", product_path(i, "tax"), p.tax));
  // 11h
  if (p.itype && !is_one_of(*p.itype, {"LOCBIE", "LOCSER", "IMPBIE", "IMPSER"}))
    return refuse(fmt::format("{} : valeur invalide '{}' (LOCBIE|LOCSER|IMPBIE|IMPSER)", product_path(i, "itype"),
                              *p.itype));
  // 11i
  if (p.internal_code && bill_text_length(*p.internal_code) > 24)
    return refuse(fmt::format("{} : max 24 caractères", product_path(i, "internal_code")));
  // 11j
  if (p.original_price.has_value() != p.price_change_explanation.has_value())
    return refuse(fmt::format("{} : original_price et price_change_explanation doivent être fournis ensemble",
                              product_path(i, "original_price")));
  // 11k
  if (p.price_change_explanation && bill_text_length(*p.price_change_explanation) > 24)
    return refuse(fmt::format("{} : max 24 caractères", product_path(i, "price_change_explanation")));
  return {};
}

Status check_payment(const PaymentInput& p, std::size_t i) {
  // 12a
  if (auto r = positive_amount_2dp(fmt::format("payments[{}].amount", i), p.amount); !r) return fail(r.error());
  // 12b
  if (!is_one_of(p.mode, {"V", "C", "M", "D", "E", "A"}))
    return refuse(fmt::format("payments[{}].mode : valeur invalide '{}' (V|C|M|D|E|A)", i, p.mode));
  return {};
}

// Rule 15: without a credit note, no reference and no nature of one.
Status check_no_credit_note_fields(const BillInput& bill) {
  if (bill.rn || bill.receipt_nature) return refuse("rt : obligatoire lorsque rn ou receipt_nature est fourni");
  return {};
}

// Rules 13 to 19, along the path the presence of vt and rt selects.
Status check_sale_or_credit_note(const BillInput& bill) {
  // vt present selects a sale, which must not carry rt. Neither present selects a plain bill. rt
  // alone selects a credit note, which then needs a non-blank rn and a receipt_nature from the
  // list.
  if (bill.vt) {
    if (bill.rt) return refuse("vt et rt : choisissez une vente ou un avoir, pas les deux");
    if (!is_one_of(*bill.vt, {"FV", "FT", "EV", "ET"}))
      return refuse(fmt::format("vt : valeur invalide '{}' (FV|FT|EV|ET)", *bill.vt));
    // A sale carrying rn, for example vt "FV" with rn "X", is refused with the rt message.
    return check_no_credit_note_fields(bill);
  }
  if (!bill.rt) return check_no_credit_note_fields(bill);
  if (!is_one_of(*bill.rt, {"FA", "EA"})) return refuse(fmt::format("rt : valeur invalide '{}' (FA|EA)", *bill.rt));
  if (!bill.rn || is_blank(*bill.rn))
    return refuse("rn : numéro de référence de la facture d'origine obligatoire avec un avoir (rt)");
  if (!bill.receipt_nature) return refuse("receipt_nature : obligatoire avec un avoir (rt) — COR|RAN|RAM|RRR");
  if (!is_one_of(*bill.receipt_nature, {"COR", "RAN", "RAM", "RRR"}))
    return refuse(fmt::format("receipt_nature : valeur invalide '{}' (COR|RAN|RAM|RRR)", *bill.receipt_nature));
  return {};
}

// CR and LF are allowed; every other byte below 0x20, and DEL, is refused. Bytes from 0x80 up
// pass, so UTF-8 multibyte text is never flagged.
bool is_control_character(unsigned char c) { return (c < 0x20 && c != '\r' && c != '\n') || c == 0x7F; }

bool has_control_character(std::string_view text) {
  for (char c : text)
    if (is_control_character(static_cast<unsigned char>(c))) return true;
  return false;
}

Status refuse_control(std::string_view path) { return refuse(fmt::format("{} : caractère de contrôle interdit", path)); }

}  // namespace

// Counts each byte outside 0x80–0xBF, that is, each byte that does not continue a UTF-8 sequence.
// "é" (0xC3 0xA9) counts as 1, and "Aé" counts as 2.
std::size_t bill_text_length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80 || b > 0xBF) ++n;
  }
  return n;
}

Status check_bill_control_characters(const BillInput& bill) {
  // Fields are scanned in array order, with isf and invoice_number checked between the head and
  // tail groups. That order decides which field a bill with several bad fields is refused for.
  // Absent optional fields are skipped.
  const std::pair<std::string_view, const std::optional<std::string>*> head[] = {
      {"idempotency_key", &bill.idempotency_key}, {"operator_id", &bill.operator_id},
      {"operator_name", &bill.operator_name},     {"client_type", &bill.client_type},
      {"client_ifu", &bill.client_ifu},           {"client_name", &bill.client_name},
      {"client_address", &bill.client_address},   {"client_phone", &bill.client_phone},
      {"client_email", &bill.client_email},       {"client_rccm", &bill.client_rccm},
  };
  for (const auto& [key, value] : head)
    if (*value && has_control_character(**value)) return refuse_control(key);
  if (has_control_character(bill.isf)) return refuse_control("isf");
  if (has_control_character(bill.invoice_number)) return refuse_control("invoice_number");
  const std::pair<std::string_view, const std::optional<std::string>*> tail[] = {
      {"price_mode", &bill.price_mode}, {"vt", &bill.vt},
      {"rt", &bill.rt},                 {"rn", &bill.rn},
      {"receipt_nature", &bill.receipt_nature}, {"psvb", &bill.psvb},
      {"global_discount_type", &bill.global_discount_type},
  };
  for (const auto& [key, value] : tail)
    if (*value && has_control_character(**value)) return refuse_control(key);

  // Within each product the order is label, internal_code, tax, then the optional texts, and all
  // products come before any payment.
  for (std::size_t i = 0; i < bill.products.size(); ++i) {
    const auto& p = bill.products[i];
    if (has_control_character(p.label)) return refuse_control(product_path(i, "label"));
    if (p.internal_code && has_control_character(*p.internal_code))
      return refuse_control(product_path(i, "internal_code"));
    if (has_control_character(p.tax)) return refuse_control(product_path(i, "tax"));
    const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
        {"itype", &p.itype},
        {"specific_tax_rate", &p.specific_tax_rate},
        {"specific_tax_desc", &p.specific_tax_desc},
        {"price_change_explanation", &p.price_change_explanation},
        {"discount_type", &p.discount_type},
    };
    for (const auto& [key, value] : texts)
      if (*value && has_control_character(**value)) return refuse_control(product_path(i, key));
  }
  for (std::size_t i = 0; i < bill.payments.size(); ++i) {
    if (has_control_character(bill.payments[i].mode)) return refuse_control(fmt::format("payments[{}].mode", i));
  }
  // Only lid and a present content are scanned for each supplementary entry.
  for (std::size_t i = 0; i < bill.supplementary_info.size(); ++i) {
    const auto& e = bill.supplementary_info[i];
    if (has_control_character(e.lid)) return refuse_control(fmt::format("supplementary_info[{}].lid", i));
    if (e.content && has_control_character(*e.content))
      return refuse_control(fmt::format("supplementary_info[{}].content", i));
  }
  return {};
}

Status validate_bill(const BillInput& bill) {
  // 1 to 4
  if (bill.products.empty()) return refuse("products : au moins 1 article requis");
  if (bill.payments.empty()) return refuse("payments : au moins 1 paiement requis");
  // Both fields are tested with is_blank, so a value of spaces only counts as missing.
  if (is_blank(bill.isf)) return refuse("isf : champ obligatoire");
  if (is_blank(bill.invoice_number)) return refuse("invoice_number : champ obligatoire");
  // 5
  if (bill.client_taxable) return refuse(fmt::format("client_taxable : {}", kNotSupported));
  if (bill.global_discount_value) return refuse(fmt::format("global_discount_value : {}", kNotSupported));
  if (bill.global_discount_type) return refuse(fmt::format("global_discount_type : {}", kNotSupported));
  // 6, 7
  if (bill.operator_id && bill_text_length(*bill.operator_id) > 16) return refuse("operator_id : max 16 caractères");
  if (bill.operator_name && bill_text_length(*bill.operator_name) > 32)
    return refuse("operator_name : max 32 caractères");
  // 8, 9, 10
  if (bill.price_mode && !is_one_of(*bill.price_mode, {"TTC", "HT"}))
    return refuse(fmt::format("price_mode : valeur invalide '{}' (TTC|HT)", *bill.price_mode));
  if (bill.client_type && !is_one_of(*bill.client_type, {"CC", "PM", "PP", "PC"}))
    return refuse(fmt::format("client_type : valeur invalide '{}' (CC|PM|PP|PC)", *bill.client_type));
  // This runs after the enumeration check, so it only sees the valid kinds. PM or PC with an
  // absent or blank client_ifu is refused.
  if (bill.client_type && is_one_of(*bill.client_type, {"PM", "PC"}) && (!bill.client_ifu || is_blank(*bill.client_ifu)))
    return refuse(fmt::format("client_ifu : obligatoire pour client_type '{}' (PM et PC)", *bill.client_type));
  // 11, 12
  for (std::size_t i = 0; i < bill.products.size(); ++i)
    if (auto s = check_product(bill.products[i], i); !s) return s;
  for (std::size_t i = 0; i < bill.payments.size(); ++i)
    if (auto s = check_payment(bill.payments[i], i); !s) return s;
  // 13 to 19
  if (auto s = check_sale_or_credit_note(bill); !s) return s;
  // 20, 21
  if (bill.psvb && !bill.psvb->empty()) {
    if (!is_letter_in(*bill.psvb, 'A', 'D')) return refuse(fmt::format("psvb : valeur invalide '{}' (A|B|C|D)", *bill.psvb));
    if (bill.rt) return refuse("psvb : non applicable aux factures d'avoir");
  }
  // 22
  for (std::size_t i = 0; i < bill.supplementary_info.size(); ++i) {
    const auto& lid = bill.supplementary_info[i].lid;
    // A lid is valid when it is either one letter from A to H or one of the three listed words;
    // "I" and "regimp" fail.
    if (!is_letter_in(lid, 'A', 'H') && !is_one_of(lid, {"REGIMP", "COMBAN", "SERIMP"}))
      return refuse(
          fmt::format("supplementary_info[{}].lid : valeur invalide '{}' (A–H|REGIMP|COMBAN|SERIMP)", i, lid));
  }
  // 23: every Korvane command of the bill fits a frame, whatever the profile's family.
  if (auto s = check_invoice_command_lengths(device_invoice_from_bill(bill_input_clone(bill))); !s) return s;
  // Last: no control character reaches a device command.
  return check_bill_control_characters(bill);
}

}  // namespace eovanti
