#pragma once
// The durable marks of one certification, as both device families' invoice sequences
// write them: the journal's record of what the device may hold at each step of a bill's
// road, so that a process killed at any step leaves enough behind for the next bill to
// settle what was left open.

#include <functional>
#include <string>
#include <vector>

#include "driver/errors/driver_error.hpp"
#include "driver/model/invoice_result.hpp"

namespace eovanti {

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

// How the invoices of interrupted certifications were found settled.
enum class InterruptedSettlement {
  Abandoned,        // the abandon took an open invoice
  NothingOpen,      // the device answered the abandon that nothing was open
  OpeningAccepted,  // the abandon was refused otherwise, then the device took the next opening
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
  // the open invoice is abandoned (the family's abandon command) before this bill opens
  // its own; an answer that says nothing was open settles them too. When the device
  // refuses the abandon otherwise, a bill of another key goes on, and a device that then
  // accepts its opening had nothing open either.
  std::function<Result<InterruptedInvoices>()> interrupted;
  // Nothing of the interrupted invoices is open any more (`how` says what showed it):
  // they are settled.
  std::function<void(const InterruptedInvoices&, InterruptedSettlement how)> interrupted_settled;
  // The device answered that abandon, so it was asked about these closings once
  // (`invoice_was_open`: the abandon took an open invoice; false when the device
  // refused it or said that nothing was open).
  std::function<void(const std::vector<std::string>& closings, bool invoice_was_open)> closings_checked;
  // Written right before the opening and right before the closing command; a mark that
  // fails stops the sequence as a failure at that step.
  std::function<Status()> opening;
  std::function<Status()> closing;
  // Once the opening mark is written: how the road ended.
  std::function<void(InvoiceEnd)> ended;
  // Once the device has signed and the sequence has returned its result, still in the
  // device work, the device held: the certified record, so that it needs no hand-off of
  // its own. Called by the device operations around the sequence, not by the sequence.
  std::function<void(const CreateInvoiceResult&)> certified;
};

}  // namespace eovanti
