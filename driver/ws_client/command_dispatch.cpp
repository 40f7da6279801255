/*
 * Turns one hosted-service command into its reply text. ws_dispatch_message builds the profile's
 * services from the runtime config and passes them to ws_dispatch_with. That function logs a BILL,
 * CHECK, INFO or PORTS, runs the bill certification or a device query, and wraps the outcome in a
 * compact JSON envelope holding "type", "status" and either "data" or "error". A command that
 * failed to parse gets no reply, unless its text still reads as a BILL with a string invoiceId;
 * that case gets a BILL_RESULT error. ws_immediate_reply is a separate path that awaits nothing
 * and answers a remembered BILL from memory.
 */
#include "driver/ws_client/command_dispatch.hpp"

#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "driver/json/json_reader.hpp"
#include "driver/json/json_value.hpp"
#include "driver/logging/log.hpp"
#include "driver/ws_client/bill_certification.hpp"
#include "driver/ws_client/bill_result_messages.hpp"
#include "driver/ws_client/incoming_msg.hpp"

namespace eovanti {

namespace {

// The invoice id of a text that is not a valid command but still reads as a bill: a
// JSON object whose "type" is the string "BILL" and whose "invoiceId" is a string (the
// last member of a repeated name counts, as in a generic map). The whole text must be
// JSON; only those two members are kept while it is read.
std::optional<std::string> invoice_id_of_unreadable_bill(std::string_view text) {
  // The peek drops any text whose first value is not an object before anything is read.
  JsonReader reader(text);
  auto c = reader.peek_value();
  if (!c || *c != '{') return std::nullopt;
  JsonValue type;
  JsonValue invoice_id;
  // Other members are skipped but still checked as JSON, so a malformed value anywhere cancels the
  // fallback. A repeated kept key overwrites the earlier value, so its last occurrence wins.
  auto read = reader.read_object([&](JsonReader& r) -> JsonStatus {
    while (true) {
      auto key = r.next_key();
      if (!key) return json_fail(key.error());
      // An empty key marks the end of the object; the lambda then succeeds with whatever was kept.
      if (!*key) return {};
      JsonValue* kept = **key == "type" ? &type : **key == "invoiceId" ? &invoice_id : nullptr;
      if (kept == nullptr) {
        if (auto s = r.skip_value(); !s) return s;
        continue;
      }
      auto value = r.read_value();
      if (!value) return json_fail(value.error());
      *kept = std::move(*value);
    }
  });
  // Both the object read and finish must succeed: a text with an error after its invoiceId still
  // gets no reply.
  if (!read || !reader.finish()) return std::nullopt;
  // For example, {"type":"CHECK","invoiceId":"A1"} stops here: only a BILL earns an error reply.
  if (!type.is_string() || type.text() != "BILL") return std::nullopt;
  if (!invoice_id.is_string()) return std::nullopt;
  return std::string(invoice_id.text());
}

nlohmann::json result_envelope(std::string_view type) {
  nlohmann::json reply = nlohmann::json::object();
  reply["type"] = type;
  return reply;
}

// nlohmann::json objects keep their keys sorted, so "error" precedes "status" and "type" in the
// text whatever order they were set in.
std::string error_reply(std::string_view type, const DriverError& error) {
  auto reply = result_envelope(type);
  reply["status"] = "error";
  reply["error"] = error_display(error);
  return dump_reply_json(reply);
}

std::string success_reply(std::string_view type, nlohmann::json data) {
  auto reply = result_envelope(type);
  reply["status"] = "success";
  reply["data"] = std::move(data);
  return dump_reply_json(reply);
}

}  // namespace

CommandServices command_services_for(const DriverProfileConfig& config) {
  return CommandServices{device_operations_for(config), system_port_lister()};
}

std::string info_result_message(const Result<DeviceInfo>& outcome) {
  if (!outcome) return error_reply("INFO_RESULT", outcome.error());
  return success_reply("INFO_RESULT", device_info_map_json(*outcome));
}

std::string ports_result_message(const Result<PortOverview>& outcome) {
  if (!outcome) return error_reply("PORTS_RESULT", outcome.error());
  return success_reply("PORTS_RESULT", port_overview_json(*outcome));
}

// CHECK replies with status "success" even when the probe fails. The failure goes inside data:
// DEVICE_BUSY becomes "Busy", and every other error becomes "DeviceNotConnected" with its display
// text.
std::string check_result_message(const Status& outcome) {
  nlohmann::json data = nlohmann::json::object();
  if (outcome) {
    data["status"] = "Ready";
  } else if (outcome.error().kind() == ErrorKind::DeviceBusy) {
    data["code"] = "DEVICE_BUSY";
    data["status"] = "Busy";
  } else {
    data["error"] = error_display(outcome.error());
    data["status"] = "DeviceNotConnected";
  }
  return success_reply("CHECK_RESULT", std::move(data));
}

void log_bill_received(std::string_view invoice_id) {
  log_info(log_target::ws_client, "[wss] BILL reçu — invoiceId: {}", invoice_id);
}

// Only a parsed BILL whose payload recall_remembered_bill finds is answered here. Its "[wss] BILL
// reçu" line is written as on the dispatched path.
std::optional<std::string> ws_immediate_reply(McfRuntime& runtime, const WsCommand& command) {
  if (!command.message) return std::nullopt;
  const auto* certify = std::get_if<IncomingCertify>(&*command.message);
  if (!certify) return std::nullopt;
  auto remembered = recall_remembered_bill(runtime, certify->payload);
  if (!remembered) return std::nullopt;
  log_bill_received(certify->invoice_id);
  return remembered_bill_reply(certify->invoice_id, *remembered, command.request_id);
}

boost::asio::awaitable<std::optional<std::string>> ws_dispatch_with(std::shared_ptr<McfRuntime> runtime,
                                                                    WsCommand command, CommandServices services) {
  const std::string& text = command.text;
  auto& parsed = command.message;
  // Only the text's size and the parser's description are logged, never the text itself.
  if (!parsed) {
    const std::string description = parsed.error().text();
    log_warn(log_target::ws_client, "[wss] Message non reconnu ({} octets), contenu non journalisé : {}", text.size(),
             description);
    // Lets the service learn which bill was refused. For
    // {"type":"BILL","invoiceId":"A1","payload":5}, the parse fails, yet a BILL_RESULT error for
    // "A1" carries "Payload BILL invalide : " plus the description.
    if (auto invoice_id = invoice_id_of_unreadable_bill(text)) {
      co_return bill_result_error_message(std::move(*invoice_id), "Payload BILL invalide : " + description);
    }
    co_return std::nullopt;
  }

  // The variant is moved out of the command so the certification can take the invoice id and
  // payload by move.
  IncomingMsg msg = std::move(*parsed);
  if (auto* certify = std::get_if<IncomingCertify>(&msg)) {
    log_bill_received(certify->invoice_id);
    // The runtime, the device operations and the request id are moved into certify_bill; nothing
    // of command or services is used after this.
    co_return co_await certify_bill(std::move(runtime), std::move(certify->invoice_id), std::move(certify->payload),
                                    std::move(services.device), std::move(command.request_id));
  }
  if (std::holds_alternative<IncomingCheck>(msg)) {
    log_info(log_target::ws_client, "[wss] CHECK reçu");
    auto outcome = co_await check_device(std::move(runtime), std::move(services.device));
    co_return check_result_message(outcome);
  }
  if (std::holds_alternative<IncomingInfo>(msg)) {
    log_info(log_target::ws_client, "[wss] INFO reçu");
    auto outcome = co_await query_device_info(std::move(runtime), std::move(services.device));
    co_return info_result_message(outcome);
  }
  if (std::holds_alternative<IncomingPorts>(msg)) {
    log_info(log_target::ws_client, "[wss] PORTS reçu");
    auto outcome = co_await query_ports(std::move(runtime), std::move(services.port_lister));
    co_return ports_result_message(outcome);
  }
  // PONG: the session loop answers nothing to it either.
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> ws_dispatch_with(std::shared_ptr<McfRuntime> runtime,
                                                                    std::string text, CommandServices services) {
  // Raw text goes through ws_command first, so it takes exactly the same path, unreadable-bill
  // fallback included.
  co_return co_await ws_dispatch_with(std::move(runtime), ws_command(std::move(text)), std::move(services));
}

boost::asio::awaitable<std::optional<std::string>> ws_dispatch_message(std::shared_ptr<McfRuntime> runtime,
                                                                       WsCommand command) {
  // Services are read from runtime->config before runtime is moved into the dispatch.
  auto services = command_services_for(runtime->config);
  co_return co_await ws_dispatch_with(std::move(runtime), std::move(command), std::move(services));
}

}  // namespace eovanti
