// The HTTP side of the local API (the one translation unit that includes Beast).

#include "driver/server/http_endpoint.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <sys/socket.h>

#include <array>
#include <charconv>
#include <atomic>
#include <limits>
#include <mutex>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <ostream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include "driver/common/os_error.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/logging/log.hpp"
#include "driver/server/listen_socket.hpp"

namespace eovanti {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// Ends the coroutine when the task was cancelled while it waited.
awaitable<void> stop_if_cancelled(const boost::system::error_code& ec) {
  const auto state = co_await asio::this_coro::cancellation_state;
  if (ec == asio::error::operation_aborted && state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(ec);
  }
}

HttpRequest to_http_request(const http::request<http::string_body>& req) {
  HttpRequest out;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  out.headers.reserve(std::distance(req.begin(), req.end()));
  for (const auto& field : req) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  out.body = req.body();
  return out;
}

// The answer as it goes on the wire, into `out` (cleared first): the status line, the
// route's headers in their order, Content-Length (the length of the body a GET would
// carry, for HEAD too), the Connection header the keep-alive choice needs, then the body
// unless the answer is to HEAD.
void serialize_response(std::string& out, const HttpResponse& in, unsigned version, bool keep_alive) {
  out.clear();
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  char code[8];
  out.append(code, std::to_chars(code, code + sizeof code, in.status).ptr);
  out += ' ';
  const auto reason = http::obsolete_reason(http::int_to_status(in.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : in.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // Informational, 204 and 304 answers carry no body and no length.
  const bool bodiless = in.status < 200 || in.status == 204 || in.status == 304;
  if (!bodiless) {
    out += "Content-Length: ";
    char length[24];
    out.append(length, std::to_chars(length, length + sizeof length, in.body.size()).ptr);
    out += "\r\n";
  }
  if (version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  if (!in.omit_body && !bodiless) out += in.body;
}

// Reads one whole request into the parser, reading from the socket only when the buffer
// holds no more of it; what follows the request stays in the buffer for the next one.
// The errors are those of Beast's read: end_of_stream when the peer closed between
// requests, partial_message when it closed inside one, the parser's own for bad input.
awaitable<boost::system::error_code> read_request(tcp::socket& socket, beast::flat_buffer& buffer,
                                                  http::request_parser<http::string_body>& parser) {
  boost::system::error_code ec;
  while (!parser.is_done()) {
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (!ec) continue;
      if (ec != http::error::need_more) co_return ec;
      ec = {};
    }
    const std::size_t size = beast::read_size(buffer, 65536);
    if (size == 0) co_return make_error_code(http::error::buffer_overflow);
    auto [read_ec, n] = co_await socket.async_read_some(buffer.prepare(size), tuple_awaitable);
    buffer.commit(n);
    if (read_ec == asio::error::eof) {
      if (!parser.got_some()) co_return make_error_code(http::error::end_of_stream);
      parser.put_eof(ec);
      co_return ec;
    }
    if (read_ec) co_return read_ec;
  }
  co_return ec;
}

bool is_bad_request(const boost::system::error_code& ec) {
  static const auto& http_category = http::make_error_code(http::error::bad_target).category();
  return ec.category() == http_category && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Closes a connection whose current phase (waiting for or reading a request, writing an
// answer) outlasts its deadline. The connection moves the deadline with a clock read and an
// atomic store per phase; one timer per connection wakes about once per deadline to
// compare, instead of a timer armed and cancelled around every read and write. The timer
// may fire on another thread than the connection's: it only shuts the socket down, under
// a lock that the connection takes before closing it.
class ConnectionWatch : public std::enable_shared_from_this<ConnectionWatch> {
 public:
  using clock = std::chrono::steady_clock;

  ConnectionWatch(const asio::any_io_executor& executor, int fd) : timer_(executor), fd_(fd) {}

  // The current phase must end within `limit` from now.
  void deadline_in(std::chrono::milliseconds limit) {
    deadline_.store((clock::now() + limit).time_since_epoch().count(), std::memory_order_relaxed);
  }
  // The current phase has no deadline (the router is answering).
  void no_deadline() { deadline_.store(kNever, std::memory_order_relaxed); }

  // Arms the timer for the first deadline, set before.
  void start() {
    std::lock_guard lock(mutex_);
    arm_locked();
  }
  // Before the socket closes: the timer never touches it afterwards.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    timer_.cancel();
  }

 private:
  static constexpr clock::rep kNever = std::numeric_limits<clock::rep>::max();

  void arm_locked() {
    const auto deadline = deadline_.load(std::memory_order_relaxed);
    // Without a deadline, look again after a while: a phase with one may start meanwhile.
    timer_.expires_at(deadline == kNever ? clock::now() + std::chrono::seconds(1)
                                         : clock::time_point(clock::duration(deadline)));
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) { self->on_timer(ec); });
  }

  void on_timer(const boost::system::error_code& ec) {
    std::lock_guard lock(mutex_);
    if (stopped_ || ec == asio::error::operation_aborted) return;
    if (deadline_.load(std::memory_order_relaxed) <= clock::now().time_since_epoch().count()) {
      // The pending read or write ends with an error and the connection closes itself.
      ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    arm_locked();
  }

  std::mutex mutex_;  // guards the timer, stopped_ and the use of fd_
  asio::steady_timer timer_;
  const int fd_;
  bool stopped_ = false;
  std::atomic<clock::rep> deadline_{kNever};
};

awaitable<void> write_bad_request(tcp::socket& socket, ConnectionWatch& watch, const boost::system::error_code& ec) {
  HttpResponse res;
  res.status = 400;
  res.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  res.body = "requête HTTP invalide : " + ec.message();
  std::string wire;
  serialize_response(wire, res, 11, false);
  co_await asio::async_write(socket, asio::buffer(wire), tuple_awaitable);
  // Lingering close: stop sending, then drop what the peer still sends for a short
  // while, so that closing with unread input does not reset the connection before the
  // peer has read the answer.
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  watch.deadline_in(std::chrono::seconds(1));
  std::array<char, 4096> sink;
  for (std::size_t drained = 0; drained < 256 * 1024;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), tuple_awaitable);
    if (ec) break;
    drained += n;
  }
}

// One connection: requests one after the other (keep-alive) until the peer closes, a
// request is malformed, or a request or an answer takes longer than the idle time-out.
// A coroutine waits for one operation at a time, so the connection needs no strand.
awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                 std::chrono::milliseconds idle_timeout) {
  auto watch = std::make_shared<ConnectionWatch>(socket.get_executor(), socket.native_handle());
  watch->deadline_in(idle_timeout);
  watch->start();
  // However the coroutine ends (a handler may throw), the watch stops before the socket
  // (a parameter, destroyed after this) closes: its timer never shuts a reused descriptor.
  const std::unique_ptr<ConnectionWatch, void (*)(ConnectionWatch*)> stop_on_exit(
      watch.get(), [](ConnectionWatch* w) { w->stop(); });
  beast::flat_buffer buffer;
  std::string wire;  // each answer's bytes, the space kept from one to the next
  for (;;) {
    // Header and body limits: Beast's defaults (8 KiB of header, 1 MiB of body).
    http::request_parser<http::string_body> parser;
    watch->deadline_in(idle_timeout);
    const auto read_ec = co_await read_request(socket, buffer, parser);
    if (read_ec) {
      if (is_bad_request(read_ec)) {
        watch->deadline_in(idle_timeout);
        co_await write_bad_request(socket, *watch, read_ec);
      }
      break;
    }
    watch->no_deadline();
    const auto& req = parser.get();
    const bool keep_alive = req.keep_alive();
    const unsigned version = req.version() == 10 ? 10 : 11;
    const HttpRequest request = to_http_request(req);
    const HttpResponse answer = co_await router->handle(request);
    serialize_response(wire, answer, version, keep_alive);
    watch->deadline_in(idle_timeout);
    auto [write_ec, write_n] = co_await asio::async_write(socket, asio::buffer(wire), tuple_awaitable);
    (void)write_n;
    if (write_ec || !keep_alive) break;
  }
  watch->stop();
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

bool is_connection_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

// Accepts without end; each connection is served on a coroutine of its own.
awaitable<void> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<const Router> router,
                            const HttpEndpointOptions& options) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(tuple_awaitable);
    if (ec) {
      co_await stop_if_cancelled(ec);
      if (is_connection_error(ec)) continue;
      log_error(log_target::server, "accept error: {}", error_text(ec));
      asio::steady_timer pause(executor, options.accept_error_pause);
      co_await pause.async_wait(use_awaitable);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, serve_connection(std::move(socket), router, options.idle_timeout),
                   [](std::exception_ptr e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       log_error(log_target::server, "connexion HTTP interrompue : {}", ex.what());
                     } catch (...) {
                       log_error(log_target::server, "connexion HTTP interrompue");
                     }
                   });
  }
}

