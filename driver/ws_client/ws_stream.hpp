#pragma once
// The connected link: a WebSocket over TLS over a watched TCP socket. Only the link's
// own sources include this header (Beast and TLS are heavy to compile).
//
// The socket remembers since when a write has been in progress. Beast writes some
// frames inside its own read (the Pong that answers a Ping, the Close that answers a
// Close), outside any send of the session; the session bounds those through this.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "driver/ws_client/continuing_handler.hpp"

namespace eovanti {

class WatchedSocket {
 public:
  using Clock = std::chrono::steady_clock;
  using next_layer_type = boost::asio::ip::tcp::socket;
  using lowest_layer_type = next_layer_type::lowest_layer_type;
  using executor_type = next_layer_type::executor_type;

  explicit WatchedSocket(const executor_type& executor) : socket_(executor), watch_(std::make_shared<Watch>()) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  next_layer_type& next_layer() noexcept { return socket_; }
  lowest_layer_type& lowest_layer() noexcept { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const noexcept { return socket_.lowest_layer(); }

  // When the write in progress started; nullopt when no write is in progress.
  std::optional<Clock::time_point> write_pending_since() const { return watch_->pending_since; }
  // Called (on the stream's executor) each time a write starts.
  void on_write_start(std::function<void()> hook) { watch_->on_start = std::move(hook); }

  // A read or write that completes at once stays with the runtime thread that started it
  // (continuing_handler.hpp).
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) { socket_.async_read_some(b, continuing(std::move(handler))); },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        WriteOp<Buffers>{socket_, watch_, buffers}, token, socket_);
  }

 private:
  struct Watch {
    std::optional<Clock::time_point> pending_since;
    std::function<void()> on_start;
  };

  template <class Buffers>
  struct WriteOp {
    next_layer_type& socket;
    // Shared, so that a write still completing after the stream is gone touches nothing freed.
    std::shared_ptr<Watch> watch;
    Buffers buffers;
    bool started = false;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t written = 0) {
      if (!started) {
        started = true;
        watch->pending_since = Clock::now();
        if (watch->on_start) watch->on_start();
        socket.async_write_some(buffers, continuing(std::move(self)));
        return;
      }
      watch->pending_since.reset();
      self.complete(ec, written);
    }
  };

  next_layer_type socket_;
  std::shared_ptr<Watch> watch_;
};

// The end of a link over a watched socket is the end of its TCP socket.
template <class Handler>
void async_teardown(boost::beast::role_type role, WatchedSocket& socket, Handler&& handler) {
  boost::beast::websocket::async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}
inline void teardown(boost::beast::role_type role, WatchedSocket& socket, boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, socket.next_layer(), ec);
}

using WsStream = boost::beast::websocket::stream<boost::asio::ssl::stream<WatchedSocket>>;

}  // namespace eovanti
