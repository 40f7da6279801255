/*
 * Runs a TLS WebSocket server on one io_context thread. accept_loop spawns serve for each TCP
 * connection. serve does the TLS handshake, reads and checks the HTTP upgrade, accepts it, builds
 * a Core and puts a StandinConnection in the unclaimed queue, then runs read_messages and
 * write_messages over the same stream. Owner threads act through StandinConnection methods, which
 * post Outgoing items to the io thread and cancel the wake timer so the writer sends them in
 * order. What the driver sends comes back through Core's mutex-guarded texts and counters and
 * through the listener's events. Connections hold the server State only weakly, so they never keep
 * it alive.
 */
#include "tools/saas_standin/standin_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

namespace eovanti::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

// Completion results come back as a tuple whose first element is the error_code, instead of as an
// exception. That is why every co_await in this file checks ec itself.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

using ServerStream = websocket::stream<ssl::stream<tcp::socket>>;

// Lowercases ASCII only; other bytes pass unchanged. Header names are stored through this
// function, so header() can compare them exactly: "Authorization" and "AUTHORIZATION" both become
// "authorization".
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

// Parsing runs without exceptions, so invalid JSON comes back discarded. {"type":"PING"} is a
// ping. The bare string "PING" is not an object, and {"type":1} has no string type, so neither is
// a ping.
bool is_ping_text(const std::string& text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return false;
  auto it = value.find("type");
  return it != value.end() && it->is_string() && it->get<std::string>() == "PING";
}

// Accepts only ASCII digits, so "0042" passes while "", "+1", "-1" and "12a" do not.
bool is_decimal(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One step for the writer, used only on the io thread. Depending on kind, data is the message
// text, the ping payload or the close reason. code is the close code, and hold is used only by
// CloseThenHold.
struct Outgoing {
  enum class Kind { Text, Binary, Ping, Close, CloseThenCut, CloseThenHold, Drop };
  Kind kind = Kind::Text;
  std::string data;
  std::uint16_t code = 0;
  std::chrono::milliseconds hold{0};
};

// A server's Close frame (unmasked) with a code and no reason.
std::string close_frame(std::uint16_t code) {
  // The code goes into the two payload bytes high byte first. For example, 4401 is 0x1131, so the
  // payload bytes are 0x11 and 0x31.
  return std::string{'\x88', '\x02', static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// The length of the first whole frame a client sent (masked, payload below 126 bytes,
// as a Close is), or 0 while it is incomplete.
std::size_t client_frame_length(const std::string& bytes) {
  if (bytes.size() < 2) return 0;
  // The low seven bits of the second byte are the payload length, and the 4 counts the mask key. A
  // client Close carrying only a code has a 2-byte payload, so its frame is 2 + 4 + 2 = 8 bytes.
  const std::size_t length = 2 + 4 + (static_cast<unsigned char>(bytes[1]) & 0x7F);
  return bytes.size() >= length ? length : 0;
}

// Reads and drops what arrives on the TCP connection until the peer closes it or the
// deadline passes.
asio::awaitable<void> drain_until_closed(tcp::socket& socket, std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(socket.get_executor(), deadline);
  std::array<char, 4096> sink;
  for (;;) {
    // The || group finishes when either operation finishes and cancels the other. Index 1 means
    // the deadline passed first.
    auto result = co_await (socket.async_read_some(asio::buffer(sink), kNoThrow) || timer.async_wait(kNoThrow));
    if (result.index() == 1) co_return;
    auto [ec, n] = std::get<0>(result);
    (void)n;
    // A read error, including the peer's end of the stream, ends the drain. The received bytes are
    // never looked at.
    if (ec) co_return;
  }
}

}  // namespace

// The name is lowercased to match the stored names. When a header appears more than once, the
// first value is returned; header_count tells how many there are.
std::optional<std::string> UpgradeRequest::header(std::string_view name) const {
  std::string key = lower(name);
  for (const auto& [n, v] : headers) {
    if (n == key) return v;
  }
  return std::nullopt;
}

std::size_t UpgradeRequest::header_count(std::string_view name) const {
  std::string key = lower(name);
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == key; }));
}

