/*
 * Turns a DeviceInvoice into the escaped DATA strings of the Datamega sale and credit-note
 * commands, and refuses any input the device cannot take. prepare_datamega_sale builds the client
 * DATA, one 31h DATA per product through build_item, the global discount and the single payment
 * word. Amounts pass through Decimal rounded to two places. In TTC price mode they are divided by
 * one plus the device's tax rate from the identity. Every field goes through join_escaped_fields.
 * Errors are Validation for bad input, Unsupported for features with no Datamega equivalent, and
 * Serial for unusable device rates.
 */
#include "driver/datamega/datamega_mapping.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "driver/common/unicode_text.hpp"
#include "driver/model/decimal_conversions.hpp"
#include "driver/transport/data_escaping.hpp"

namespace eovanti {

namespace {

constexpr std::string_view kNegativeAmount = "Datamega : un montant ne peut pas être négatif";

DriverError negative_amount() { return DriverError::validation(std::string(kNegativeAmount)); }

bool is_discount_type(std::string_view type) { return type == "fixed" || type == "percentage"; }

// The Datamega tax code of a product's tax group: E, R or T as such, else the first
// pair of the tax map whose group is the trimmed, upper-cased text.
Result<char> tax_code(std::string_view tax, const std::vector<TaxMapEntry>& tax_map) {
  // Example: " t " becomes "T" and maps straight to code 'T'. Any other group takes the code of
  // the first matching map entry, so later duplicates of a group are ignored.
  const std::string group = ascii_upper(trim_white_space(tax));
  if (group == "E" || group == "R" || group == "T") return group[0];
  for (const auto& entry : tax_map)
    if (entry.group == group) return entry.code;
  return fail(DriverError::validation(fmt::format("Datamega : taxe '{}' absente de DATAMEGA_TAX_MAP", group)));
}

const std::string& rate_of(char code, const DatamegaIdentity& identity) {
  // Any code other than 'T' or 'R', including codes from the tax map, reads the E rate.
  if (code == 'T') return identity.rate_t;
  if (code == 'R') return identity.rate_r;
  return identity.rate_e;
}

Result<Decimal> amount_2dp(std::string_view label, double value) {
  auto d = decimal_from_f64(label, value);
  if (!d) return d;
  return d->round_dp(2);
}

Result<std::string> article_kind(const std::optional<std::string>& itype) {
  // A missing itype defaults to LOCBIE, which makes the article a product. The match ignores case.
  const std::string kind = ascii_upper(itype.value_or("LOCBIE"));
  if (kind == "LOCBIE" || kind == "IMPBIE" || kind == "PRODUCT") return std::string("product");
  if (kind == "LOCSER" || kind == "IMPSER" || kind == "SERVICE") return std::string("service");
  return fail(DriverError::validation(fmt::format("Datamega : type d'article non pris en charge '{}'", kind)));
}

// The 31h DATA of one product.
Result<std::string> build_item(const ProductInput& product, const std::string& price_mode,
                               const std::vector<TaxMapEntry>& tax_map, const DatamegaIdentity& identity) {
  // Both specific-tax fields are refused if either one is present.
  if (product.specific_tax_rate || product.specific_tax_total)
    return fail(DriverError::unsupported("les taxes spécifiques Korvane ne sont pas documentées par le protocole Datamega"));
  const auto code = tax_code(product.tax, tax_map);
  if (!code) return fail(code.error());

  // The unit price sent is original_price when present. The gap down to price is carried as the
  // discount instead.
  auto unit_price = amount_2dp("Datamega.unit_price", product.original_price.value_or(product.price));
  if (!unit_price) return fail(unit_price.error());

  Decimal discount;
  // An explicit discount_value wins. Otherwise original 1200 with price 1000 gives a discount of
  // 200, while a price above the original leaves the discount at 0.
  if (product.discount_value) {
    auto d = amount_2dp("Datamega.discount_value", *product.discount_value);
    if (!d) return fail(d.error());
    discount = *d;
  } else if (product.original_price) {
    auto original = amount_2dp("Datamega.original_price", *product.original_price);
    if (!original) return fail(original.error());
    auto price = amount_2dp("Datamega.price", product.price);
    if (!price) return fail(price.error());
    const auto difference = original->checked_sub(*price);
    if (!difference)
      return fail(DriverError::validation("Datamega : écart entre original_price et price hors plage"));
    if (!difference->is_negative()) discount = *difference;
  }
  const std::string discount_type = product.discount_type.value_or("fixed");
  if (!is_discount_type(discount_type))
    return fail(DriverError::validation(fmt::format("Datamega : type de remise invalide '{}'", discount_type)));

  // Example at rate "18": a unit price of 1180 TTC becomes 1180 / 1.18 = 1000 HT. A percentage
  // discount is a ratio, so it is not converted; only a fixed discount is.
  if (price_mode == "TTC") {
    const std::string& rate = rate_of(*code, identity);
    auto converted = ttc_to_ht(*unit_price, rate, "Datamega.unit_price");
    if (!converted) return fail(converted.error());
    unit_price = *converted;
    if (discount_type == "fixed") {
      auto converted_discount = ttc_to_ht(discount, rate, "Datamega.discount");
      if (!converted_discount) return fail(converted_discount.error());
      discount = *converted_discount;
    }
  } else if (price_mode != "HT") {
    return fail(DriverError::validation(fmt::format("Datamega : price_mode invalide '{}'", price_mode)));
  }

  const double quantity = product.quantity.value_or(1.0);
  // Zero and negative quantities are refused before positive_amount_3dp runs.
  if (quantity <= 0.0) return fail(DriverError::validation("Datamega : quantity doit être positive"));
  auto price_text = format_datamega_amount(*unit_price);
  if (!price_text) return fail(price_text.error());
  auto quantity_value = positive_amount_3dp("Datamega.quantity", quantity);
  if (!quantity_value) return fail(quantity_value.error());
  auto discount_text = format_datamega_amount(discount);
  if (!discount_text) return fail(discount_text.error());
  auto kind = article_kind(product.itype);
  if (!kind) return fail(kind.error());

  const std::string quantity_text = format_decimal_3dp(*quantity_value);
  const std::string code_text(1, *code);
  // The 31h field order is: label, internal code (empty when absent), product or service, unit
  // price, quantity to three places, discount, discount type and tax code.
  return join_escaped_fields({product.label, product.internal_code.value_or(""), *kind, *price_text, quantity_text,
                              *discount_text, discount_type, code_text});
}

Result<std::string> build_discount(const DeviceInvoice& invoice) {
  // With no global discount the DATA is "0.00" of type fixed.
  auto amount = amount_2dp("global_discount_value", invoice.global_discount_value.value_or(0.0));
  if (!amount) return fail(amount.error());
  auto amount_text = format_datamega_amount(*amount);
  if (!amount_text) return fail(amount_text.error());
  const std::string type = invoice.global_discount_type.value_or("fixed");
  if (!is_discount_type(type))
    return fail(DriverError::validation(fmt::format("Datamega : type de remise globale invalide '{}'", type)));
  return build_global_discount_data(*amount_text, type);
}

Status check_single_payment(const DeviceInvoice& invoice) {
  // Both a sale and a credit note need exactly one payment; neither zero nor several are accepted.
  if (invoice.payments.size() != 1)
    return fail(DriverError::validation("Datamega accepte exactement un mode de paiement"));
  return {};
}

}  // namespace

std::string join_escaped_fields(const std::vector<std::string_view>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    // Each field is escaped before the comma is added, so a comma inside a field cannot be read as
    // a separator. An empty list gives an empty string.
    out += datamega_escape(fields[i]);
  }
  return out;
}

