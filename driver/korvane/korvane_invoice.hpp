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
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/errors/driver_error.hpp"
#include "driver/model/device_invoice.hpp"
#include "driver/model/invoice_result.hpp"
#include "driver/korvane/korvane_reply.hpp"

namespace eovanti {

namespace korvane_cmd {
inline constexpr uint8_t kStatus = 0xC1;
inline constexpr uint8_t kClient = 0xC3;
inline constexpr uint8_t kOpen = 0xC0;
inline constexpr uint8_t kArticle = 0x31;
inline constexpr uint8_t kSupplementary = 0x36;
inline constexpr uint8_t kSubtotal = 0x33;
inline constexpr uint8_t kPayment = 0x35;
inline constexpr uint8_t kClose = 0x38;
}  // namespace korvane_cmd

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

// How the road of one invoice ended on the device, once the opening mark was written.
enum class InvoiceEnd {
  NotOpened,           // the opening was refused: nothing of this bill is open
  OpeningUnanswered,   // the opening went out without a usable reply: it may be open
  Abandoned,           // opened, then abandoned with a confirmation
  AbandonUnconfirmed,  // opened, the abandon not confirmed: it may still be open
  ClosingRefused,      // the closing was refused or never taken: not signed, may still be open
  ClosingUnanswered,   // the closing went out without a usable reply: it may be signed
  Closed,              // signed
};

// Invoices that interrupted certifications may have left open on the device.
struct InterruptedInvoices {
  std::vector<std::string> keys;  // their journal keys
  bool includes_this_bill = false;
  // Keys whose closing went out without an answer and that the device was not yet
  // asked about: a closing lost on its way leaves its invoice open (unsigned).
  std::vector<std::string> closings;
};

// The durable record of a certification's road, for a caller that must survive a crash
// at any step. Every member is called on the thread of the sequence, with the device
// held.
struct InvoiceMarks {
  // Invoices that interrupted certifications may have left open. When there are any,
  // the open invoice is abandoned (38h "C") before this bill opens its own; a refusal
  // "Aucune facture ouverte" means nothing was open. When the device refuses the abandon
  // otherwise, a bill of another key goes on, and a device that then accepts its opening
  // had nothing open either.
  std::function<Result<InterruptedInvoices>()> interrupted;
  // Nothing of the interrupted invoices is open any more (`abandoned`: by the abandon;
  // otherwise the device accepted the next opening): they are settled.
  std::function<void(const InterruptedInvoices&, bool abandoned)> interrupted_settled;
  // The device answered that abandon, so it was asked about these closings once
  // (`invoice_was_open`: the abandon was confirmed).
  std::function<void(const std::vector<std::string>& closings, bool invoice_was_open)> closings_checked;
  // Written right before the opening (C0h) and right before the closing (38h); a mark
  // that fails stops the sequence as a failure at that step.
  std::function<Status()> opening;
  std::function<Status()> closing;
  // Once the opening mark is written: how the road ended.
  std::function<void(InvoiceEnd)> ended;
  // Once the device has signed and the sequence has returned its result, still in the
  // device work, the device held: the certified record, so that it needs no hand-off of
  // its own. Called by the device operations around the sequence, not by the sequence.
  std::function<void(const CreateInvoiceResult&)> certified;
};

struct KorvaneInvoiceOptions {
  // Pause before each new send of a payment the device was not ready to take.
  std::chrono::milliseconds payment_retry_pause{300};
  // The durable marks of the certification; none: the sequence keeps no record.
  const InvoiceMarks* marks = nullptr;
};

// Runs the whole sequence through `transact`, consuming the invoice.
Result<CreateInvoiceResult> korvane_create_invoice(const KorvaneTransact& transact, DeviceInvoice invoice,
                                                   const KorvaneInvoiceOptions& options = {});

}  // namespace eovanti
