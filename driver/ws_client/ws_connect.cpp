#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "driver/context/blocking_work.hpp"
#include "driver/context/continuation_executor.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/context/runtime_scope.hpp"
#include "driver/logging/log.hpp"
#include "driver/ws_client/ws_client.hpp"
#include "driver/ws_client/ws_reconnect.hpp"
#include "driver/ws_client/ws_session.hpp"
#include "driver/ws_client/ws_upgrade_request.hpp"

namespace eovanti {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The TLS settings of every attempt of one loop: peer verification against the
// endpoint's roots only (the system's store is never loaded), TLS 1.2 or later.
struct TlsClientContext {
  std::optional<ssl::context> context;  // always there when error is not set
  // Set when the context could not be made or the roots not loaded: every attempt then
  // fails with it.
  std::optional<std::string> error;
};

TlsClientContext make_tls_client_context(const std::string& roots_pem) {
  TlsClientContext tls;
  try {
    tls.context.emplace(ssl::context::tls_client);
  } catch (const std::exception& e) {
    tls.error = e.what();
    return tls;
  }
  tls.context->set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(tls.context->native_handle(), TLS1_2_VERSION);
  error_code ec;
  if (roots_pem.empty()) {
    tls.error = "aucun certificat racine intégré";
  } else {
    tls.context->add_certificate_authority(asio::buffer(roots_pem), ec);
    if (ec) tls.error = ec.message();
  }
  return tls;
}

// OpenSSL's set-up and the parsing of the roots take milliseconds of processor time:
// they run on a thread of their own, which ends with them, so that no I/O thread is held
// while the driver starts (its HTTP endpoint, its readiness line). An abort of the link
// waits for them to end (OpenSSL must not be left working while the process winds up,
// its exit handler would free what that thread uses); nullopt when the link was aborted
// meanwhile.
asio::awaitable<std::optional<TlsClientContext>> tls_client_context_off_io(const std::string& roots_pem) {
  static auto* setup_thread = new BlockingPool(1, std::chrono::milliseconds(0));
  auto make = [](std::string roots) -> Result<std::shared_ptr<TlsClientContext>> {
    return std::make_shared<TlsClientContext>(make_tls_client_context(roots));
  };
  auto keep_cancellation_here = [](asio::cancellation_type) { return asio::cancellation_type::none; };
  co_await asio::this_coro::reset_cancellation_state(asio::enable_terminal_cancellation(), keep_cancellation_here);
  auto made = co_await run_blocking_on(setup_thread, "contexte TLS", std::move(make), roots_pem);
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return std::nullopt;
  co_await asio::this_coro::reset_cancellation_state();
  if (!made) co_return TlsClientContext{std::nullopt, made.error().text()};
  co_return std::move(**made);
}

// Name resolution, TCP, TLS handshake (server name and host-name check) and the
// WebSocket upgrade.
asio::awaitable<error_code> connect_steps(WsStream& ws, tcp::resolver& resolver, const WsEndpoint& endpoint,
                                          const WsUpgradeHeaders& headers, const bool& timed_out) {
  // An address needs no resolution (which would start the resolver's own thread).
  error_code not_address;
  const asio::ip::address address = asio::ip::make_address(endpoint.host, not_address);
  if (!not_address) {
    auto [connect_ec] =
        co_await beast::get_lowest_layer(ws).async_connect(tcp::endpoint(address, endpoint.port), kNoThrow);
    if (timed_out) co_return asio::error::timed_out;
    if (connect_ec) co_return connect_ec;
  } else {
    auto [resolve_ec, results] =
        co_await resolver.async_resolve(endpoint.host, std::to_string(endpoint.port), kNoThrow);
    if (timed_out) co_return asio::error::timed_out;
    if (resolve_ec) co_return resolve_ec;
    auto [connect_ec, peer] = co_await asio::async_connect(beast::get_lowest_layer(ws), results, kNoThrow);
    (void)peer;
    if (timed_out) co_return asio::error::timed_out;
    if (connect_ec) co_return connect_ec;
  }

  auto& tls = ws.next_layer();
  if (not_address) {
    if (SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str()) != 1) {
      co_return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
    }
  }
  tls.set_verify_callback(ssl::host_name_verification(endpoint.host));
  auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, kNoThrow);
  if (timed_out) co_return asio::error::timed_out;
  if (tls_ec) co_return tls_ec;

  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    request.set(kProfileIdHeader, headers.profile_id);
    if (!headers.authorization.empty()) request.set(kAuthorizationHeader, headers.authorization);
  }));
  websocket::response_type response;
  const std::string authority = ws_endpoint_authority(endpoint);
  const std::string target(kWsEndpointPath);
  auto [ws_ec] = co_await ws.async_handshake(response, authority, target, kNoThrow);
  if (timed_out) co_return asio::error::timed_out;
  co_return ws_ec;
}

