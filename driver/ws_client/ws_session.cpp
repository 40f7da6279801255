#include "driver/ws_client/ws_session.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <fmt/format.h>

#include "driver/common/exception_text.hpp"
#include "driver/logging/log.hpp"
#include "driver/ws_client/ws_messages.hpp"
#include "driver/ws_client/ws_request_task.hpp"
#include "driver/ws_client/ws_session_events.hpp"

namespace eovanti {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// At most this many commands wait while one runs.
constexpr std::size_t kCommandQueueCapacity = 16;

constexpr std::uint16_t kCloseKeyRefused = 4401;
constexpr std::uint16_t kCloseDriverAlreadyConnected = 4409;

constexpr std::string_view kWriteTimedOut = "Délai d'écriture WebSocket dépassé";
constexpr std::string_view kCommandFailed = "Échec du traitement WebSocket";

using CommandQueue = asio::experimental::channel<void(error_code, WsCommand)>;

class Session {
 public:
  Session(WsStream& ws, WsSessionContext context, asio::any_io_executor strand)
      : ws_(ws),
        context_(std::move(context)),
        strand_(strand),
        events_(std::make_shared<EventChannel>(strand, 0)),
        queue_(strand, kCommandQueueCapacity),
        tick_timer_(strand),
        watchdog_timer_(strand, Clock::time_point::max()),
        send_turn_(strand) {}

