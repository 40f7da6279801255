#pragma once
// The road of one bill's invoice on a device, shared by both families' invoice
// sequences: the settling of invoices that interrupted certifications may have left
// open, the durable marks before the opening and the closing, and the abandon of the
// invoice this bill opened when the sequence stops while it is open.
//
// A family brings only its abandon command (Korvane 38h "C", Datamega C9h) and the
// answers to it that confirm it or say that nothing was open.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "driver/device_core/invoice_marks.hpp"
#include "driver/errors/driver_error.hpp"

namespace eovanti {

// What the device answered to the abandon of an open invoice.
struct AbandonAnswer {
  enum class Kind {
    Abandoned,    // confirmed: an open invoice was abandoned
    NothingOpen,  // refused because nothing was open
    Refused,      // refused for another reason
    Unanswered,   // no usable answer: the device may still hold an open invoice
  };
  Kind kind = Kind::Abandoned;
  // The refusal or the failure, for every kind but Abandoned.
  std::optional<DriverError> error;
};

// What the road needs of a family.
struct InvoiceAbandon {
  // Sends the abandon command and judges the answer.
  std::function<AbandonAnswer()> send;
  // The abandon as the texts name it: "abandon Korvane 38h/C", "abandon C9h".
  std::string_view name;
  // What an interrupted certification leaves open, as the texts name it: "facture
  // laissée ouverte", "document laissé ouvert".
  std::string_view left_open;
  // The error of a device refusal of this family.
  DriverError (*refusal)(std::string text);
};

class InvoiceRoad {
 public:
  // `marks` may be null: the sequence then keeps no record and settles nothing.
  InvoiceRoad(const InvoiceMarks* marks, InvoiceAbandon abandon);

  // Before this bill opens its invoice: an invoice that an interrupted certification may
  // have left open, or that a closing lost on its way left open, is abandoned, so that
  // the device does not refuse every later opening. The interrupted certifications the
  // abandon did not settle wait for this bill's opening (opened()).
  Status settle_interrupted();

  // The durable marks written right before the opening and the closing command.
  Status mark_opening() const;
  Status mark_closing() const;

  // The device accepted this bill's opening: nothing of an interrupted certification
  // was open.
  void opened();

  // How the road ended, once the opening mark was written.
  void ended(InvoiceEnd end) const;

  // Abandons the invoice this bill opened after `stopped` ended the sequence and marks
  // the end: `stopped` when the abandon is confirmed, else RESULT_INDETERMINATE
  // "{stopped} ; {abandon} non confirmé : {why}".
  DriverError abandon_open_invoice(DriverError stopped) const;

 private:
  const InvoiceMarks* marks_;
  InvoiceAbandon abandon_;
  std::optional<InterruptedInvoices> awaiting_opening_;
};

}  // namespace eovanti
