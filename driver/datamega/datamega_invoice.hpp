#pragma once
// The Datamega invoice and credit-note sequence: identity (C1h), local preparation of
// every DATA, opening (C0h), body, closing (38h), and the abort (C9h) while a document
// is open. Once 38h has been sent nothing is aborted (unless the device refused the
// closing) and any doubt is RESULT_INDETERMINATE, so a bill is never certified twice.

#include <string>
#include <string_view>
#include <vector>

#include "driver/config/profile_config.hpp"
#include "driver/datamega/datamega_commands.hpp"
#include "driver/datamega/datamega_mapping.hpp"
#include "driver/datamega/datamega_reply.hpp"
#include "driver/device_core/invoice_marks.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/model/device_invoice.hpp"
#include "driver/model/invoice_result.hpp"

namespace eovanti {

// The 41h loop ends with an error when this many articles have been replayed.
inline constexpr unsigned kDatamegaCreditItemLimit = 10000;

// The profile settings the sequence reads, and the durable marks of the certification
// (none: the sequence keeps no record). The marks follow the road both families share
// (driver/device_core/invoice_road.hpp): a document that an interrupted certification,
// or a closing lost on its way, may have left open is abandoned with C9h before this
// bill opens its own; the opening and closing marks are written right before C0h and
// 38h; `ended` says how the road ended once the opening mark is written.
struct DatamegaInvoiceOptions {
  std::vector<TaxMapEntry> tax_map;
  ClientTypeFormat client_type_format = ClientTypeFormat::Text;
  const InvoiceMarks* marks = nullptr;
};

// Certifies one bill (a credit note when rt is present). A result means the device
// accepted the closing 38h.
Result<CreateInvoiceResult> datamega_create_invoice(const DatamegaTransact& transact, DeviceInvoice invoice,
                                                    const DatamegaInvoiceOptions& options);

// The C0h DATA: document type, reference and invoice number, each escaped.
std::string build_open_document_data(std::string_view document_type, std::string_view reference,
                                     std::string_view invoice_number);

// C3h, every 31h, 33h and 35h; the first error ends the body.
Status datamega_send_sales_body(const DatamegaTransact& transact, const DatamegaSalesBody& body);
// C4h, the 41h loop, 43h and 35h; the first error ends the body.
Status datamega_replay_credit_items(const DatamegaTransact& transact, std::string_view payment);
// 35h with the payment word.
Status datamega_send_payment(const DatamegaTransact& transact, std::string_view payment);
// 38h and the certification result built from its reply.
Result<CreateInvoiceResult> datamega_close_document(const DatamegaTransact& transact, std::string_view invoice_number,
                                                    const DatamegaIdentity& identity, bool credit_note);
// C9h for the error that caused it: that error when the abort is confirmed, else
// RESULT_INDETERMINATE "{error} ; abandon C9h non confirmé : {abort error}".
DriverError datamega_abort(const DatamegaTransact& transact, DriverError cause);

}  // namespace eovanti
