/*
 * Exercises the HTTP endpoint end to end over loopback. ApiServer starts an EndpointRunner with
 * stub handlers, a configured token and a CORS origin list. run_cases sends each HttpCase with
 * testing::fetch, then checks the status, the body, the Vary and CORS headers, the Allow header,
 * and the request log line held by a fresh LogCapture. The StubCalls counters are shared with the
 * handlers, so a test can prove whether a handler ran. Other tests reuse one LoopbackConnection
 * across several requests to show that HEAD answers from every layer end with their header.
 */
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "driver/logging/log.hpp"
#include "driver/server/http_endpoint.hpp"
#include "driver/tests/server/loopback_http.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;
using testing::EndpointRunner;

// Expected exactly once on every answer that passed the token check; refused answers carry no Vary
// at all, which run_cases checks through the cors field.
constexpr std::string_view kVary = "origin, access-control-request-method, access-control-request-headers";
// Exact body of each refused request; the HEAD test uses its size as the Content-Length a refused
// GET would carry.
constexpr std::string_view kUnauthorizedBody =
    R"({"code":"UNAUTHORIZED","message":"Authentification HTTP requise : fournissez Authorization: Bearer <token> ou X-API-Key"})";

// One endpoint per test on a free loopback port; calls is shared with the stub handlers so tests
// can count handler runs after requests.
struct ApiServer {
  explicit ApiServer(std::string token) : calls(std::make_shared<testing::StubCalls>()), port(testing::free_loopback_port()) {
    auto config = testing::loopback_config(port);
    config.http_api_token = std::move(token);
    // The middle origin holds a control byte, so PreflightHeadersAndHandlerNotRun can show it is
    // left out of the allowed list.
    config.cors_origins = {"http://allowed.example", "http://bad\x01.example", "https://other.example"};
    HttpEndpointOptions options;
    options.retry_delay = 50ms;
    runner = std::make_unique<EndpointRunner>(config, testing::stub_handlers(calls), options);
    // An EXPECT, not an ASSERT, so a server that never becomes ready is reported here and later
    // requests then fail on their own.
    EXPECT_TRUE(runner->wait_ready()->ready());
  }
  std::shared_ptr<testing::StubCalls> calls;
  uint16_t port;
  std::unique_ptr<EndpointRunner> runner;
};

// The request log line of an answer, or nothing; it is written once the answer is made,
// so wait a little for it.
std::optional<std::string> log_line_for(const LogCapture& cap, const std::string& prefix, bool expect) {
  // A present line is awaited up to 2000 ms; an absent one is only given 100 ms before concluding
  // it will not come, which keeps unlogged cases short.
  const auto deadline = std::chrono::steady_clock::now() + (expect ? 2000ms : 100ms);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& l : cap.lines()) {
      // rfind with position 0 is a starts-with test on the captured line.
      if (l.rfind(prefix, 0) == 0) return l;
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// Tables fill this aggregate by position, so the field order is the order of each case's values.
struct HttpCase {
  std::string name;
  std::string method;
  std::string target;
  std::vector<std::string> headers;
  unsigned status;
  // Unset means the body is not checked; std::string() means the body must be empty.
  std::optional<std::string> body;        // exact body when set
  bool cors = true;                       // Vary present
  // Compared as an optional, so an unset value requires the header to be absent, not merely any
  // value.
  std::optional<std::string> allow_origin;  // exact value, or absent
  // When false, no [http] line may appear at all, not just none for this path.
  bool logged = true;
  std::optional<std::string> allow;       // Allow header
};

// Each case gets its own LogCapture, so a log line left by an earlier case cannot satisfy a later
// one.
void run_cases(const ApiServer& server, const std::vector<HttpCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture cap;
    const auto r = testing::fetch(server.port, c.method, c.target, c.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.body) {
      EXPECT_EQ(r->body, *c.body);
    }
    if (c.cors) {
      EXPECT_EQ(r->header_count("vary"), 1u);
      EXPECT_EQ(r->header("vary").value_or(""), kVary);
    } else {
      EXPECT_EQ(r->header_count("vary"), 0u);
    }
    EXPECT_EQ(r->header("access-control-allow-origin"), c.allow_origin);
    EXPECT_EQ(r->header("allow"), c.allow);
    // The logged path drops the query: "/ports?x=1" is expected as "GET /ports → 200 (".
    const std::string path = c.target.substr(0, c.target.find('?'));
    const auto line = log_line_for(cap, fmt::format("INFO e_ovanti_driver::server: [http] {} {} → {} (", c.method,
                                                    path, c.status),
                                   c.logged);
    EXPECT_EQ(line.has_value(), c.logged);
    if (line) {
      // The duration closes the line, e.g. "... → 200 (3ms)".
      EXPECT_TRUE(line->ends_with("ms)")) << *line;
    }
    if (!c.logged) {
      EXPECT_EQ(cap.count("[http]"), 0u);
    }
  }
}

