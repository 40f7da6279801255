#pragma once
// The DATA of the two repeated commands of the Korvane invoice: the article line (31h),
// one per product, and the payment line (35h), one per payment. Both validate what they
// write and compute the amounts as exact decimals; every message starts with the
// field-name prefix given ("products[0]" while the bill is checked, "article" or
// "payment" just before sending).

#include <optional>
#include <string>
#include <string_view>

#include "driver/errors/driver_error.hpp"
#include "driver/model/bill_input.hpp"

namespace eovanti {

// The 31h DATA: label (and internal code after a line feed), tab, "{itype},{tax}{rate}%{amount}",
// tab, price (then "*quantity" when it is not 1, then ";T{rate},{total}[,{desc}]" for a
// specific tax), and, with an original price, tab "{original},{explanation}".
// `tax_rate` is the device's rate text of the product's tax group; none counts as 0.
Result<std::string> build_product_line(const ProductInput& product, const std::optional<std::string>& tax_rate,
                                       std::string_view price_mode, std::string_view prefix);

// The 35h DATA: the mode as received followed by the amount with exactly 2 decimals.
Result<std::string> build_payment_line(const PaymentInput& payment, std::string_view prefix);

}  // namespace eovanti
