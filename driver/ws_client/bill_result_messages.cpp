#include "driver/ws_client/bill_result_messages.hpp"

#include <nlohmann/json.hpp>

#include "driver/json/json_write.hpp"
#include "driver/logging/log.hpp"

namespace eovanti {

std::string bill_result_message(std::string_view invoice_id, const CreateInvoiceResult& result) {
  log_info(log_target::ws_client, "[wss] CERTIFIED {} — DGI# {}", invoice_id, result.invoice_number);
  std::string out = R"({"type":"BILL_RESULT","invoiceId":)";
  append_json_string(out, invoice_id);
  out += R"(,"status":"success","data":)";
  out += serialize_invoice_result(result);
  out += '}';
  return out;
}

std::string bill_result_error_message(std::string invoice_id, std::string error_text) {
  nlohmann::json reply = nlohmann::json::object();
  reply["error"] = std::move(error_text);
  reply["invoiceId"] = std::move(invoice_id);
  reply["status"] = "error";
  reply["type"] = "BILL_RESULT";
  // Device and journal texts may hold bytes that are not UTF-8: they are replaced, never
  // allowed to make the reply fail.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace eovanti
