#pragma once
// The two forms of the BILL_RESULT reply.
//
// Success, written field by field: {"type":"BILL_RESULT","invoiceId":…,"status":"success",
// "data":{the certification result, members in declaration order}}.
// Error, written from a generic map (keys in ascending byte order):
// {"error":…,"invoiceId":…,"status":"error","type":"BILL_RESULT"}.

#include <optional>
#include <string>
#include <string_view>

#include "driver/model/invoice_result.hpp"

namespace eovanti {

// Logs "[wss] CERTIFIED {invoiceId} — DGI# {invoice_number}" and returns the success form.
std::string bill_result_message(std::string_view invoice_id, const CreateInvoiceResult& result);

// The same with the command's request id when it has one: the success form as the link
// sends it with "_reqId" added, every key of every object in ascending byte order
// ({"_reqId":…,"data":{"bill_counter":…,…,"total_counter":…},"invoiceId":…,
// "status":"success","type":"BILL_RESULT"}), written directly, byte for byte what
// setting "_reqId" in the generic map of the reply and writing it again would give.
std::string bill_result_message(std::string_view invoice_id, const CreateInvoiceResult& result,
                                const std::optional<std::string>& request_id);

// What a reply written with the request id already in place begins with: {"_reqId":
// then the id as a JSON string and a comma.
std::string request_id_prefix(std::string_view request_id);

// The error form for an error text (a DriverError as error_display writes it).
std::string bill_result_error_message(std::string invoice_id, std::string error_text);

}  // namespace eovanti