// io, acceptor, tls and port are used by the io thread once the constructor has started it. mutex
// guards unclaimed, the two counters and listener, which other threads read too.
struct StandinServer::State {
  explicit State(StandinOptions opts) : options(std::move(opts)) {}

  // The listener is copied under the lock and called outside it. A listener can therefore call
  // set_listener, upgrades() or tcp_accepts() without locking the same mutex twice.
  void emit(const StandinEvent& event) {
    std::function<void(const StandinEvent&)> target;
    {
      std::lock_guard lock(mutex);
      target = listener;
    }
    if (target) target(event);
  }

  StandinOptions options;
  ssl::context tls{ssl::context::tls_server};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable changed;
  // Connections already accepted but not yet taken by next_connection, oldest first.
  std::deque<std::shared_ptr<StandinConnection>> unclaimed;
  std::size_t tcp_accepts = 0;
  // Counts successful WebSocket accepts and also gives each connection its id. tcp_accepts is
  // counted earlier, so it can be larger, for example after failed handshakes or refused upgrades.
  std::size_t upgrades = 0;
  std::function<void(const StandinEvent&)> listener;
  // Handed to the connections, which must not keep the server alive.
  std::weak_ptr<State> self;
};

// Holds one connection's state. Its first group of fields belongs to the io thread and needs no
// lock; the second group is guarded by mutex and signalled through changed.
struct StandinConnection::Core : std::enable_shared_from_this<StandinConnection::Core> {
  std::weak_ptr<StandinServer::State> server;
  std::size_t id = 0;
  UpgradeRequest request;

  // Server thread only, set while the connection runs.
  ServerStream* ws = nullptr;
  // Points into serve's coroutine frame while it runs. The writer waits on this timer with no
  // expiry, and cancelling it wakes the writer.
  asio::steady_timer* wake = nullptr;
  std::deque<Outgoing> outgoing;
  // Once set, the writer stops and queued items are dropped. The reader sets it on a stream error,
  // and the writer sets it after a drop, a close below Beast or a failed step.
  bool ended = false;
  // The code of the Close the stand-in sent, if it started the closing handshake.
  std::optional<std::uint16_t> sent_close;
  bool dropped = false;
  // The stand-in stopped reading through Beast to write and read below it.
  bool beast_stopped = false;
  // Set when the reader has returned after the socket was cancelled. close_below_beast waits for
  // it before writing below Beast.
  bool reader_done = false;

  // Shared with the owner's threads.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> texts;
  // pings counts JSON PING messages from the driver, and pongs counts WebSocket Pong frames. Both
  // only grow, which lets wait_for_pings and wait_for_pongs compare against a total.
  std::size_t pings = 0;
  std::size_t pongs = 0;
  bool closed = false;

  // Runs on the caller's thread but touches outgoing only inside the posted function, on the io
  // thread. When the server is gone, or the connection has ended or not started, the item is
  // silently dropped. shared_from_this keeps the Core alive until the posted function runs.
  void queue(Outgoing item) {
    std::shared_ptr<StandinServer::State> state = server.lock();
    if (!state) return;
    asio::post(state->io, [self = shared_from_this(), item = std::move(item)]() mutable {
      if (!self->ws || self->ended) return;
      self->outgoing.push_back(std::move(item));
      self->wake->cancel();
    });
  }
};

std::size_t StandinConnection::id() const { return core_->id; }
const UpgradeRequest& StandinConnection::request() const { return core_->request; }

// All sending methods return as soon as the item is queued. Their outcome shows up only later, as
// a Closed event or as counts.
void StandinConnection::send_text(std::string text) {
  core_->queue(Outgoing{Outgoing::Kind::Text, std::move(text), 0});
}
void StandinConnection::send_binary(std::string data) {
  core_->queue(Outgoing{Outgoing::Kind::Binary, std::move(data), 0});
}
void StandinConnection::send_ping(std::string payload) {
  core_->queue(Outgoing{Outgoing::Kind::Ping, std::move(payload), 0});
}
void StandinConnection::close(std::uint16_t code, std::string reason) {
  core_->queue(Outgoing{Outgoing::Kind::Close, std::move(reason), code});
}
void StandinConnection::close_then_cut(std::uint16_t code) {
  core_->queue(Outgoing{Outgoing::Kind::CloseThenCut, {}, code});
}
void StandinConnection::close_then_hold(std::uint16_t code, std::chrono::milliseconds hold) {
  core_->queue(Outgoing{Outgoing::Kind::CloseThenHold, {}, code, hold});
}
void StandinConnection::drop() { core_->queue(Outgoing{Outgoing::Kind::Drop, {}, 0}); }

