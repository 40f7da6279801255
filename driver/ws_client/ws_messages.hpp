#pragma once
// The texts the link itself reads and writes: the keep-alive PING, the recognition of
// the service's PONG, and the "_reqId" a command may carry, copied into its reply.

#include <optional>
#include <string>
#include <string_view>

namespace eovanti {

// The keep-alive text, sent every period.
inline constexpr std::string_view kWsPingText = R"({"type":"PING"})";

// Whether the text is the service's PONG command: a JSON object with one "type"
// member whose value is the string "PONG" (other members ignored), or the array
// ["PONG"]; nothing but JSON white space after it. Anything else, even malformed, is a
// command for the dispatch.
bool is_pong_text(std::string_view text);

// The command's top-level "_reqId" when the text is a JSON object and that member is a
// JSON string; nullopt in every other case.
std::optional<std::string> ws_request_id(std::string_view text);

// The reply with "_reqId" set to the request id when the reply is a JSON object,
// written compactly with every object's keys in ascending byte order; otherwise the
// reply unchanged.
std::string with_request_id(std::string reply, const std::string& request_id);

}  // namespace eovanti
