#pragma once
// One command of the hosted-service link, run in a task of its own.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "driver/ws_client/ws_dispatch.hpp"

namespace eovanti {

struct McfRuntime;

// The reply as it goes out: with the command's request id, a reply that is a JSON object
// gets "_reqId" set to it (and its keys sorted), unless it was written with it in place;
// any other reply goes unchanged.
std::string reply_with_request_id(std::string reply, const std::optional<std::string>& request_id);

// Runs the dispatch for the command with the profile's runtime and yields the reply to
// send, or nullopt. With the command's request id, a reply that is a JSON object gets "_reqId" set
// to it (and its keys sorted); any other reply is yielded unchanged. Everything is
// taken by value: the task holds nothing of the connection that started it.
boost::asio::awaitable<std::optional<std::string>> ws_request_task(std::shared_ptr<McfRuntime> runtime,
                                                                   WsCommand command, WsDispatchFn dispatch);

}  // namespace eovanti
