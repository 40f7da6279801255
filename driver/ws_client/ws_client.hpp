#pragma once
// The hosted-service link of one profile: an outgoing TLS WebSocket to the built-in
// endpoint, kept up for the life of the process. Commands received on it are handed to
// the dispatch one at a time and their replies written back.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "driver/ws_client/ws_dispatch.hpp"
#include "driver/ws_client/ws_endpoint.hpp"
#include "driver/ws_client/ws_timings.hpp"

namespace eovanti {

struct McfRuntime;

struct WsLinkOptions {
  // Where to connect; the driver always uses the built-in endpoint (the profile's
  // wss_url setting is not read).
  WsEndpoint endpoint = builtin_ws_endpoint();
  WsTimings timings;
  // Handles each command; required.
  WsDispatchFn dispatch;
  // Answers a command at once when it can, before the dispatch; optional.
  WsImmediateReplyFn immediate_reply;
};

// The profile's long-lived link task: runs ws_connect_loop for the given runtime. Never
// completes. Starts its first attempt at once.
boost::asio::awaitable<void> ws_client_task(std::shared_ptr<McfRuntime> runtime, WsLinkOptions options);

// Connects, runs each live connection to its end and reconnects after the wait of the
// reconnection table, for ever. Its connections run on a strand of the executor it is
// started on; command tasks run on that executor itself. A null runtime stops it with
// MissingRuntimeError.
boost::asio::awaitable<void> ws_connect_loop(std::shared_ptr<McfRuntime> runtime, WsLinkOptions options);

}  // namespace eovanti
