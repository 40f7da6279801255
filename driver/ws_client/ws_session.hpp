#pragma once
// One live connection of a profile's hosted-service link, from the successful
// WebSocket handshake to its end.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "driver/ws_client/ws_dispatch.hpp"
#include "driver/ws_client/ws_stream.hpp"
#include "driver/ws_client/ws_timings.hpp"

namespace eovanti {

struct McfRuntime;

// How a connection ended: nullopt when the server closed it normally (or the stream of
// messages ended), else the error text.
using WsSessionOutcome = std::optional<std::string>;

struct WsSessionContext {
  std::shared_ptr<McfRuntime> runtime;
  WsDispatchFn dispatch;
  // Where the command tasks run (the link's strand, on the asynchronous runtime's workers).
  boost::asio::any_io_executor worker_executor;
  WsTimings timings;
  // Asked first when nothing runs or waits; optional.
  WsImmediateReplyFn immediate_reply = nullptr;
};

// Runs the connection to its end: keep-alive PING every period, the silence rule, the
// queue of at most 16 commands, one command task at a time, replies written back.
// Must run on the stream's strand. Writes no log line: its outcome says it all. When it
// returns, the stream's socket is closed and nothing of the session uses the stream any
// more; a command task still running is left to finish and its reply is dropped.
boost::asio::awaitable<WsSessionOutcome> ws_session_loop(WsStream& ws, WsSessionContext context);

}  // namespace eovanti
