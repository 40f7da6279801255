/*
 * Builds the BILL_RESULT reply text in its two forms. Success replies are assembled by string
 * concatenation: without a request id the keys come in the order type, invoiceId, status, data;
 * with one, the request id prefix leads and every key follows in ascending order, using the sorted
 * result serialisation. Each success path logs the certification exactly once. The error form goes
 * through an nlohmann::json object and is dumped compactly.
 */
#include "driver/ws_client/bill_result_messages.hpp"

#include <nlohmann/json.hpp>

#include "driver/json/json_write.hpp"
#include "driver/logging/log.hpp"

namespace eovanti {

namespace {
void log_certified(std::string_view invoice_id, const CreateInvoiceResult& result) {
  log_info(log_target::ws_client, "[wss] CERTIFIED {} — DGI# {}", invoice_id, result.invoice_number);
}
}  // namespace

std::string bill_result_message(std::string_view invoice_id, const CreateInvoiceResult& result) {
  log_certified(invoice_id, result);
  std::string out = R"({"type":"BILL_RESULT","invoiceId":)";
  append_json_string(out, invoice_id);
  out += R"(,"status":"success","data":)";
  out += serialize_invoice_result(result);
  out += '}';
  return out;
}

std::string request_id_prefix(std::string_view request_id) {
  std::string out = R"({"_reqId":)";
  append_json_string(out, request_id);
  out += ',';
  return out;
}

std::string bill_result_message(std::string_view invoice_id, const CreateInvoiceResult& result,
                                const std::optional<std::string>& request_id) {
  // Without a request id the plain form does the logging, so the log call below is reached only on
  // the sorted path and never runs twice.
  if (!request_id) return bill_result_message(invoice_id, result);
  log_certified(invoice_id, result);
  // The prefix already holds the opening brace and trailing comma, so "data" follows directly as
  // the second key.
  std::string out = request_id_prefix(*request_id);
  out += R"("data":)";
  out += serialize_invoice_result_sorted(result);
  out += R"(,"invoiceId":)";
  append_json_string(out, invoice_id);
  out += R"(,"status":"success","type":"BILL_RESULT"})";
  return out;
}

std::string bill_result_error_message(std::string invoice_id, std::string error_text) {
  // nlohmann::json objects keep their keys sorted by default, so the dump yields error, invoiceId,
  // status, type whatever order the assignments below use.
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
