#pragma once
// The handler of one command received on the hosted-service link.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "driver/ws_client/incoming_msg.hpp"
#include "driver/ws_client/ws_messages.hpp"

namespace eovanti {

struct McfRuntime;

// One command as the link received it: its text exactly as received and the one parse
// of that text, handed on to the dispatch so that it is not read again.
struct WsCommand {
  std::string text;
  JsonResult<IncomingMsg> message;
  // The command's "_reqId", when the link read one. The dispatch may then write its
  // reply with "_reqId" already in place as its first member (keys sorted, as the link's
  // own rewrite writes them); such a reply is sent as it is.
  std::optional<std::string> request_id = std::nullopt;
};

// Parses the text once.
inline WsCommand ws_command(std::string text) {
  auto message = incoming_msg_from_str(text);
  return WsCommand{std::move(text), std::move(message)};
}

// The same, with the command's "_reqId" as ws_request_id reads it: from that one parse
// when the text is a message, otherwise from a reading of the text for that member alone.
inline WsCommand ws_command_with_request_id(std::string text) {
  std::optional<std::string> request_id;
  auto message = incoming_msg_from_str(text, request_id);
  WsCommand command{std::move(text), std::move(message)};
  command.request_id = command.message ? std::move(request_id) : ws_request_id(command.text);
  return command;
}

// Handles one command (its text exactly as received, and its parse) for the profile of the given runtime
// and yields the reply text, or nullopt when the command is not answered. It runs in a
// task of its own on the asynchronous runtime's workers and may outlive the connection
// that received the command. An exception leaving it ends that connection.
using WsDispatchFn = std::function<boost::asio::awaitable<std::optional<std::string>>(
    std::shared_ptr<McfRuntime> runtime, WsCommand command)>;

// The reply to a command that needs no waiting and no blocking work (a replay this
// process can answer from memory), made on the link's strand, or nullopt: the command
// then goes to the dispatch. The link asks it only when no command runs or waits, so
// the replies keep the order of the commands.
using WsImmediateReplyFn = std::function<std::optional<std::string>(McfRuntime& runtime, const WsCommand& command)>;

}  // namespace eovanti