// The token is configured with blanks around it and trimmed, so "s3cret" is what requests must
// send. The cases show that only "Bearer " with a capital B and one space is accepted. The
// x-api-key header name matches in any case. Either header alone is enough, and only the first
// x-api-key counts. Refused answers get no CORS headers and no log line, preflights and unknown
// paths included.
TEST(RouterHttp, TokenCheck) {
  ApiServer server("  s3cret\t");
  const std::string json = "application/json";
  run_cases(server, {
      {"no token", "GET", "/health", {}, 401, std::string(kUnauthorizedBody), false, {}, false, {}},
      {"bearer", "GET", "/health", {"Authorization: Bearer s3cret"}, 200, {}, true, {}, true, {}},
      {"x-api-key", "GET", "/health", {"x-api-key: s3cret"}, 200, {}, true, {}, true, {}},
      {"X-API-Key in capitals", "GET", "/check", {"X-API-Key: s3cret"}, 200, R"({"status":"Ready"})", true, {}, true, {}},
      {"wrong bearer", "GET", "/health", {"Authorization: Bearer nope"}, 401, std::string(kUnauthorizedBody), false, {},
       false, {}},
      {"small b", "GET", "/health", {"Authorization: bearer s3cret"}, 401, {}, false, {}, false, {}},
      {"two blanks", "GET", "/health", {"Authorization: Bearer  s3cret"}, 401, {}, false, {}, false, {}},
      {"two blanks but a good key", "GET", "/health", {"Authorization: Bearer  s3cret", "x-api-key: s3cret"}, 200, {},
       true, {}, true, {}},
      {"wrong bearer, good key", "GET", "/health", {"Authorization: Bearer nope", "x-api-key: s3cret"}, 200, {}, true,
       {}, true, {}},
      {"prefix only", "GET", "/health", {"Authorization: Bearer "}, 401, {}, false, {}, false, {}},
      {"trailing blank is not part of the value", "GET", "/health", {"x-api-key: s3cret "}, 200, {}, true, {}, true, {}},
      {"key with a byte above 126", "GET", "/health", {"x-api-key: s3cr\xC3\xA9t"}, 401, {}, false, {}, false, {}},
      {"only the first key counts", "GET", "/health", {"x-api-key: nope", "x-api-key: s3cret"}, 401, {}, false, {},
       false, {}},
      {"preflight without token", "OPTIONS", "/info", {"Origin: http://allowed.example"}, 401, {}, false, {}, false, {}},
      {"preflight with token", "OPTIONS", "/info", {"Origin: http://allowed.example", "x-api-key: s3cret"}, 200,
       std::string(), true, std::string("http://allowed.example"), true, {}},
      {"monitor with wrong token", "GET", "/health", {"x-e-ovanti-monitor: gui", "x-api-key: nope"}, 401, {}, false, {},
       false, {}},
      {"unknown path still needs the token", "GET", "/nope", {}, 401, {}, false, {}, false, {}},
  });
  // The 401 is JSON; the handlers never ran for refused requests.
  const auto r = testing::fetch(server.port, "GET", "/info");
  // This request carries no token, so it is refused like the table's 401 cases.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("content-type").value_or(""), json);
  // No refused /info request reached the handler, not even the preflight.
  EXPECT_EQ(server.calls->info.load(), 0);
}