// Takes the oldest text message, other than PINGs, that has not been taken yet; each message is
// returned once. Returns nothing if none arrives within the timeout.
std::optional<std::string> StandinConnection::next_text(std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->mutex);
  if (!core_->changed.wait_for(lock, timeout, [&] { return !core_->texts.empty(); })) return std::nullopt;
  std::string text = std::move(core_->texts.front());
  core_->texts.pop_front();
  return text;
}

std::size_t StandinConnection::ping_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->pings;
}

// The count is a total since the connection started, so wait_for_pings(2) is true as soon as the
// second PING has been read, even if it came before this call.
bool StandinConnection::wait_for_pings(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->mutex);
  return core_->changed.wait_for(lock, timeout, [&] { return core_->pings >= count; });
}

bool StandinConnection::wait_for_pongs(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->mutex);
  return core_->changed.wait_for(lock, timeout, [&] { return core_->pongs >= count; });
}

bool StandinConnection::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(core_->mutex);
  return core_->changed.wait_for(lock, timeout, [&] { return core_->closed; });
}

bool StandinConnection::closed() const {
  std::lock_guard lock(core_->mutex);
  return core_->closed;
}

namespace {

using Core = StandinConnection::Core;
using State = StandinServer::State;

// Each message gets a fresh buffer. Binary messages are read and ignored. This runs on the io
// thread, so it can push to outgoing directly instead of going through queue().
asio::awaitable<void> read_messages(State* state, std::shared_ptr<Core> core, ServerStream& ws,
                                    asio::steady_timer& wake) {
  for (;;) {
    beast::flat_buffer buffer;
    auto [ec, size] = co_await ws.async_read(buffer, kNoThrow);
    (void)size;
    if (ec && core->beast_stopped) {
      // The writer goes on below Beast and reports the end itself.
      core->reader_done = true;
      co_return;
    }
    if (ec) {
      std::string how;
      if (core->dropped) {
        how = "dropped by the stand-in";
      } else if (core->sent_close) {
        how = "closed by the stand-in (" + std::to_string(*core->sent_close) + ")";
      } else if (ec == websocket::error::closed) {
        how = "closed by the driver (" + std::to_string(static_cast<unsigned>(ws.reason().code)) + ")";
      } else {
        how = ec.message();
      }
      // Setting ended and cancelling wake lets the writer return, which completes the && group in
      // serve.
      core->ended = true;
      wake.cancel();
      state->emit(StandinEvent{StandinEvent::Kind::Closed, core->id, how});
      co_return;
    }
    if (!ws.got_text()) continue;
    std::string text = beast::buffers_to_string(buffer.data());
    if (is_ping_text(text)) {
      {
        std::lock_guard lock(core->mutex);
        ++core->pings;
      }
      core->changed.notify_all();
      state->emit(StandinEvent{StandinEvent::Kind::Ping, core->id, text});
      if (state->options.answer_ping) {
        // The answer goes to the back of the queue, so items queued before it go out first.
        core->outgoing.push_back(Outgoing{Outgoing::Kind::Text, std::string(kPongText), 0});
        wake.cancel();
      }
      continue;
    }
    {
      std::lock_guard lock(core->mutex);
      core->texts.push_back(text);
    }
    core->changed.notify_all();
    state->emit(StandinEvent{StandinEvent::Kind::Text, core->id, std::move(text)});
  }
}

// The closes that skip the TLS closing handshake. Beast's pending read is cancelled at
// the socket first, so that Beast neither answers the driver's Close nor shuts TLS down;
// the Close then goes out, and is read back, directly over TLS.
asio::awaitable<void> close_below_beast(State* state, std::shared_ptr<Core> core, ServerStream& ws,
                                        const Outgoing& item) {
  // beast_stopped is set before the cancel, so the reader's resulting error takes its early return
  // and emits no event of its own.
  core->sent_close = item.code;
  core->beast_stopped = true;
  tcp::socket& socket = beast::get_lowest_layer(ws);
  error_code ignored;
  socket.cancel(ignored);
  asio::steady_timer pause(socket.get_executor());
  // Polls every millisecond until the reader has returned, so Beast no longer reads the stream
  // when raw writes begin. Without a reader there is nothing to wait for.
  while (state->options.read_messages && !core->reader_done) {
    pause.expires_after(std::chrono::milliseconds(1));
    co_await pause.async_wait(kNoThrow);
  }
  const std::string frame = close_frame(item.code);
  // Writing to next_layer sends the frame straight over TLS, outside Beast's framing and close
  // handling.
  auto [write_ec, written] = co_await asio::async_write(ws.next_layer(), asio::buffer(frame), kNoThrow);
  (void)written;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string how;
  if (write_ec) {
    how = write_ec.message();
  } else if (item.kind == Outgoing::Kind::CloseThenCut) {
    // The driver's answering Close, then the end of TCP without close_notify.
    std::string received;
    std::array<char, 512> chunk;
    // Reads until one whole client frame has arrived, for example the 8 bytes of a Close carrying
    // a code. The loop also stops on any read error.
    while (client_frame_length(received) == 0) {
      auto [ec, n] = co_await ws.next_layer().async_read_some(asio::buffer(chunk), kNoThrow);
      if (ec) break;
      received.append(chunk.data(), n);
    }
    // Only the TCP send side is shut. The TLS stream's own shutdown is never called, so no
    // close_notify goes out before the FIN.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_await drain_until_closed(socket, limit);
    how = "cut by the stand-in after its close (" + std::to_string(item.code) + ")";
  } else {
    // Keeps the connection open for hold milliseconds while discarding input. The hold ends early
    // if the driver closes TCP.
    co_await drain_until_closed(socket, std::chrono::steady_clock::now() + item.hold);
    how = "held by the stand-in after its close (" + std::to_string(item.code) + ")";
  }
  // The socket is closed before the event is emitted, so a listener reacting to Closed sees a
  // connection that has already ended.
  socket.close(ignored);
  state->emit(StandinEvent{StandinEvent::Kind::Closed, core->id, how});
}

asio::awaitable<void> write_messages(State* state, std::shared_ptr<Core> core, ServerStream& ws,
                                     asio::steady_timer& wake) {
  for (;;) {
    // Items go out strictly one after another, in the order they were queued. Each one is awaited
    // before the next is taken.
    while (!core->outgoing.empty() && !core->ended) {
      Outgoing item = std::move(core->outgoing.front());
      core->outgoing.pop_front();
      error_code ec;
      switch (item.kind) {
        case Outgoing::Kind::Text:
        case Outgoing::Kind::Binary: {
          // Sets whether the next message is sent as text or binary.
          ws.text(item.kind == Outgoing::Kind::Text);
          auto [write_ec, size] = co_await ws.async_write(asio::buffer(item.data), kNoThrow);
          (void)size;
          ec = write_ec;
          break;
        }
        case Outgoing::Kind::Ping: {
          // ping_data holds at most 125 bytes, so a longer payload is cut to fit.
          auto [ping_ec] = co_await ws.async_ping(websocket::ping_data(item.data.substr(0, 125)), kNoThrow);
          ec = ping_ec;
          break;
        }
        case Outgoing::Kind::Close: {
          core->sent_close = item.code;
          websocket::close_reason reason(static_cast<websocket::close_code>(item.code));
          // The reason is cut to 123 bytes so that, with the 2-byte code, it fits a 125-byte
          // control payload.
          reason.reason = item.data.substr(0, 123);
          auto [close_ec] = co_await ws.async_close(reason, kNoThrow);
          ec = close_ec;
          // When there is no reader, nothing else would end the connection, so the writer ends it
          // after its Close.
          if (!state->options.read_messages) core->ended = true;
          break;
        }
        case Outgoing::Kind::CloseThenCut:
        case Outgoing::Kind::CloseThenHold: {
          co_await close_below_beast(state, core, ws, item);
          core->ended = true;
          break;
        }
        case Outgoing::Kind::Drop: {
          core->dropped = true;
          error_code ignored;
          beast::get_lowest_layer(ws).close(ignored);
          core->ended = true;
          break;
        }
      }
      if (ec) core->ended = true;
    }
    if (core->ended) co_return;
    // Setting a new expiry cancels no pending wait here, because none is pending. With no expiry,
    // only cancel() from queue() or the reader wakes the writer.
    wake.expires_at(asio::steady_timer::time_point::max());
    co_await wake.async_wait(kNoThrow);
  }
}

asio::awaitable<void> serve(State* state, tcp::socket socket) {
  ServerStream ws(std::move(socket), state->tls);
  auto [tls_ec] = co_await ws.next_layer().async_handshake(ssl::stream_base::server, kNoThrow);
  // A failed TLS handshake ends the connection with no event and without counting an upgrade.
  if (tls_ec) co_return;

  UpgradeRequest recorded;
  // The SNI name is read after the handshake, which is when the server has received it.
  if (const char* name = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name)) {
    recorded.server_name = name;
  }
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // The request is read over TLS with its own buffer and then handed to async_accept, so Beast
  // does not read it a second time.
  auto [read_ec, size] = co_await http::async_read(ws.next_layer(), buffer, request, kNoThrow);
  (void)size;
  if (read_ec) co_return;
  recorded.method = std::string(request.method_string());
  recorded.target = std::string(request.target());
  for (const auto& field : request) {
    recorded.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
  }