// The connection steps bounded by the connect time-out; on expiry the socket is closed
// and the attempt fails with a timed-out error.
asio::awaitable<error_code> connect_bounded(WsStream& ws, const WsEndpoint& endpoint, const WsUpgradeHeaders& headers,
                                            WsTimings::Duration limit) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  bool done = false;
  bool timed_out = false;
  auto steps = [&]() -> asio::awaitable<error_code> {
    error_code ec = co_await connect_steps(ws, resolver, endpoint, headers, timed_out);
    done = true;
    co_return ec;
  };
  auto deadline = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(executor, limit);
    auto [ec] = co_await timer.async_wait(kNoThrow);
    if (!ec && !done) {
      timed_out = true;
      resolver.cancel();
      error_code ignored;
      beast::get_lowest_layer(ws).close(ignored);
    }
  };
  auto result = co_await (steps() || deadline());
  if (timed_out) co_return asio::error::timed_out;
  if (result.index() == 0) co_return std::get<0>(result);
  co_return asio::error::timed_out;
}

// One attempt: the request's headers, the connection, then the live connection to its
// end. nullopt for a clean close, else the error text.
asio::awaitable<WsSessionOutcome> attempt(const std::shared_ptr<McfRuntime>& runtime, const WsLinkOptions& options,
                                          const WsReconnectState& state, TlsClientContext& tls) {
  if (auto usable = check_upgrade_endpoint(options.endpoint); !usable) co_return usable.error();
  auto headers = build_upgrade_headers(runtime->config.profile_number, state.api_key);
  if (!headers) co_return headers.error();

  log_info(log_target::ws_client, "[wss] Connexion à {}…", state.endpoint_url);
  if (tls.error) co_return fmt::format("Erreur connexion WebSocket : {}", *tls.error);
  if (!is_writable_header_value(headers->authorization)) {
    co_return std::string("Erreur connexion WebSocket : invalid HTTP header value (authorization)");
  }

  asio::any_io_executor strand = co_await asio::this_coro::executor;
  WsStream ws(strand, *tls.context);
  error_code ec = co_await connect_bounded(ws, options.endpoint, *headers, options.timings.connect_timeout);
  if (ec) co_return fmt::format("Erreur connexion WebSocket : {}", ec.message());

  log_info(log_target::ws_client, "[wss] Connecté au SaaS ✓");
  // The command tasks run on the link's strand too: handing a command over and its reply
  // back then wakes no other thread. Their blocking work goes to the blocking pool.
  // Named: GCC 12 may destroy a temporary of a co_await operand twice.
  WsSessionContext session{runtime, options.dispatch, strand, options.timings, options.immediate_reply};
  WsSessionOutcome outcome = co_await ws_session_loop(ws, std::move(session));
  co_return outcome;
}

asio::awaitable<void> connect_loop_on_strand(std::shared_ptr<McfRuntime> runtime, WsLinkOptions options) {
  WsReconnectState state;
  state.endpoint_url = ws_endpoint_url(options.endpoint);
  state.api_key = runtime->config.api_key;
  state.reconnect_delay_secs = kWsFirstReconnectDelaySecs;
  state.failed_attempts = 0;
  log_info(log_target::ws_client, "[wss] Mode SaaS activé — connexion vers {}", state.endpoint_url);

  std::optional<TlsClientContext> tls = co_await tls_client_context_off_io(options.endpoint.roots_pem);
  if (!tls) co_return;
  asio::steady_timer wait_timer(co_await asio::this_coro::executor);
  for (;;) {
    Clock::time_point attempt_started_at = Clock::now();
    WsSessionOutcome outcome = co_await attempt(runtime, options, state, *tls);
    // The task was aborted: it ends here, with no line about the connection it ended.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
    Clock::duration elapsed = Clock::now() - attempt_started_at;
    if (elapsed < Clock::duration::zero()) elapsed = Clock::duration::zero();
    auto elapsed_secs = static_cast<std::uint64_t>(elapsed / options.timings.second);

    WsReconnectPlan plan = ws_plan_reconnect(state, outcome, elapsed_secs);
    log_at(plan.level, log_target::ws_client, "{}", plan.message);
    wait_timer.expires_after(options.timings.second * static_cast<WsTimings::Duration::rep>(plan.wait_secs));
    auto [ec] = co_await wait_timer.async_wait(kNoThrow);
    // Nothing in the link cancels the wait: an abort means the task itself is stopped.
    if (ec == asio::error::operation_aborted) co_return;
    ws_finish_reconnect_wait(state, plan);
  }
}

}  // namespace

asio::awaitable<void> ws_connect_loop(std::shared_ptr<McfRuntime> runtime, WsLinkOptions options) {
  if (!runtime) throw MissingRuntimeError();
  // Every step of the link continues the one before it (a message read, its command, the
  // reply written), so its handlers are posted as continuations: a runtime thread keeps
  // the ones it posts for itself instead of waking the other thread to take them. Work
  // coming back from the blocking pool still wakes a runtime thread.
  asio::any_io_executor strand =
      asio::make_strand(ContinuationExecutor<asio::any_io_executor>(co_await asio::this_coro::executor));
  asio::awaitable<void> loop = connect_loop_on_strand(std::move(runtime), std::move(options));
  co_await asio::co_spawn(strand, std::move(loop), asio::use_awaitable);
}

asio::awaitable<void> ws_client_task(std::shared_ptr<McfRuntime> runtime, WsLinkOptions options) {
  co_await ws_connect_loop(std::move(runtime), std::move(options));
}

}  // namespace eovanti