// A blank token disables the check, so any or no Authorization passes.
TEST(RouterHttp, RoutesCorsAndLogWithoutToken) {
  ApiServer server(" ");
  run_cases(server, {
      {"any authorization passes", "GET", "/health", {"Authorization: Bearer whatever"}, 200, {}, true, {}, true, {}},
      {"check", "GET", "/check", {}, 200, R"({"status":"Ready"})", true, {}, true, {}},
      {"ports with query", "GET", "/ports?x=1", {}, 200, R"({"available":[]})", true, {}, true, {}},
      {"info error", "GET", "/info", {}, 503,
       R"({"code":"DEVICE_NOT_CONNECTED","message":"Module MCF non connecté : port absent"})", true, {}, true, {}},
      {"trailing slash", "GET", "/health/", {}, 404, std::string(), true, {}, true, {}},
      {"trailing slash, monitor", "GET", "/health/", {"x-e-ovanti-monitor: gui"}, 404, std::string(), true, {}, true,
       {}},
      {"case", "GET", "/HEALTH", {}, 404, std::string(), true, {}, true, {}},
      {"unknown", "GET", "/nope", {}, 404, std::string(), true, {}, true, {}},
      {"post", "POST", "/health", {"Origin: http://allowed.example"}, 405, std::string(), true,
       std::string("http://allowed.example"), true, std::string("GET,HEAD")},
      {"delete", "DELETE", "/check", {}, 405, std::string(), true, {}, true, std::string("GET,HEAD")},
      {"preflight", "OPTIONS", "/info", {}, 200, std::string(), true, {}, true, {}},
      {"preflight on an unknown path", "OPTIONS", "/anything", {"Origin: https://other.example"}, 200, std::string(),
       true, std::string("https://other.example"), true, {}},
      {"allowed origin", "GET", "/health", {"Origin: http://allowed.example"}, 200, {}, true,
       std::string("http://allowed.example"), true, {}},
      {"origin not in the list", "GET", "/health", {"Origin: http://evil.example"}, 200, {}, true, {}, true, {}},
      {"origin differing in case", "GET", "/health", {"Origin: http://Allowed.example"}, 200, {}, true, {}, true, {}},
      {"monitor GUI on health", "GET", "/health", {"x-e-ovanti-monitor: GUI"}, 200, {}, true, {}, false, {}},
      {"monitor Gui on check", "GET", "/check", {"x-e-ovanti-monitor: Gui"}, 200, {}, true, {}, false, {}},
      {"monitor guide", "GET", "/health", {"x-e-ovanti-monitor: guide"}, 200, {}, true, {}, true, {}},
      {"monitor on info", "GET", "/info", {"x-e-ovanti-monitor: gui"}, 503, {}, true, {}, true, {}},
      {"monitor on ports", "GET", "/ports", {"x-e-ovanti-monitor: gui"}, 200, {}, true, {}, true, {}},
  });
  // Only the two GET /info cases ran the handler; the preflight on /info did not.
  EXPECT_EQ(server.calls->info.load(), 2);
}

// An allowed origin gets the methods and headers lists but no credentials or max-age, and the
// preflight never runs the /info handler.
TEST(RouterHttp, PreflightHeadersAndHandlerNotRun) {
  ApiServer server("");
  const auto r = testing::fetch(server.port, "OPTIONS", "/info",
                                {"Origin: http://allowed.example", "Access-Control-Request-Method: GET"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200u);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->header("access-control-allow-methods").value_or(""), "GET,POST");
  EXPECT_EQ(r->header("access-control-allow-headers").value_or(""), "content-type,authorization,x-api-key");
  EXPECT_EQ(r->header("access-control-allow-origin").value_or(""), "http://allowed.example");
  EXPECT_FALSE(r->header("access-control-allow-credentials"));
  EXPECT_FALSE(r->header("access-control-max-age"));
  EXPECT_EQ(server.calls->info.load(), 0);

  // The origin with a control character was left out of the list.
  const auto bad = testing::fetch(server.port, "GET", "/health", {"Origin: http://bad\x01.example"});
  // Checked only when fetch returned an answer for an origin holding a control byte.
  if (bad) {
    EXPECT_FALSE(bad->header("access-control-allow-origin"));
  }
}