  std::optional<std::string> profile = recorded.header("x-mcf-profile-id");
  // The upgrade is refused unless it is a WebSocket upgrade with a decimal x-mcf-profile-id. For
  // example, "12a" or a missing header gets a 400 response.
  if (!websocket::is_upgrade(request) || !profile || !is_decimal(*profile)) {
    http::response<http::string_body> refusal(http::status::bad_request, request.version());
    refusal.set(http::field::content_type, "text/plain");
    refusal.body() = "upgrade refused: x-mcf-profile-id missing or invalid\n";
    refusal.prepare_payload();
    // The refusal is written and the coroutine returns. Returning destroys the stream, which ends
    // the connection.
    co_await http::async_write(ws.next_layer(), refusal, kNoThrow);
    co_return;
  }

  auto [accept_ec] = co_await ws.async_accept(request, kNoThrow);
  if (accept_ec) co_return;

  auto core = std::make_shared<Core>();
  core->request = std::move(recorded);
  // ws and wake live in this frame, which waits for the reader and writer, so the pointers stored
  // in core stay valid while those run.
  asio::steady_timer wake(state->io);
  core->ws = &ws;
  core->wake = &wake;
  // A raw Core pointer is enough because serve holds core until it returns. Only Pong frames are
  // counted.
  ws.control_callback([core = core.get()](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::pong) return;
    {
      std::lock_guard lock(core->mutex);
      ++core->pongs;
    }
    core->changed.notify_all();
  });
  {
    std::lock_guard lock(state->mutex);
    // Ids start at 1 and follow the order of successful upgrades.
    core->id = ++state->upgrades;
  }
  // core->server is set before the connection is made visible below, so queue() from an owner who
  // got it through next_connection finds the server.
  core->server = state->self;

  if (state->options.expected_api_key) {
    std::optional<std::string> authorization = core->request.header("authorization");
    if (!authorization || *authorization != "Bearer " + *state->options.expected_api_key) {
      // Queued before the owner can see the connection, so this Close goes out ahead of anything
      // the owner sends.
      core->outgoing.push_back(Outgoing{Outgoing::Kind::Close, "API key refused", 4401});
    }
  }
  {
    std::lock_guard lock(state->mutex);
    state->unclaimed.push_back(std::make_shared<StandinConnection>(core));
  }
  state->changed.notify_all();
  state->emit(StandinEvent{StandinEvent::Kind::Connected, core->id, core->request.target});

  // With reading on, both the reader and the writer must finish. With reading off, incoming frames
  // are not read, so texts, pings and pongs stay unchanged.
  if (state->options.read_messages) {
    co_await (read_messages(state, core, ws, wake) && write_messages(state, core, ws, wake));
  } else {
    co_await write_messages(state, core, ws, wake);
  }
  // Clearing ws makes later queue() posts drop their items instead of touching the destroyed
  // stream.
  core->ws = nullptr;
  core->wake = nullptr;
  {
    std::lock_guard lock(core->mutex);
    core->closed = true;
  }
  core->changed.notify_all();
}