  asio::awaitable<WsSessionOutcome> run() {
    started_ = Clock::now();
    last_frame_ = started_;
    // Control frames (Ping, Pong, Close) count as received messages. Beast answers a
    // Ping with a Pong carrying the same payload by itself, and a Close with a Close
    // followed by the TLS shutdown, both inside its read: the watchdog bounds them.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      last_frame_ = Clock::now();
      if (kind == websocket::frame_type::close && !close_code_) {
        close_code_ = static_cast<std::uint16_t>(ws_.reason().code);
        closing_since_ = last_frame_;
        arm_watchdog(last_frame_ + context_.timings.write_timeout);
      }
    });
    socket().on_write_start([this] { arm_watchdog(Clock::now() + context_.timings.write_timeout); });
    WsSessionOutcome outcome = co_await (main_loop() && reader() && ticker() && watchdog());
    ws_.control_callback();
    socket().on_write_start(nullptr);
    co_return outcome;
  }

 private:
  asio::awaitable<WsSessionOutcome> main_loop() {
    for (;;) {
      if (!command_running_) start_next_command();
      loop_waiting_ = true;
      auto [ec, event] = co_await events_->async_receive(kNoThrow);
      loop_waiting_ = false;
      if (ec) co_return finish(fmt::format("Erreur lecture WebSocket : {}", ec.message()));
      switch (event.kind) {
        case SessionEvent::Kind::Command:
          if (!command_running_ && !event.asked_at_once && answers_at_once()) {
            AtOnce at_once = co_await answer_at_once(*event.command);
            if (at_once.failed) co_return finish(std::move(at_once.failed));
            if (at_once.answered) break;
          }
          if (!queue_.try_send(error_code{}, std::move(*event.command))) {
            co_return finish(std::string(
                "File WebSocket pleine (16 commandes en attente) ; aucune commande supplémentaire acceptée"));
          }
          break;
        case SessionEvent::Kind::ReaderEnded:
          co_return finish(std::move(event.reader_outcome));
        case SessionEvent::Kind::Tick: {
          Clock::duration silence = Clock::now() - last_frame_;
          if (silence > context_.timings.silence_limit) {
            co_return finish(fmt::format(
                "Aucune trame reçue du serveur depuis {}s (PONG manquant) ; liaison considérée morte",
                silence / context_.timings.second));
          }
          std::string ping(kWsPingText);
          if (WsSessionOutcome failed = co_await send(std::move(ping))) co_return finish(std::move(failed));
          break;
        }
        case SessionEvent::Kind::CommandEnded:
          command_running_ = false;
          if (event.command_failed) co_return finish(std::string(kCommandFailed));
          if (event.reply) {
            if (WsSessionOutcome failed = co_await send(std::move(*event.reply))) co_return finish(std::move(failed));
          }
          break;
      }
    }
  }

  // Reads messages until the stream ends or fails. Each command (a Text message other
  // than a PONG, which only counts as received, as other messages do) is parsed here once
  // and handed to the loop. While the loop waits with no command running (so none waits
  // either), a command the immediate reply answers is answered from here, in its turn,
  // without the hand-over.
  asio::awaitable<void> reader() {
    for (;;) {
      beast::flat_buffer buffer;
      auto [ec, size] = co_await ws_.async_read(buffer, kNoThrow);
      (void)size;
      if (stopping_) co_return;
      if (ec) {
        co_await hand_reader_end(read_end_outcome(ec));
        co_return;
      }
      last_frame_ = Clock::now();
      if (!ws_.got_text()) continue;
      std::string text = beast::buffers_to_string(buffer.data());
      // The received bytes are not kept beside their copy while the command is read.
      buffer.clear();
      buffer.shrink_to_fit();
      WsCommand command = ws_command_with_request_id(std::move(text));
      if (is_pong(command.message)) continue;
      SessionEvent event;
      if (loop_waiting_ && !command_running_ && answers_at_once()) {
        AtOnce at_once = co_await answer_at_once(command);
        if (stopping_) co_return;
        if (at_once.failed) {
          co_await hand_reader_end(std::move(at_once.failed));
          co_return;
        }
        if (at_once.answered) continue;
        event.asked_at_once = true;
      }
      event.kind = SessionEvent::Kind::Command;
      event.command = std::move(command);
      auto [send_ec] = co_await events_->async_send(error_code{}, std::move(event), kNoThrow);
      if (send_ec || stopping_) co_return;
    }
  }

  // Hands the loop the reason the reader stops: the end of the stream, or the failure
  // of a reply of its own.
  asio::awaitable<void> hand_reader_end(WsSessionOutcome outcome) {
    SessionEvent event;
    event.kind = SessionEvent::Kind::ReaderEnded;
    event.reader_outcome = std::move(outcome);
    co_await events_->async_send(error_code{}, std::move(event), kNoThrow);
  }

  bool answers_at_once() const { return context_.immediate_reply && context_.runtime; }

  // What became of a command offered to the immediate reply: answered (its reply sent,
  // or the send's failure), or left for the dispatch; a reply that throws fails as a
  // command task does.
  struct AtOnce {
    bool answered = false;
    WsSessionOutcome failed;
  };

  // Asks the immediate reply for a command and sends the reply it gives. Called only
  // while no command runs, so none waits and the reply goes out in its turn.
  asio::awaitable<AtOnce> answer_at_once(const WsCommand& command) {
    AtOnce result;
    std::optional<std::string> reply;
    try {
      reply = context_.immediate_reply(*context_.runtime, command);
    } catch (...) {
      result.failed = std::string(kCommandFailed);
      co_return result;
    }
    if (!reply) co_return result;
    result.answered = true;
    result.failed = co_await send(reply_with_request_id(std::move(*reply), command.request_id));
    co_return result;
  }

  // One tick per period from the start of the connection. The tick due at the start is
  // taken at once and sends nothing. A tick that comes while the loop is busy waits for
  // it; late ticks then follow one another until caught up.
  asio::awaitable<void> ticker() {
    Clock::time_point due = started_;
    for (;;) {
      due += context_.timings.ping_period;
      tick_timer_.expires_at(due);
      auto [ec] = co_await tick_timer_.async_wait(kNoThrow);
      if (ec || stopping_) co_return;
      SessionEvent event;
      event.kind = SessionEvent::Kind::Tick;
      auto [send_ec] = co_await events_->async_send(error_code{}, std::move(event), kNoThrow);
      if (send_ec || stopping_) co_return;
    }
  }

  // Bounds the session's sends, what Beast writes inside its read (the Pong, the
  // answering Close) and the closing handshake: a send, or a single write, that has
  // lasted longer than the write time-out, or a closing handshake that has lasted as long
  // since the server's Close, closes the socket, which ends the read and the write.
  asio::awaitable<void> watchdog() {
    for (;;) {
      // Re-armed by arm_watchdog (the wait then ends early) or expired: look again.
      co_await watchdog_timer_.async_wait(kNoThrow);
      if (stopping_) co_return;
      const Clock::time_point now = Clock::now();
      Clock::time_point next = Clock::time_point::max();
      if (closing_since_) {
        const Clock::time_point deadline = *closing_since_ + context_.timings.write_timeout;
        if (now >= deadline) {
          close_socket();
          co_return;
        }
        next = deadline;
      }
      // A send of the session (the whole message, over however many writes it takes),
      // and any single write, those Beast makes inside its read included.
      for (const std::optional<Clock::time_point>& since : {sending_since_, socket().write_pending_since()}) {
        if (!since) continue;
        const Clock::time_point deadline = *since + context_.timings.write_timeout;
        if (now >= deadline) {
          write_stuck_ = true;
          close_socket();
          co_return;
        }
        next = std::min(next, deadline);
      }
      watchdog_timer_.expires_at(next);
    }
  }

  void arm_watchdog(Clock::time_point deadline) {
    if (!stopping_ && deadline < watchdog_timer_.expiry()) watchdog_timer_.expires_at(deadline);
  }

  WsSessionOutcome read_end_outcome(const error_code& ec) {
    if (close_code_) return close_outcome(*close_code_);
    if (ec == websocket::error::closed) return close_outcome(static_cast<std::uint16_t>(ws_.reason().code));
    if (write_stuck_) return std::string(kWriteTimedOut);
    return fmt::format("Erreur lecture WebSocket : {}", ec.message());
  }

  // Once the server's Close has arrived, its code decides, whatever the transport does
  // afterwards (a TLS layer cut without its shutdown, a closing handshake that never ends).
  static WsSessionOutcome close_outcome(std::uint16_t code) {
    if (code == kCloseKeyRefused) return std::string("Serveur : clé API refusée (4401) ; vérifiez DRIVER_API_KEY");
    if (code == kCloseDriverAlreadyConnected) {
      return std::string("Serveur : un driver est déjà connecté pour cette organisation (4409)");
    }
    return std::nullopt;
  }

  // Writes one Text message, the whole of it bounded by the write time-out (the watchdog
  // keeps that deadline); the error text on failure.
  asio::awaitable<WsSessionOutcome> send(std::string text) {
    // One send at a time: the loop's (a PING) may come while the reader sends a reply.
    while (sending_since_) {
      send_turn_waiting_ = true;
      send_turn_.expires_at(Clock::time_point::max());
      co_await send_turn_.async_wait(kNoThrow);
    }
    sending_since_ = Clock::now();
    arm_watchdog(*sending_since_ + context_.timings.write_timeout);
    ws_.text(true);
    auto [ec, size] = co_await ws_.async_write(asio::buffer(text), kNoThrow);
    (void)size;
    sending_since_.reset();
    if (send_turn_waiting_) {
      send_turn_waiting_ = false;
      send_turn_.cancel();
    }
    if (write_stuck_) co_return std::string(kWriteTimedOut);
    if (ec) co_return fmt::format("Erreur écriture WebSocket : {}", ec.message());
    co_return std::nullopt;
  }

  void start_next_command() {
    std::optional<WsCommand> command;
    queue_.try_receive([&](error_code ec, WsCommand queued) {
      if (!ec) command.emplace(std::move(queued));
    });
    if (!command) return;
    std::weak_ptr<EventChannel> target = events_;
    asio::any_io_executor strand = strand_;
    command_running_ = true;
    asio::co_spawn(context_.worker_executor,
                   ws_request_task(context_.runtime, std::move(*command), context_.dispatch),
                   [target, strand](std::exception_ptr error, std::optional<std::string> reply) {
                     if (error && target.expired()) {
                       log_error(log_target::ws_client, "[wss] Commande terminée en erreur après la fin de la connexion : {}",
                                 exception_message(error));
                     }
                     // Dispatched to the strand, not spawned there: a new task is posted
                     // as fresh work, which wakes the other runtime thread to take it.
                     // This way the thread that ran the command hands its end over itself.
                     asio::dispatch(strand, [target, strand, failed = error != nullptr,
                                             reply = std::move(reply)]() mutable {
                       hand_command_end(target, strand, failed, std::move(reply));
                     });
                   });
  }

  // Ends the connection: stops the ticker and the reader, drops the queue and closes
  // the socket (no Close message is sent).
  WsSessionOutcome finish(WsSessionOutcome outcome) {
    if (close_code_) outcome = close_outcome(*close_code_);
    stopping_ = true;
    tick_timer_.cancel();
    watchdog_timer_.cancel();
    send_turn_.cancel();
    events_->cancel();
    events_->close();
    queue_.cancel();
    queue_.close();
    close_socket();
    return outcome;
  }

  WatchedSocket& socket() { return ws_.next_layer().next_layer(); }

  void close_socket() {
    error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  WsStream& ws_;
  WsSessionContext context_;
  asio::any_io_executor strand_;
  std::shared_ptr<EventChannel> events_;
  CommandQueue queue_;
  asio::steady_timer tick_timer_;
  asio::steady_timer watchdog_timer_;
  // Wakes a send waiting for the one under way.
  asio::steady_timer send_turn_;
  Clock::time_point started_;
  Clock::time_point last_frame_;
  bool command_running_ = false;
  // The loop waits for its next event (and so does not send).
  bool loop_waiting_ = false;
  // A send waits for send_turn_ (the one under way wakes it).
  bool send_turn_waiting_ = false;
  bool stopping_ = false;
  // The code of the server's Close, once it has arrived (0 when it carried none).
  std::optional<std::uint16_t> close_code_;
  std::optional<Clock::time_point> closing_since_;
  // When the send in progress started, if one is (another then waits its turn).
  std::optional<Clock::time_point> sending_since_;
  // The watchdog closed the socket under a write that did not complete in time.
  bool write_stuck_ = false;
};

}  // namespace

asio::awaitable<WsSessionOutcome> ws_session_loop(WsStream& ws, WsSessionContext context) {
  asio::any_io_executor strand = co_await asio::this_coro::executor;
  Session session(ws, std::move(context), strand);
  co_return co_await session.run();
}

}  // namespace eovanti