// HEAD runs the /check handler (count 2 after one GET and one HEAD) and reports the GET's
// Content-Length while sending no body.
TEST(RouterHttp, HeadRunsTheGetHandlerWithoutABody) {
  ApiServer server("");
  const auto get = testing::fetch(server.port, "GET", "/check");
  ASSERT_TRUE(get);
  testing::LoopbackConnection conn(server.port);
  conn.send_raw(testing::request_text("HEAD", "/check"));
  // read_response gets true for the HEAD answer.
  const auto head = conn.read_response(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(head->header("content-length"), get->header("content-length"));
  EXPECT_EQ(head->header("content-type").value_or(""), "application/json");
  EXPECT_EQ(server.calls->check.load(), 2);
  // Nothing follows the header: the next answer on the connection is the next request's.
  conn.send_raw(testing::request_text("GET", "/nope"));
  const auto next = conn.read_response();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 404u);
  EXPECT_EQ(next->header("content-length").value_or(""), "0");
}

// With no handlers given, the data routes answer 404 like any unknown path.
TEST(RouterHttp, RoutesLeftEmptyAreNotServed) {
  const uint16_t port = testing::free_loopback_port();
  EndpointRunner runner(testing::loopback_config(port), {}, {});
  ASSERT_TRUE(runner.wait_ready()->ready());
  for (const std::string path : {"/check", "/info", "/ports"}) {
    const auto r = testing::fetch(port, "GET", path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404u) << path;
  }
}

// The answers come from the token check, the router's 404, a handler error and a handler success.
// On one connection, any stray body would shift the next read, so every status check also proves
// the previous answer ended at its header.
TEST(RouterHttp, HeadAnswersCarryNoBodyWhicheverLayerMadeThem) {
  ApiServer server("s3cret");
  const auto get_health = testing::fetch(server.port, "GET", "/health", {"x-api-key: s3cret"});
  ASSERT_TRUE(get_health);
  ASSERT_EQ(get_health->status, 200u);
  testing::LoopbackConnection conn(server.port);
  struct Case {
    std::string name;
    std::string target;
    std::vector<std::string> headers;
    unsigned status;
    std::string content_length;  // of the body a GET would carry
  };
  // The handler error's Content-Length is left empty, so it is not checked.
  const Case cases[] = {
      {"refused by the token check", "/health", {}, 401, std::to_string(kUnauthorizedBody.size())},
      {"not found", "/nope", {"x-api-key: s3cret"}, 404, "0"},
      {"handler error", "/info", {"x-api-key: s3cret"}, 503, ""},
      {"handler answer", "/check", {"x-api-key: s3cret"}, 200, std::to_string(std::string(R"({"status":"Ready"})").size())},
  };
  // All on one connection: each answer must end with its header.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conn.send_raw(testing::request_text("HEAD", c.target, c.headers));
    const auto head = conn.read_response(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, c.status);
    EXPECT_TRUE(head->body.empty());
    if (!c.content_length.empty()) {
      EXPECT_EQ(head->header("content-length").value_or(""), c.content_length);
    }
  }
  // A final authenticated GET on the same connection must still parse as a full JSON answer.
  conn.send_raw(testing::request_text("GET", "/health", {"Authorization: Bearer s3cret"}));
  const auto get = conn.read_response();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200u);
  EXPECT_EQ(get->header("content-type").value_or(""), "application/json");
  EXPECT_TRUE(get->body.starts_with("{")) << get->body;
  EXPECT_TRUE(get->body.ends_with("}")) << get->body;
}

}  // namespace
}  // namespace eovanti
