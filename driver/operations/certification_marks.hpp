#pragma once
// The durable marks of a certification under way, so that a process killed at any step
// of a bill's road leaves a journal that says what the device may hold:
//   no row           nothing was sent that could open an invoice for the key;
//   "EN_COURS"       an invoice of this key may be open on the device (written before
//                    the opening command), not signed;
//   "RESULTAT_INDETERMINE"  the closing command went out (written right before it):
//                    the device may have signed; the key is never certified again by
//                    itself;
//   "CERTIFIEE"      signed and recorded (record_certified_operation).
// Each mark is one statement, or one transaction, committed with synchronous=FULL.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "driver/errors/driver_error.hpp"

namespace eovanti {

class OperationJournal;

// Before the opening command: the key's row becomes "EN_COURS" with this request hash
// and device kind (no result, no error). A row that is "CERTIFIEE" or
// "RESULTAT_INDETERMINE" is left alone and the mark fails.
Status mark_invoice_opening(OperationJournal& journal, std::string_view operation_key, std::string_view request_hash,
                            std::string_view device_kind, std::chrono::system_clock::time_point now);

// Right before the closing command: the key's "EN_COURS" row becomes
// "RESULTAT_INDETERMINE". Fails when the key has no such row.
Status mark_invoice_closing(OperationJournal& journal, std::string_view operation_key,
                            std::chrono::system_clock::time_point now);

// The device refused the closing (nothing signed, the invoice may still be open): the
// key's "RESULTAT_INDETERMINE" row goes back to "EN_COURS".
Status mark_closing_refused(OperationJournal& journal, std::string_view operation_key,
                            std::chrono::system_clock::time_point now);

// Nothing of the key is open on the device any more and nothing was signed: its
// "EN_COURS" row is removed (a row of any other status stays).
Status clear_invoice_opening(OperationJournal& journal, std::string_view operation_key);

// What a bill's start reads of earlier certifications, in one statement: the keys whose
// row is "EN_COURS" (invoices that interrupted certifications may have left open on the
// device) and the keys of unchecked closings (see unchecked_closings), each list in
// byte order.
struct InterruptedRows {
  std::vector<std::string> openings;
  std::vector<std::string> closings;
};
Result<InterruptedRows> interrupted_rows(OperationJournal& journal);

// The keys whose row is "EN_COURS" (in byte order): invoices that interrupted
// certifications may have left open on the device.
Result<std::vector<std::string>> interrupted_openings(OperationJournal& journal);

// The keys whose closing went out ("RESULTAT_INDETERMINE") and whose row has no note
// yet: the device was not asked since whether their invoice stayed open.
Result<std::vector<std::string>> unchecked_closings(OperationJournal& journal);

// The device was asked (an abandon before the next opening): the note goes into the
// `error` column of these keys' "RESULTAT_INDETERMINE" rows, in one transaction. The
// rows keep their status: the bills are still to be checked on the device.
Status note_closings_checked(OperationJournal& journal, const std::vector<std::string>& operation_keys,
                             std::string_view note);

// The open invoice was abandoned on the device: the "EN_COURS" rows of these keys are
// removed, in one transaction.
Status settle_interrupted_openings(OperationJournal& journal, const std::vector<std::string>& operation_keys);

}  // namespace eovanti
