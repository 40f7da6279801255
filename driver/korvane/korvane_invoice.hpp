#pragma once
// Certification of one invoice on a Korvane device: status (C1h), length check, client
// block (C3h), opening (C0h), article lines (31h), supplementary information (36h),
// subtotal (33h), payments (35h) and closing (38h), then the certification result.
//
// Failure rule: before the opening is accepted a failure is returned as it is; while the
// invoice is open it is abandoned (38h "C") first, and an abandon that is not confirmed
// makes the result indeterminate; once the closing is sent nothing is abandoned and any
// doubt is RESULT_INDETERMINATE, so that a bill is never certified twice.

#include <chrono>
#include <string>
#include <string_view>

#include "driver/device_core/invoice_marks.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/model/device_invoice.hpp"
#include "driver/model/invoice_result.hpp"
#include "driver/korvane/korvane_reply.hpp"
#include "driver/transport/command_codes.hpp"

namespace eovanti {

namespace korvane_cmd = mcf_command;

// The C3h DATA: empty without a client type, else the seven client fields, escaped,
// joined by commas.
std::string build_client_block(const DeviceInvoice& invoice);

// The C0h DATA, sale form or (rt, receipt_nature and rn all present) credit-note form.
std::string build_invoice_header(const DeviceInvoice& invoice, std::string_view seller_ifu);

// Builds every DATA of the invoice that does not depend on the device (empty seller
// taxpayer number, no device tax rate) and refuses the first one longer than 200 bytes.
// Sends nothing.
Status check_invoice_command_lengths(const DeviceInvoice& invoice);

// An error of the closing 38h: MCF_NAK and MCF_APP_ERROR unchanged, anything else
// RESULT_INDETERMINATE "la commande finale Korvane 38h a été envoyée sans réponse
// exploitable : {message}".
DriverError close_sent_without_reply(DriverError error);

// A refusal or a NAK that ended a closing 38h sent more than once (a resend after a NAK):
// the first copy may have been signed, its answer lost in the NAK. RESULT_INDETERMINATE
// "la commande finale Korvane 38h a été renvoyée après un NAK et le premier envoi a pu
// être signé : {message}".
DriverError close_resent_after_nak(const DriverError& error);

struct KorvaneInvoiceOptions {
  // Pause before each new send of a payment the device was not ready to take.
  std::chrono::milliseconds payment_retry_pause{300};
  // The durable marks of the certification; none: the sequence keeps no record.
  const InvoiceMarks* marks = nullptr;
  // The NAK resends the transact function allows each exchange: an exchange that ends
  // with MCF_NAK has sent its frame this many times after the first.
  unsigned nak_resends = 3;
};

// Runs the whole sequence through `transact`, consuming the invoice.
Result<CreateInvoiceResult> korvane_create_invoice(const KorvaneTransact& transact, DeviceInvoice invoice,
                                                   const KorvaneInvoiceOptions& options = {});

}  // namespace eovanti
