// The blocking GET of the status poll against a scripted loopback server, its refusals
// of unusable requests and headers, its name look-up, and the reason-phrase table.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "gui/status/http_get.hpp"
#include "gui/status/reason_phrase.hpp"
#include "gui/tests/status/scripted_http_server.hpp"
#include "tests/support/process/loopback_http_client.hpp"

namespace eovanti::testing {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

HttpGetRequest loopback(std::uint16_t port, std::string target, HttpHeaderList headers = {}) {
  return HttpGetRequest{"127.0.0.1", port, std::move(target), std::move(headers)};
}

TEST(HttpGet, StatusBodyAndRequestHeaders) {
  ScriptedHttpServer server;
  server.script("/health", {200, R"({"status":"ok"})"});
  server.script("/missing", {404, "introuvable", "text/plain"});

  const HttpGetResult ok =
      http_get(loopback(server.port(), "/health", {{"x-e-ovanti-monitor", "gui"}, {"Authorization", "Bearer t"}}));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 200u);
  ASSERT_TRUE(ok->body);
  EXPECT_EQ(*ok->body, R"({"status":"ok"})");

  const HttpGetResult missing = http_get(loopback(server.port(), "/missing"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404u);
  EXPECT_EQ(missing->body.value_or("?"), "introuvable");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request_line, "GET /health HTTP/1.1");
  EXPECT_EQ(requests[0].values("host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
  EXPECT_EQ(requests[0].values("x-e-ovanti-monitor"), std::vector<std::string>{"gui"});
  EXPECT_EQ(requests[0].values("authorization"), std::vector<std::string>{"Bearer t"});
  EXPECT_TRUE(requests[1].values("authorization").empty());
}

TEST(HttpGet, ConnectionRefused) {
  const std::uint16_t port = free_loopback_port();
  const HttpGetResult answer = http_get(loopback(port, "/health"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "connexion à 127.0.0.1:" + std::to_string(port) + " impossible : Connection refused (os error 111)");
}

// Unusable requests are refused before anything is looked up or sent: a host that is
// not a host name or an address (it could carry a path, a user or a port of its own),
// port 0, a target that is not a path.
TEST(HttpGet, UnusableRequests) {
  ScriptedHttpServer server;
  server.script("/health", {200, "{}"});
  const std::uint16_t port = server.port();
  struct Case {
    HttpGetRequest request;
    std::string error_start;
  };
  const std::vector<Case> cases{
      {{"caisse principale", port, "/health"}, "hôte « caisse principale » invalide"},
      {{"zz::1", port, "/health"}, "hôte « zz::1 » invalide"},
      {{"[::1]", port, "/health"}, "hôte « [::1] » invalide"},
      {{"[::1", port, "/health"}, "hôte « [::1 » invalide"},
      {{"h\xC3\xB4te", port, "/health"}, "hôte « h\xC3\xB4te » invalide"},
      {{"", port, "/health"}, "hôte «  » invalide"},
      {{"127.0.0.1/x", port, "/health"}, "hôte « 127.0.0.1/x » invalide"},
      {{"127.0.0.1?x", port, "/health"}, "hôte « 127.0.0.1?x » invalide"},
      {{"127.0.0.1#x", port, "/health"}, "hôte « 127.0.0.1#x » invalide"},
      {{"u@127.0.0.1", port, "/health"}, "hôte « u@127.0.0.1 » invalide"},
      {{"127.0.0.1:" + std::to_string(port), port, "/health"}, "hôte « 127.0.0.1:"},
      {{"127.0.0.1", 0, "/health"}, "port HTTP 0 invalide"},
      {{"127.0.0.1", port, "/he alth"}, "chemin HTTP « /he alth » invalide"},
      {{"127.0.0.1", port, "health"}, "chemin HTTP « health » invalide"},
      {{"127.0.0.1", port, ""}, "chemin HTTP «  » invalide"},
  };
  for (const Case& c : cases) {
    const HttpGetResult answer = http_get(c.request);
    ASSERT_FALSE(answer) << c.request.host << " " << c.request.target;
    EXPECT_TRUE(answer.error().starts_with(c.error_start)) << answer.error();
  }
  EXPECT_TRUE(server.requests().empty());
}

// A header holding a line break would write a header of its own: refused, nothing sent.
TEST(HttpGet, HeaderWithLineBreakRefused) {
  ScriptedHttpServer server;
  server.script("/health", {200, "{}"});
  for (const HttpHeaderList& headers :
       {HttpHeaderList{{"Authorization", "Bearer a\r\nx-api-key: b"}}, HttpHeaderList{{"x\nname", "v"}},
        HttpHeaderList{{"", "v"}}, HttpHeaderList{{"Authorization", std::string("Bearer a\0b", 10)}}}) {
    const HttpGetResult answer = http_get(loopback(server.port(), "/health", headers));
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("en-tête HTTP « ")) << answer.error();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpGet, BodyLimitOfItsOwn) {
  ScriptedHttpServer server;
  ScriptedAnswer stalled{200, "{}"};
  stalled.before_body = std::chrono::milliseconds(1500);
  server.script("/health", stalled);
  const HttpGetResult answer =
      http_get(loopback(server.port(), "/health"), HttpGetLimits{std::chrono::milliseconds(3000), std::chrono::milliseconds(500)});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200u);
  ASSERT_FALSE(answer->body);
  EXPECT_EQ(answer->body.error(), "corps de la réponse non reçu en 500 ms");
}

// Interim answers (100 Continue, 103 Early Hints) come before the final one, which is
// the answer.
TEST(HttpGet, InterimAnswersArePassedOver) {
  ScriptedHttpServer server;
  ScriptedAnswer answer{200, R"({"status":"ok"})"};
  answer.interim =
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
      "HTTP/1.1 100 Continue\r\n\r\n";
  server.script("/health", answer);
  const HttpGetResult got = http_get(loopback(server.port(), "/health"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200u);
  EXPECT_EQ(got->body.value_or("?"), R"({"status":"ok"})");
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// A peer that never stops sending is held to the limits all the same: interim answers
// without end get the answer's time limit (the reads complete at once, so the limit is
// looked at by the client itself, not left to a timer), a chunk line without end is
// refused once it fills the body limit. The peer gives up after 20 s, so a client that
// ignored its limits would get another text.
TEST(HttpGet, APeerThatNeverStopsIsHeldToTheLimits) {
  struct Case {
    std::string name;
    std::string start;
    std::string endless;
    HttpGetLimits limits;
    // The answer's error, or the body's when the status came.
    std::string answer_error;
    std::string body_error_start;
  };
  const std::vector<Case> cases{
      {"100 Continue without end", "", repeated("HTTP/1.1 100 Continue\r\n\r\n", 1000), {}, "aucune réponse HTTP en 3 s",
       ""},
      {"103 Early Hints without end", "HTTP/1.1 100 Continue\r\n\r\n",
       repeated("HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n", 500), {500ms, 500ms},
       "aucune réponse HTTP en 500 ms", ""},
      {"chunk extension without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;x=",
       std::string(64 * 1024, 'a'), {}, "", "corps de la réponse illisible : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    ScriptedAnswer answer;
    answer.interim = c.start;
    answer.endless = c.endless;
    server.script("/health", answer);
    const HttpGetResult got = http_get(loopback(server.port(), "/health"), c.limits);
    if (!c.answer_error.empty()) {
      ASSERT_FALSE(got) << "status " << got->status;
      EXPECT_EQ(got.error(), c.answer_error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, 200u);
    ASSERT_FALSE(got->body);
    EXPECT_TRUE(got->body.error().starts_with(c.body_error_start)) << got->body.error();
  }
}

// The status and headers stand whatever length the answer announces; only the body is
// refused past the limit, whether the length is announced or the body runs on.
TEST(HttpGet, ABodyPastTheLimitKeepsItsStatus) {
  const std::string too_large = "corps de la réponse trop grand (plus de 1048576 octets)";
  ScriptedHttpServer server;
  ScriptedAnswer announced{401, R"({"code":"UNAUTHORIZED"})"};
  announced.declared_length = 2 * 1024 * 1024;
  server.script("/announced", announced);
  ScriptedAnswer running_on{200, std::string(kHttpGetBodyLimit + 1, ' ')};
  running_on.close_delimited = true;
  server.script("/running-on", running_on);
  ScriptedAnswer at_limit{200, std::string(kHttpGetBodyLimit, ' ')};
  server.script("/at-limit", at_limit);

  const HttpGetResult declared = http_get(loopback(server.port(), "/announced"));
  ASSERT_TRUE(declared) << declared.error();
  EXPECT_EQ(declared->status, 401u);
  ASSERT_FALSE(declared->body);
  EXPECT_EQ(declared->body.error(), too_large);

  const HttpGetResult sent = http_get(loopback(server.port(), "/running-on"));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->status, 200u);
  ASSERT_FALSE(sent->body);
  EXPECT_EQ(sent->body.error(), too_large);

  const HttpGetResult whole = http_get(loopback(server.port(), "/at-limit"));
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_TRUE(whole->body) << whole->body.error();
  EXPECT_EQ(whole->body->size(), kHttpGetBodyLimit);
}

// A look-up that hangs until the test lets it go, counting the look-ups started.
struct HangingLookup {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);

  NameLookup lookup() const {
    return [released = released, started = started](const std::string&) -> NameLookupResult {
      ++*started;
      // Bounded, so that a broken client cannot hold the test run for ever.
      released.wait_for(60s);
      return std::vector<std::string>{"127.0.0.1"};
    };
  }
  ~HangingLookup() {
    try {
      release.set_value();
    } catch (...) {
    }
  }
};

// The answer's time limit covers the name look-up, whatever the system's resolver does:
// the wait ends while the look-up still hangs, and polls that come meanwhile join the
// running look-up instead of starting one thread each.
TEST(HttpGet, ANameLookupThatHangsEndsAtTheAnswerLimit) {
  ScriptedHttpServer server;
  server.script("/health", {200, "{}"});
  HangingLookup hang;
  NameResolver resolver(hang.lookup());

  const HttpGetResult late = http_get({"driver.test", server.port(), "/health"}, {}, resolver);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "aucune réponse HTTP en 3 s");
  EXPECT_EQ(hang.released.wait_for(0s), std::future_status::timeout) << "the look-up was let go before the answer";

  const HttpGetResult again = http_get({"driver.test", server.port(), "/health"}, {500ms, 500ms}, resolver);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "aucune réponse HTTP en 500 ms");
  EXPECT_EQ(hang.started->load(), 1);
  EXPECT_TRUE(server.requests().empty());

  // Once the look-up ends, its addresses serve the next request.
  hang.release.set_value();
  const HttpGetResult reached = http_get({"driver.test", server.port(), "/health"}, {}, resolver);
  ASSERT_TRUE(reached) << reached.error();
  EXPECT_EQ(reached->status, 200u);
  EXPECT_EQ(server.requests().size(), 1u);
}

// A look-up's failure is told with the host's name; an address is never looked up.
TEST(HttpGet, LookupFailureAndAddressesWithoutLookup) {
  int lookups = 0;
  NameResolver resolver([&lookups](const std::string& host) -> NameLookupResult {
    ++lookups;
    return std::unexpected("nom inconnu de " + host);
  });
  const HttpGetResult unknown = http_get({"caisse.test", 38917, "/health"}, {}, resolver);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "adresse « caisse.test » introuvable : nom inconnu de caisse.test");

  ScriptedHttpServer server;
  server.script("/health", {200, "{}"});
  const HttpGetResult direct = http_get(loopback(server.port(), "/health"), {}, resolver);
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(lookups, 1);
}

TEST(ReasonPhrase, Table) {
  const std::vector<std::pair<unsigned, std::string>> cases{
      {100, "100 Continue"},
      {200, "200 OK"},
      {204, "204 No Content"},
      {301, "301 Moved Permanently"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {418, "418 <unknown status code>"},
      {422, "422 Unprocessable Content"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_code_text(code), text);
}

}  // namespace
}  // namespace eovanti::testing
