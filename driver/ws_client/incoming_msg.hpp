#pragma once
// The commands the hosted service sends on a profile's link, and the one parse that
// turns a message text into a command or into an error with the JSON reader's
// description.
//
// Object form (the service's): {"type":"BILL","invoiceId":"...","payload":{...}}; the
// tag may come anywhere among the members, every member other than "type", "invoiceId"
// and "payload" is ignored. Array form: ["BILL", invoiceId, payload], ["INFO"], ...

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "driver/json/json_error.hpp"
#include "driver/json/json_reader.hpp"
#include "driver/model/bill_input.hpp"
#include "driver/model/bill_input_reader.hpp"

namespace eovanti {

struct IncomingCertify {
  std::string invoice_id;  // any text, the empty text included
  BillInput payload;
};
struct IncomingCheck {};
struct IncomingInfo {};
struct IncomingPorts {};
struct IncomingPong {};

// One command, variants in the order of their tags: BILL, CHECK, INFO, PORTS, PONG.
using IncomingMsg = std::variant<IncomingCertify, IncomingCheck, IncomingInfo, IncomingPorts, IncomingPong>;

enum class IncomingTag { Certify, Check, Info, Ports, Pong };

// "unknown variant `{tag}`, expected one of `BILL`, `CHECK`, `INFO`, `PORTS`, `PONG`"
JsonError incoming_msg_unknown_variant(std::string_view tag);

// Reads the tag (the next value of the reader) as a JSON string and maps it to its
// variant; a value that is not a string is "invalid type: {}, expected variant
// identifier", any other string is refused by incoming_msg_unknown_variant. Errors
// carry the reader's place.
JsonResult<IncomingTag> incoming_msg_tag_visitor(JsonReader& reader);

// Parses one message text. No side effect, no log line.
JsonResult<IncomingMsg> incoming_msg_from_str(std::string_view text);
// The same, and when the text parses as a message of the object form, its top-level
// "_reqId" into `request_id`: the value of the last member of that name when that value
// is a string, else nothing (as ws_request_id reads it from a well-formed object).
JsonResult<IncomingMsg> incoming_msg_from_str(std::string_view text, std::optional<std::string>& request_id);

// Whether a parse is the PONG command.
inline bool is_pong(const JsonResult<IncomingMsg>& message) {
  return message && std::holds_alternative<IncomingPong>(*message);
}

}  // namespace eovanti
