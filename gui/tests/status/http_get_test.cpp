// The blocking GET of the status poll against a scripted loopback server, its refusals
// of unusable URLs and headers, and the reason-phrase table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/status/http_get.hpp"
#include "gui/status/reason_phrase.hpp"
#include "gui/tests/status/scripted_http_server.hpp"
#include "tests/support/process/loopback_http_client.hpp"

namespace eovanti::testing {
namespace {

TEST(HttpGet, StatusBodyAndRequestHeaders) {
  ScriptedHttpServer server;
  server.script("/health", {200, R"({"status":"ok"})"});
  server.script("/missing", {404, "introuvable", "text/plain"});
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  const HttpGetResult ok = http_get(base + "/health", {{"x-e-ovanti-monitor", "gui"}, {"Authorization", "Bearer t"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status, 200u);
  ASSERT_TRUE(ok->body);
  EXPECT_EQ(*ok->body, R"({"status":"ok"})");

  const HttpGetResult missing = http_get(base + "/missing", {});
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
  const HttpGetResult answer = http_get("http://127.0.0.1:" + std::to_string(port) + "/health", {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "connexion à 127.0.0.1:" + std::to_string(port) + " impossible : Connection refused (os error 111)");
}

// Unusable URLs are refused before anything is resolved or sent.
TEST(HttpGet, UnusableUrls) {
  for (const std::string url : {"https://127.0.0.1:38917/health", "127.0.0.1:38917/health",
                                "http://caisse principale:38917/health", "http://[zz::1]:38917/health",
                                "http://[::1:38917/health", "http://[::1]x/health", "http://127.0.0.1:99999/health",
                                "http://127.0.0.1:0/health", "http://127.0.0.1:38a/health", "http://:38917/health",
                                "http://127.0.0.1:38917/he alth", "http://h\xC3\xB4te:38917/"}) {
    const HttpGetResult answer = http_get(url, {});
    ASSERT_FALSE(answer) << url;
    EXPECT_TRUE(answer.error().starts_with("URL invalide « ")) << answer.error();
  }
}

// A header holding a line break would write a header of its own: refused, nothing sent.
TEST(HttpGet, HeaderWithLineBreakRefused) {
  ScriptedHttpServer server;
  server.script("/health", {200, "{}"});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/health";
  for (const HttpHeaderList& headers :
       {HttpHeaderList{{"Authorization", "Bearer a\r\nx-api-key: b"}}, HttpHeaderList{{"x\nname", "v"}},
        HttpHeaderList{{"", "v"}}, HttpHeaderList{{"Authorization", std::string("Bearer a\0b", 10)}}}) {
    const HttpGetResult answer = http_get(url, headers);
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
  const HttpGetResult answer = http_get("http://127.0.0.1:" + std::to_string(server.port()) + "/health", {},
                                        HttpGetLimits{std::chrono::milliseconds(3000), std::chrono::milliseconds(500)});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200u);
  ASSERT_FALSE(answer->body);
  EXPECT_EQ(answer->body.error(), "corps de la réponse non reçu en 500 ms");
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
