#pragma once
// The two forms of the BILL_RESULT reply.
//
// Success, written field by field: {"type":"BILL_RESULT","invoiceId":…,"status":"success",
// "data":{the certification result, members in declaration order}}.
// Error, written from a generic map (keys in ascending byte order):
// {"error":…,"invoiceId":…,"status":"error","type":"BILL_RESULT"}.

#include <string>
#include <string_view>

#include "driver/model/invoice_result.hpp"

namespace eovanti {

// Logs "[wss] CERTIFIED {invoiceId} — DGI# {invoice_number}" and returns the success form.
std::string bill_result_message(std::string_view invoice_id, const CreateInvoiceResult& result);

// The error form for an error text (a DriverError as error_display writes it).
std::string bill_result_error_message(std::string invoice_id, std::string error_text);

}  // namespace eovanti