// The addresses to try, in order, or the resolver's error text.
awaitable<std::expected<std::vector<ListenAddress>, std::string>> resolve_listen_addresses(
    const std::string& address_text) {
  if (auto numeric = parse_numeric_socket_address(address_text)) {
    co_return std::vector<ListenAddress>{*numeric};
  }
  const auto parts = split_host_port(address_text);
  if (!parts) co_return std::unexpected(std::string("invalid socket address"));
  tcp::resolver resolver(co_await asio::this_coro::executor);
  // No address-configured filter: a loopback-only machine still resolves ::1.
  auto [ec, results] = co_await resolver.async_resolve(parts->first, parts->second,
                                                       tcp::resolver::numeric_service, tuple_awaitable);
  if (ec) {
    co_await stop_if_cancelled(ec);
    co_return std::unexpected(error_text(ec));
  }
  std::vector<ListenAddress> out;
  for (const auto& entry : results) {
    const auto ep = entry.endpoint();
    ListenAddress a;
    std::memcpy(&a.storage, ep.data(), ep.size());
    a.length = static_cast<socklen_t>(ep.size());
    out.push_back(a);
  }
  co_return out;
}

// One attempt: resolve, bind, report, serve.
awaitable<Status> serve_attempt(const std::shared_ptr<McfRuntime>& runtime, std::optional<ReadySender> ready,
                                const RouteHandlers& handlers, const HttpEndpointOptions& options) {
  const DriverProfileConfig& config = runtime->config;
  const uint64_t profile = config.profile_number;
  const std::string address_text = fmt::format("{}:{}", config.driver_host, config.driver_port);
  const std::string base_text = fmt::format("http://{}:{}", config.driver_host, config.driver_port);
  auto router = build_router(runtime, handlers);

  const auto executor = co_await asio::this_coro::executor;
  std::optional<tcp::acceptor> acceptor;
  std::string failure;
  if (auto addresses = co_await resolve_listen_addresses(address_text); !addresses) {
    failure = std::move(addresses.error());
  } else if (addresses->empty()) {
    failure = "could not resolve to any address";
  } else {
    for (const auto& address : *addresses) {
      auto fd = open_listening_socket(address);
      if (!fd) {
        failure = std::move(fd.error());
        continue;
      }
      tcp::acceptor a(executor);
      boost::system::error_code ec;
      a.assign(address.family() == AF_INET6 ? tcp::v6() : tcp::v4(), *fd, ec);
      if (ec) {
        ::close(*fd);
        failure = error_text(ec);
        continue;
      }
      acceptor.emplace(std::move(a));
      break;
    }
  }

  if (!acceptor) {
    log_error(log_target::server, "[server:{}] Impossible de démarrer le serveur TCP {} : {}", profile, address_text,
              failure);
    if (ready) {
      (*ready)(EndpointReadyReport{profile, failure});
      ready.reset();
    }
    co_return fail(DriverError::internal(fmt::format("Bind HTTP {} impossible : {}", address_text, failure)));
  }

  if (ready) {
    (*ready)(EndpointReadyReport{profile, std::nullopt});
    ready.reset();
  }
  log_info(log_target::server, "[server:{}] Driver MCF SaaS démarré → {}", profile, base_text);
  log_info(log_target::server, "[server] Endpoints de diagnostic :");
  log_info(log_target::server, "  GET  {}/health", base_text);
  log_info(log_target::server, "  GET  {}/check          — connectivité MCF", base_text);
  log_info(log_target::server, "  GET  {}/info           — infos device + contribuable", base_text);
  log_info(log_target::server, "  GET  {}/ports          — liste ports série", base_text);

  try {
    co_await accept_loop(*acceptor, std::move(router), options);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;  // the task was cancelled
    co_return fail(DriverError::internal(fmt::format("Serveur HTTP SaaS MCF {} arrêté : {}", profile, e.what())));
  } catch (const std::exception& e) {
    co_return fail(DriverError::internal(fmt::format("Serveur HTTP SaaS MCF {} arrêté : {}", profile, e.what())));
  }
  co_return Status{};
}

}  // namespace

awaitable<void> serve_profile_http(std::shared_ptr<McfRuntime> runtime, std::optional<ReadySender> ready_sender,
                                   RouteHandlers handlers, HttpEndpointOptions options) {
  const uint64_t profile = runtime->config.profile_number;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    std::optional<ReadySender> ready;
    ready.swap(ready_sender);
    const Status outcome = co_await serve_attempt(runtime, std::move(ready), handlers, options);
    if (!outcome) {
      log_error(log_target::driver, "[runtime:{}] Endpoint HTTP SaaS indisponible : {} ; nouvelle tentative dans 2 s",
                profile, error_display(outcome.error()));
    }
    asio::steady_timer retry(executor, options.retry_delay);
    co_await retry.async_wait(use_awaitable);
  }
}

}  // namespace eovanti
