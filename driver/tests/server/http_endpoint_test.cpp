/*
 * Exercises the profile HTTP endpoint task end to end. Each test starts it through EndpointRunner
 * on a free loopback port, using the short timings from fast_options, and usually waits for its
 * ready report first. The tests then speak raw HTTP through LoopbackConnection or fetch and check
 * status lines, headers, connection closes and captured log lines. Together they cover the report
 * on the first bind attempt, retrying while the port is held, host resolution, keep-alive and
 * HTTP/1.0 handling, pipelined and split requests, throwing handlers, idle timeouts, malformed
 * input and cancellation.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "driver/logging/log.hpp"
#include "driver/server/http_endpoint.hpp"
#include "driver/tests/server/loopback_http.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;
using testing::EndpointRunner;
using testing::LoopbackConnection;

// Shortens every pause so retries, idle closes and accept-error recovery happen within the tests'
// wait limits. The retry log text checked below still reads "2 s" with a 50 ms retry_delay, so
// that wording does not follow this option.
HttpEndpointOptions fast_options() {
  HttpEndpointOptions o;
  o.retry_delay = 50ms;
  // IdleConnectionsAreClosed waits up to 3000 ms per connection, ten times this timeout.
  o.idle_timeout = 300ms;
  o.accept_error_pause = 20ms;
  return o;
}

std::vector<std::string> start_lines(uint64_t profile, const std::string& base) {
  return {
      fmt::format("INFO e_ovanti_driver::server: [server:{}] Driver MCF SaaS démarré → {}", profile, base),
      "INFO e_ovanti_driver::server: [server] Endpoints de diagnostic :",
      fmt::format("INFO e_ovanti_driver::server:   GET  {}/health", base),
      fmt::format("INFO e_ovanti_driver::server:   GET  {}/check          — connectivité MCF", base),
      fmt::format("INFO e_ovanti_driver::server:   GET  {}/info           — infos device + contribuable", base),
      fmt::format("INFO e_ovanti_driver::server:   GET  {}/ports          — liste ports série", base),
  };
}

// Waits until the captured log holds a line with the text.
bool wait_for_log(const LogCapture& cap, std::string_view text, std::size_t count = 1,
                  std::chrono::milliseconds limit = 3000ms) {
  // Polls every 5 ms until the line has appeared count times or the limit passes. The count lets
  // callers wait for repeated lines, such as two retry messages proving two failed attempts.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cap.count(text) >= count) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A listening socket held by someone else, with address reuse on as the driver's own.
struct HeldPort {
  // Stays -1 after release(), so the destructor does not close the descriptor a second time.
  int fd = -1;
  explicit HeldPort(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Even with SO_REUSEADDR on both sides, the endpoint's bind to this port still fails while
    // this socket is listening, which is the case the tests need.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // EXPECT records a setup failure but lets the test go on, where the port-in-use checks then
    // fail with a clearer message.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  // Tests call this mid-test to free the port and let the endpoint's next retry succeed.
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~HeldPort() { release(); }
};

// A bind that succeeds on the first attempt yields one ready report for profile 1, then exactly
// the start lines. The sender is then dropped, and serving goes on with no further report.
TEST(HttpEndpoint, FirstAttemptReportsReadyThenLogsTheStartLines) {
  LogCapture cap;
  const uint16_t port = testing::free_loopback_port();
  EndpointRunner runner(testing::loopback_config(port), {}, fast_options());
  const auto report = runner.wait_ready();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->profile_number, 1u);
  EXPECT_TRUE(report->ready());
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  // Waits for the last start line so all six are logged before the comparison.
  ASSERT_TRUE(wait_for_log(cap, "liste ports série"));
  std::vector<std::string> server_lines;
  // Keeps only the server target's lines, because other targets log during startup too.
  for (const auto& l : cap.lines()) {
    if (l.find("e_ovanti_driver::server:") != std::string::npos) server_lines.push_back(l);
  }
  EXPECT_EQ(server_lines, start_lines(1, base));
  // Dropping the sender after the first report is what keeps later binds from reporting again.
  EXPECT_TRUE(runner.sender_dropped());

  const auto r = testing::fetch(port, "GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_line, "HTTP/1.1 200 OK");
  // Serving goes on without any further start line or report.
  EXPECT_EQ(cap.count("Driver MCF SaaS démarré"), 1u);
  EXPECT_EQ(runner.reports(), 1u);
}

// A held port makes the first attempt report failure while the task keeps retrying every
// retry_delay. Once the port is freed it binds and logs the start lines, but it sends no second
// report.
TEST(HttpEndpoint, PortInUseFailsThenBindsSilentlyOnceFree) {
  LogCapture cap;
  const uint16_t port = testing::free_loopback_port();
  HeldPort held(port);
  EndpointRunner runner(testing::loopback_config(port), {}, fast_options());
  const auto report = runner.wait_ready();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->profile_number, 1u);
  ASSERT_FALSE(report->ready());
  EXPECT_EQ(*report->failure, "Address already in use (os error 98)");
  EXPECT_TRUE(runner.sender_dropped());

  const std::string address = fmt::format("127.0.0.1:{}", port);
  // Two retry lines prove at least two failed attempts before the port is freed.
  ASSERT_TRUE(wait_for_log(cap, "nouvelle tentative dans 2 s", 2));
  EXPECT_TRUE(cap.contains(fmt::format(
      "ERROR e_ovanti_driver::server: [server:1] Impossible de démarrer le serveur TCP {} : "
      "Address already in use (os error 98)",
      address)));
  EXPECT_TRUE(cap.contains(fmt::format(
      "ERROR e_ovanti_driver: [runtime:1] Endpoint HTTP SaaS indisponible : Erreur interne : Bind HTTP {} "
      "impossible : Address already in use (os error 98) ; nouvelle tentative dans 2 s",
      address)));
  // No start line may appear while the bind keeps failing.
  EXPECT_FALSE(cap.contains("Driver MCF SaaS démarré"));

  held.release();
  ASSERT_TRUE(wait_for_log(cap, "liste ports série"));
  const auto r = testing::fetch(port, "GET", "/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200u);
  EXPECT_EQ(runner.reports(), 1u);
  EXPECT_EQ(cap.count("Driver MCF SaaS démarré"), 1u);
}

// A port already served by another endpoint is refused the same way as a foreign listener. The
// report carries the second profile's number, 2.
TEST(HttpEndpoint, SecondEndpointOnTheSamePortIsRefused) {
  LogCapture cap;
  const uint16_t port = testing::free_loopback_port();
  EndpointRunner first(testing::loopback_config(port), {}, fast_options());
  ASSERT_TRUE(first.wait_ready()->ready());
  auto second_config = testing::loopback_config(port);
  second_config.profile_number = 2;
  EndpointRunner second(second_config, {}, fast_options());
  const auto report = second.wait_ready();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->profile_number, 2u);
  EXPECT_EQ(report->failure.value_or(""), "Address already in use (os error 98)");
}

// A host name, a bare IPv6 literal and a bracketed one each bind. The logged base URL keeps the
// host text as configured rather than the resolved address.
TEST(HttpEndpoint, HostNamesAreResolvedAndTheFirstBindableAddressKept) {
  struct Case {
    std::string host;
    std::string base_host;  // as logged
    bool ipv6;
  };
  const std::vector<Case> cases = {
      {"localhost", "localhost", false},
      {"::1", "::1", true},        // not numeric without brackets: looked up after the split
      {"[::1]", "[::1]", true},    // numeric
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    LogCapture cap;
    const uint16_t port = testing::free_loopback_port();
    auto config = testing::loopback_config(port);
    config.driver_host = c.host;
    EndpointRunner runner(config, {}, fast_options());
    const auto report = runner.wait_ready();
    ASSERT_TRUE(report);
    ASSERT_TRUE(report->ready()) << report->failure.value_or("");
    EXPECT_TRUE(wait_for_log(cap, fmt::format("Driver MCF SaaS démarré → http://{}:{}", c.base_host, port)));
    LoopbackConnection conn(port, c.ipv6);
    ASSERT_TRUE(conn.connected());
    conn.send_raw(testing::request_text("GET", "/health"));
    const auto r = conn.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200u);
  }
}

// With with_ready_sender false there is no report to wait on, so the loop polls /health for up to
// 200 × 10 ms = 2 s until the server answers.
TEST(HttpEndpoint, WithoutASenderNothingIsReported) {
  const uint16_t port = testing::free_loopback_port();
  EndpointRunner runner(testing::loopback_config(port), {}, fast_options(), false);
  std::optional<testing::RawResponse> r;
  for (int i = 0; i < 200 && !r; ++i) {
    r = testing::fetch(port, "GET", "/health");
    if (!r) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(runner.reports(), 0u);
}

// Three requests share one socket and each is answered. A request carrying Connection: close is
// still answered before the server closes.
TEST(HttpEndpoint, KeepAliveServesSeveralRequestsOnOneConnection) {
  const uint16_t port = testing::free_loopback_port();
  EndpointRunner runner(testing::loopback_config(port), {}, fast_options());
  ASSERT_TRUE(runner.wait_ready()->ready());
  LoopbackConnection conn(port);
  for (int i = 0; i < 3; ++i) {
    conn.send_raw(testing::request_text("GET", "/health"));
    const auto r = conn.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200u);
  }
  // Connection: close is honoured.
  conn.send_raw(testing::request_text("GET", "/health", {"Connection: close"}));
  ASSERT_TRUE(conn.read_response());
  EXPECT_TRUE(conn.closed_by_peer(2000ms));
}

// Answers echo the request's HTTP version, come back in request order, and do not depend on how
// the request bytes are split across writes.
TEST(HttpEndpoint, AnswersFollowTheRequestsVersionOrderAndSplits) {
  const uint16_t port = testing::free_loopback_port();
  EndpointRunner runner(testing::loopback_config(port), {}, fast_options());
  ASSERT_TRUE(runner.wait_ready()->ready());
  {
    SCOPED_TRACE("HTTP/1.0 without keep-alive");
    LoopbackConnection conn(port);
    // HTTP/1.0 without keep-alive is answered with no Connection header and then closed.
    conn.send_raw("GET /health HTTP/1.0\r\n\r\n");
    const auto r = conn.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(r->header_count("connection"), 0u);
    EXPECT_TRUE(conn.closed_by_peer(2000ms));
  }
  {
    SCOPED_TRACE("HTTP/1.0 with keep-alive");
    LoopbackConnection conn(port);
    for (int i = 0; i < 2; ++i) {
      // With keep-alive the answer carries Connection: keep-alive, and the same socket serves a
      // second request.
      conn.send_raw("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
      const auto r = conn.read_response();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status_line, "HTTP/1.0 200 OK");
      EXPECT_EQ(r->header("connection").value_or(""), "keep-alive");
    }
  }
  {
    SCOPED_TRACE("three requests in one write, then one in pieces");
    LoopbackConnection conn(port);
    // Three pipelined requests in one write must be answered in order: 200, a 200 HEAD with no
    // body, then 404.
    conn.send_raw(testing::request_text("GET", "/health") + testing::request_text("HEAD", "/health") +
                  testing::request_text("GET", "/nope"));
    const auto first = conn.read_response();
    // The HEAD answer is read without a body; reading one would consume the third answer's bytes.
    const auto second = conn.read_response(true);
    const auto third = conn.read_response();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->status, 200u);
    EXPECT_NE(first->body.find("\"driver_id\""), std::string::npos);
    EXPECT_EQ(second->status, 200u);
    // The HEAD answer advertises the GET body's length.
    EXPECT_EQ(second->header("content-length"), std::to_string(first->body.size()));
    EXPECT_EQ(third->status, 404u);
    const std::string request = testing::request_text("POST", "/health", {"Content-Length: 5"}) + "hello";
    // Sends the POST in 7-byte pieces with 1 ms pauses, so the server must assemble the head and
    // the 5-byte body across several reads. /health allows only GET and HEAD, hence 405 with
    // Allow.
    for (std::size_t at = 0; at < request.size(); at += 7) {
      conn.send_raw(request.substr(at, 7));
      std::this_thread::sleep_for(1ms);
    }
    const auto split = conn.read_response();
    ASSERT_TRUE(split);
    EXPECT_EQ(split->status, 405u);
    EXPECT_EQ(split->header("allow").value_or(""), "GET,HEAD");
  }
}

// A handler exception closes only the connection that triggered it. A keep-alive connection opened
// before the failures still gets answered afterwards.
TEST(HttpEndpoint, AHandlerThatThrowsEndsOnlyItsOwnConnection) {
  LogCapture cap;
  RouteHandlers handlers;
  handlers.check = [](const HttpRequest&, std::shared_ptr<McfRuntime>) -> boost::asio::awaitable<HttpResponse> {
    throw std::runtime_error("panne simulée");
    // The unreachable co_return makes the lambda a coroutine, so the exception surfaces when the
    // connection awaits the handler rather than when the handler is called.
    co_return HttpResponse{};
  };
  const uint16_t port = testing::free_loopback_port();
  EndpointRunner runner(testing::loopback_config(port), handlers, fast_options());
  ASSERT_TRUE(runner.wait_ready()->ready());
  LoopbackConnection kept(port);
  kept.send_raw(testing::request_text("GET", "/health"));
  ASSERT_TRUE(kept.read_response());
  for (int i = 0; i < 3; ++i) {
    LoopbackConnection failing(port);
    failing.send_raw(testing::request_text("GET", "/check"));
    EXPECT_FALSE(failing.read_response());
    EXPECT_TRUE(failing.closed_by_peer(2000ms));
  }
  // One log line per failing connection, so three are expected.
  EXPECT_TRUE(wait_for_log(cap, "connexion HTTP interrompue : panne simulée", 3));
  kept.send_raw(testing::request_text("GET", "/health"));
  const auto r = kept.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200u);
}

// Connections are closed after idle_timeout whether they are between requests, have sent nothing,
// or stopped partway through a request head.
TEST(HttpEndpoint, IdleConnectionsAreClosed) {
  const uint16_t port = testing::free_loopback_port();
  EndpointRunner runner(testing::loopback_config(port), {}, fast_options());
  ASSERT_TRUE(runner.wait_ready()->ready());

  // After an answered request.
  LoopbackConnection used(port);
  used.send_raw(testing::request_text("GET", "/health"));
  ASSERT_TRUE(used.read_response());
  // Without any request.
  LoopbackConnection silent(port);
  // With a request that never ends.
  LoopbackConnection partial(port);
  // The head lacks its closing empty line, so the server keeps waiting for more bytes until the
  // idle timeout closes it.
  partial.send_raw("GET /health HTTP/1.1\r\nHost: x\r\n");

  EXPECT_TRUE(used.closed_by_peer(3000ms));
  EXPECT_TRUE(silent.closed_by_peer(3000ms));
  EXPECT_TRUE(partial.closed_by_peer(3000ms));
}

// Each malformed input gets a 400 whose body contains the invalid-request text, with Connection:
// close, and then the socket is closed.
TEST(HttpEndpoint, MalformedRequestsGetA400AndTheConnectionCloses) {
  const uint16_t port = testing::free_loopback_port();
  EndpointRunner runner(testing::loopback_config(port), {}, fast_options());
  ASSERT_TRUE(runner.wait_ready()->ready());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"garbage", "NOT AN HTTP REQUEST\r\n\r\n"},
      {"header too large", "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(16 * 1024, 'a') + "\r\n\r\n"},
      {"bad header line", "GET /health HTTP/1.1\r\nHost x\r\n\r\n"},
      {"body too large", "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    LoopbackConnection conn(port);
    conn.send_raw(bytes);
    const auto r = conn.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400u);
    EXPECT_EQ(r->header("connection").value_or(""), "close");
    EXPECT_NE(r->body.find("requête HTTP invalide"), std::string::npos) << r->body;
    EXPECT_TRUE(conn.closed_by_peer(2000ms));
  }
}

}  // namespace
}  // namespace eovanti

namespace eovanti {
namespace {

// A terminal cancel ends the task in both of its phases, serving and waiting to retry.
TEST(HttpEndpoint, CancellationEndsTheTaskAndClosesTheListener) {
  // While serving.
  {
    const uint16_t port = testing::free_loopback_port();
    EndpointRunner runner(testing::loopback_config(port), {}, fast_options());
    ASSERT_TRUE(runner.wait_ready()->ready());
    // After the task ends, the listener is closed, so a new connect is refused.
    ASSERT_TRUE(runner.cancel_and_wait());
    LoopbackConnection conn(port);
    EXPECT_FALSE(conn.connected());
  }
  // While waiting to retry after a failed first attempt.
  {
    LogCapture cap;
    const uint16_t port = testing::free_loopback_port();
    HeldPort held(port);
    auto options = fast_options();
    // A 10 s retry delay keeps the task asleep in its retry wait when cancelled. Ending within the
    // 3 s limit proves that wait is interrupted by cancellation.
    options.retry_delay = 10s;
    EndpointRunner runner(testing::loopback_config(port), {}, options, true);
    ASSERT_TRUE(runner.wait_ready());
    ASSERT_TRUE(wait_for_log(cap, "nouvelle tentative dans 2 s"));
    ASSERT_TRUE(runner.cancel_and_wait());
    EXPECT_TRUE(runner.sender_dropped());
  }
}

}  // namespace
}  // namespace eovanti