Result<std::vector<std::string>> build_datamega_items(const std::vector<ProductInput>& products,
                                                      const std::optional<std::string>& price_mode,
                                                      const std::vector<TaxMapEntry>& tax_map,
                                                      const DatamegaIdentity& identity) {
  // The price mode defaults to TTC and ignores case. The first product that fails stops the build
  // with its error.
  const std::string mode = ascii_upper(price_mode.value_or("TTC"));
  std::vector<std::string> items;
  items.reserve(products.size());
  for (const auto& product : products) {
    auto item = build_item(product, mode, tax_map, identity);
    if (!item) return fail(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

Result<Decimal> ttc_to_ht(const Decimal& amount, std::string_view rate_text, std::string_view amount_label) {
  auto rate = parse_decimal_text(rate_text, "Datamega.rate");
  // The rate text comes from the device identity, so a rate that cannot be parsed or used is a
  // Serial error, not a Validation one.
  if (!rate) return fail(DriverError::serial(fmt::format("Datamega : taux de taxe invalide '{}'", rate_text)));
  const auto out_of_range = [&] {
    return DriverError::serial(fmt::format("Datamega : taux de taxe hors plage '{}'", rate->to_string()));
  };
  const auto fraction = rate->checked_div(Decimal::from_int(100));
  if (!fraction) return fail(out_of_range());
  const auto divisor = Decimal::from_int(1).checked_add(*fraction);
  // A rate of -100 or below would give a zero or negative divisor, so it is refused. Example: rate
  // "18" gives fraction 0.18 and divisor 1.18.
  if (!divisor || !divisor->is_positive()) return fail(out_of_range());
  // A rate below 0 makes the amount larger; just above -100 the quotient can leave the
  // range of the type. The rate is in range: the amount is what cannot be sent.
  const auto result = amount.checked_div(*divisor);
  if (!result) {
    return fail(DriverError::validation(fmt::format("{} : montant hors plage après conversion TTC en HT au taux '{}'",
                                                    amount_label, rate->to_string())));
  }
  return *result;
}

Result<std::string> format_datamega_amount(const Decimal& amount) {
  // The sign of the exact amount: one below zero that would round to 0.00 is refused too.
  if (amount.is_negative()) return fail(negative_amount());
  return format_decimal_2dp(amount);
}

std::string build_global_discount_data(std::string_view amount, std::string_view type) {
  return join_escaped_fields({amount, type});
}

Result<std::string> map_datamega_payment_mode(std::string_view mode) {
  // The match is on trimmed, lower-case text, and one-letter codes map like the full words ("E" is
  // cash). "a" or "other" is a known mode without an equivalent, so it is Unsupported; anything
  // else is Validation.
  const std::string m = ascii_lower(trim_white_space(mode));
  if (m == "e" || m == "cash") return std::string("cash");
  if (m == "c" || m == "card") return std::string("card");
  if (m == "d" || m == "check" || m == "cheque") return std::string("cheque");
  if (m == "m" || m == "mobile_money") return std::string("mobile_money");
  if (m == "v" || m == "bank_transfer") return std::string("bank_transfer");
  if (m == "a" || m == "other")
    return fail(DriverError::unsupported("le mode de paiement 'Autre' n'a pas d'équivalent Datamega documenté"));
  return fail(DriverError::validation(fmt::format("Datamega : mode de paiement invalide '{}'", m)));
}

Result<std::string> map_datamega_client_type(const std::optional<std::string>& client_type, ClientTypeFormat format) {
  // A missing type defaults to "CC", which is an individual. Names are matched in upper case.
  const std::string type = ascii_upper(client_type.value_or("CC"));
  std::string_view category;
  if (type == "1" || type == "CC" || type == "PP" || type == "INDIVIDUAL") {
    category = "individual";
  } else if (type == "2" || type == "PM" || type == "PC" || type == "COMPANY" || type == "BUSINESS") {
    category = "business";
  } else if (type == "FOREIGN") {
    category = "foreign";
  } else if (type == "GOVERNMENT") {
    category = "government";
  } else {
    return fail(DriverError::validation(fmt::format("Datamega : type client non pris en charge '{}'", type)));
  }
  if (format == ClientTypeFormat::Text) return std::string(category);
  // The numeric format has codes only for individual (1) and business (2). A foreign or government
  // client is refused as Unsupported in that format.
  if (category == "individual") return std::string("1");
  if (category == "business") return std::string("2");
  return fail(DriverError::unsupported(
      fmt::format("le format client Datamega numérique ne documente pas le type '{}'", category)));
}

std::string datamega_taxable_flag(const DeviceInvoice& invoice) {
  // An explicit client_taxable wins. Otherwise the raw client_type is compared case-sensitively,
  // so "PM" gives "1" but "pm" gives "0", and no type gives "0".
  if (invoice.client_taxable) return *invoice.client_taxable ? "1" : "0";
  if (!invoice.client_type) return "0";
  const std::string& type = *invoice.client_type;
  return type == "2" || type == "business" || type == "PM" || type == "PC" ? "1" : "0";
}

Result<DatamegaSalesBody> prepare_datamega_sale(const DeviceInvoice& invoice, const DatamegaIdentity& identity,
                                                const std::vector<TaxMapEntry>& tax_map, ClientTypeFormat format) {
  // The checks run before any DATA is built: supplementary info, at least one product, one
  // payment, then the client type.
  if (!invoice.supplementary_info.empty())
    return fail(DriverError::unsupported("la commande Korvane 36h n'a pas d'équivalent Datamega documenté"));
  if (invoice.products.empty()) return fail(DriverError::validation("Datamega : au moins un article est requis"));
  if (auto single = check_single_payment(invoice); !single) return fail(single.error());
  auto client_type = map_datamega_client_type(invoice.client_type, format);
  if (!client_type) return fail(client_type.error());

  DatamegaSalesBody body;
  // A missing or blank client name is sent as "Client comptant".
  const std::string name = invoice.client_name && !trim_white_space(*invoice.client_name).empty()
                               ? *invoice.client_name
                               : std::string("Client comptant");
  const std::string taxable = datamega_taxable_flag(invoice);
  // The C3h field order is: client type, name, IFU, RCCM, address, phone, email, taxable flag.
  // Absent values become empty fields.
  body.client_data = join_escaped_fields({*client_type, name, invoice.client_ifu.value_or(""),
                                          invoice.client_rccm.value_or(""), invoice.client_address.value_or(""),
                                          invoice.client_phone.value_or(""), invoice.client_email.value_or(""),
                                          taxable});
  auto items = build_datamega_items(invoice.products, invoice.price_mode, tax_map, identity);
  if (!items) return fail(items.error());
  body.article_data = std::move(*items);
  auto discount = build_discount(invoice);
  if (!discount) return fail(discount.error());
  body.discount_data = std::move(*discount);
  auto payment = map_datamega_payment_mode(invoice.payments.front().mode);
  if (!payment) return fail(payment.error());
  body.payment_data = std::move(*payment);
  return body;
}

Result<std::string> prepare_datamega_credit_note(const DeviceInvoice& invoice) {
  // A credit note needs a non-blank rn, which becomes the C0h reference. Its only prepared DATA is
  // the payment word, because the items are replayed by the device.
  if (!invoice.rn || trim_white_space(*invoice.rn).empty())
    return fail(DriverError::validation("Datamega : rn est obligatoire pour un avoir"));
  if (auto single = check_single_payment(invoice); !single) return fail(single.error());
  return map_datamega_payment_mode(invoice.payments.front().mode);
}

}  // namespace eovanti
