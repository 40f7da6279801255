#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/system/error_code.hpp>

#include "driver/ws_client/ws_dispatch.hpp"
#include "driver/ws_client/ws_session.hpp"

namespace eovanti {

// Something a connection's loop has to handle.
struct SessionEvent {
  enum class Kind { Command, ReaderEnded, Tick, CommandEnded };
  Kind kind = Kind::Tick;
  // Command: a command received (a Text message other than a PONG), parsed once, and
  // whether the reader has already asked the immediate reply for it (in vain).
  std::optional<WsCommand> command;
  bool asked_at_once = false;
  // ReaderEnded: how the stream of messages ended, or how the reader's own reply failed.
  WsSessionOutcome reader_outcome;
  // CommandEnded: the task failed, or yielded this reply.
  bool command_failed = false;
  std::optional<std::string> reply;
};

// The loop's events, on the connection's strand. The connection makes it without a
// buffer: a sender waits until the loop takes its event.
using EventChannel = boost::asio::experimental::channel<void(boost::system::error_code, SessionEvent)>;

// Hands the end of a command task to its connection, if that connection still runs:
// waits until the loop takes it, or gives up at once when the connection has ended.
boost::asio::awaitable<void> deliver_command_end(std::weak_ptr<EventChannel> target, bool failed,
                                                 std::optional<std::string> reply);

// The same, called on the connection's strand: the loop gets the end at once when it is
// waiting for an event. Otherwise (it is busy, a PING write for instance) the end waits
// for it in a task of its own, as deliver_command_end does.
void hand_command_end(const std::weak_ptr<EventChannel>& target, const boost::asio::any_io_executor& strand,
                      bool failed, std::optional<std::string> reply);

}  // namespace eovanti