asio::awaitable<void> accept_loop(State* state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(kNoThrow);
    if (ec) {
      // A cancelled accept or a closed acceptor stops the loop. Any other error is skipped and the
      // next accept is tried.
      if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
      continue;
    }
    {
      std::lock_guard lock(state->mutex);
      ++state->tcp_accepts;
    }
    state->changed.notify_all();
    // Each connection runs as its own detached coroutine. All of them run on the single io thread,
    // which is why Core's io-thread fields need no lock.
    asio::co_spawn(state->io, serve(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

// self is set first so every Core can get a weak pointer to the State. Errors with the
// certificate, the key, the address or the listen throw before any thread starts. A non-loopback
// address is refused.
StandinServer::StandinServer(StandinOptions options) : state_(std::make_shared<State>(std::move(options))) {
  state_->self = state_;
  error_code ec;
  state_->tls.use_certificate_chain_file(state_->options.certificate_file, ec);
  if (ec) throw std::runtime_error("certificate " + state_->options.certificate_file + ": " + ec.message());
  state_->tls.use_private_key_file(state_->options.private_key_file, ssl::context::pem, ec);
  if (ec) throw std::runtime_error("private key " + state_->options.private_key_file + ": " + ec.message());

  asio::ip::address address = asio::ip::make_address(state_->options.address, ec);
  if (ec) throw std::runtime_error("address " + state_->options.address + ": " + ec.message());
  if (!address.is_loopback()) throw std::runtime_error("address " + state_->options.address + ": not a loopback address");
  tcp::endpoint endpoint(address, state_->options.port);
  state_->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) state_->acceptor.bind(endpoint, ec);
  if (!ec) state_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("listen " + state_->options.address + ": " + ec.message());

  // With port 0 the system picks a free port; reading it back here is what port() returns.
  state_->port = state_->acceptor.local_endpoint(ec).port();
  asio::co_spawn(state_->io, accept_loop(state_.get()), asio::detached);
  // The thread starts only after accept_loop is spawned, so io.run() has work and does not return
  // at once.
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

StandinServer::~StandinServer() {
  // Stopping the io_context abandons any coroutines that are still suspended. Once the State is
  // destroyed with the server, connections' weak pointers expire and queue() drops items.
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
  state_->self.reset();
}

std::uint16_t StandinServer::port() const { return state_->port; }

std::shared_ptr<StandinConnection> StandinServer::next_connection(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // Returns nullptr on timeout. Otherwise it removes the oldest unclaimed connection, so each
  // connection is handed out once.
  if (!state_->changed.wait_for(lock, timeout, [&] { return !state_->unclaimed.empty(); })) return nullptr;
  std::shared_ptr<StandinConnection> connection = state_->unclaimed.front();
  state_->unclaimed.pop_front();
  return connection;
}

std::size_t StandinServer::tcp_accepts() const {
  std::lock_guard lock(state_->mutex);
  return state_->tcp_accepts;
}

std::size_t StandinServer::upgrades() const {
  std::lock_guard lock(state_->mutex);
  return state_->upgrades;
}

// The listener is called on the io thread, never while the server's mutex is held.
void StandinServer::set_listener(std::function<void(const StandinEvent&)> listener) {
  std::lock_guard lock(state_->mutex);
  state_->listener = std::move(listener);
}

}  // namespace eovanti::standin
