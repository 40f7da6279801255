#pragma once
// A bill turned into the DATA texts of the Datamega commands: the client (C3h), one
// article per product (31h), the global discount (33h) and the payment mode (35h), with
// the checks that refuse what the Datamega protocol cannot carry. Runs locally, after
// the identity query and before the document is opened.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/config/profile_config.hpp"
#include "driver/datamega/datamega_commands.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/model/bill_input.hpp"
#include "driver/model/decimal.hpp"
#include "driver/model/device_invoice.hpp"

namespace eovanti {

// The prepared DATA of a sale.
struct DatamegaSalesBody {
  std::string client_data;                // C3h
  std::vector<std::string> article_data;  // one 31h per product, in order
  std::string discount_data;              // 33h
  std::string payment_data;               // 35h

  friend bool operator==(const DatamegaSalesBody&, const DatamegaSalesBody&) = default;
};

// Each text escaped on its own, the results joined by commas.
std::string join_escaped_fields(const std::vector<std::string_view>& fields);

// The 31h DATA of every product, in order; the first failing product ends the mapping.
Result<std::vector<std::string>> build_datamega_items(const std::vector<ProductInput>& products,
                                                      const std::optional<std::string>& price_mode,
                                                      const std::vector<TaxMapEntry>& tax_map,
                                                      const DatamegaIdentity& identity);

// amount / (1 + rate / 100), exact and not rounded. An unreadable rate or one of -100
// or less is a SERIAL_ERROR naming it (the rate comes from the device). A quotient
// beyond the range of the decimal type (a rate just above -100) is a Validation error
// "{amount_label} : montant hors plage après conversion TTC en HT au taux '{rate}'".
Result<Decimal> ttc_to_ht(const Decimal& amount, std::string_view rate_text, std::string_view amount_label);

// Exactly 2 decimals; Validation "Datamega : un montant ne peut pas être négatif" when
// the exact amount is below 0, also when it would round to 0.00.
Result<std::string> format_datamega_amount(const Decimal& amount);

// The 33h DATA: the two texts escaped and joined by a comma.
std::string build_global_discount_data(std::string_view amount, std::string_view type);

// The 35h word of a payment mode (trimmed, lower-cased): cash, card, cheque,
// mobile_money or bank_transfer.
Result<std::string> map_datamega_payment_mode(std::string_view mode);

// The C3h client type field (text or numeric format) of a bill's client_type.
Result<std::string> map_datamega_client_type(const std::optional<std::string>& client_type, ClientTypeFormat format);

// The C3h taxable flag, "1" or "0".
std::string datamega_taxable_flag(const DeviceInvoice& invoice);

// Every check and DATA of a sale, in the order: supplementary information, products,
// payments, client type, client, articles, global discount, payment mode.
Result<DatamegaSalesBody> prepare_datamega_sale(const DeviceInvoice& invoice, const DatamegaIdentity& identity,
                                                const std::vector<TaxMapEntry>& tax_map, ClientTypeFormat format);

// The checks of a credit note (rn, payments) and its 35h word.
Result<std::string> prepare_datamega_credit_note(const DeviceInvoice& invoice);

}  // namespace eovanti
