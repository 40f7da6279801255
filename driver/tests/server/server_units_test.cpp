/*
 * Unit tests for the server's building blocks, mostly as tables of inputs and expected results:
 * constant-time comparison, header text rules, monitor detection, request path, token check, CORS
 * origin matching, numeric listen-address parsing, and the options of the listening socket.
 * request_with builds a GET request carrying just the headers and target a case needs.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "driver/server/constant_time.hpp"
#include "driver/server/http_message.hpp"
#include "driver/server/listen_socket.hpp"
#include "driver/server/router.hpp"
#include "driver/tests/server/loopback_http.hpp"

namespace eovanti {
namespace {

TEST(ConstantTimeEqual, Table) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Unequal lengths never compare equal, even when the shorter side padded with 0 would match, as
  // with "ab\0" against "ab".
  const std::vector<Case> cases = {
      {"", "", true},          {"s3cret", "s3cret", true}, {"s3cret", "s3creT", false},
      {"s3cret", "s3cre", false}, {"s3cre", "s3cret", false}, {"", "x", false},
      // A missing byte counts as 0, but the lengths are folded in too.
      {std::string("ab\0", 3), "ab", false}, {"x", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// Visible header text allows space and tab but no control byte, DEL or byte above 126. A valid
// header value also allows bytes above 127 but still refuses DEL and newline.
TEST(HeaderRules, VisibleTextAndValidValues) {
  EXPECT_TRUE(is_visible_header_text("Bearer abc\t~"));
  EXPECT_TRUE(is_visible_header_text(""));
  EXPECT_FALSE(is_visible_header_text("caf\xC3\xA9"));
  EXPECT_FALSE(is_visible_header_text("a\x7f"));
  EXPECT_FALSE(is_visible_header_text("a\x01"));
  EXPECT_TRUE(is_valid_header_value("http://caf\xC3\xA9.example"));
  EXPECT_FALSE(is_valid_header_value("http://a\x7f.example"));
  EXPECT_FALSE(is_valid_header_value("http://a\n.example"));
  EXPECT_TRUE(is_valid_header_value("a\tb"));
}

// Only the method, target and headers are set; the tests read nothing else.
HttpRequest request_with(HttpHeaders headers, std::string target = "/health") {
  HttpRequest r;
  r.method = "GET";
  r.target = std::move(target);
  r.headers = std::move(headers);
  return r;
}

TEST(HeaderRules, MonitorRequest) {
  struct Case {
    HttpHeaders headers;
    bool monitor;
  };
  // The header name matches in any case and the value is "gui" in any case, with nothing around
  // it. Only the first monitor header counts.
  const std::vector<Case> cases = {
      {{{"x-e-ovanti-monitor", "gui"}}, true},
      {{{"X-E-Ovanti-Monitor", "GUI"}}, true},
      {{{"x-e-ovanti-monitor", "Gui"}}, true},
      {{{"x-e-ovanti-monitor", "gui "}}, false},
      {{{"x-e-ovanti-monitor", "guide"}}, false},
      {{{"x-e-ovanti-monitor", ""}}, false},
      {{{"x-e-ovanti-monitor", "no"}, {"x-e-ovanti-monitor", "gui"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_monitor_request(request_with(c.headers)), c.monitor);
}

TEST(HttpRequestPath, WithoutQuery) {
  // The path is cut at the first '?'. An absolute-form target keeps only its path, or "/" when it
  // has none, and "*" is kept as is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/health", "/health"},          {"/health?x=1", "/health"},      {"/health/", "/health/"},
      {"/a?b?c", "/a"},                {"http://h:1/check?q", "/check"}, {"http://h:1", "/"},
      {"*", "*"},
  };
  for (const auto& [target, path] : cases) EXPECT_EQ(request_with({}, target).path(), path) << target;
}

TEST(TokenCheck, Table) {
  struct Case {
    std::string name;
    std::string token;
    HttpHeaders headers;
    bool accepted;
  };
  // The configured token is trimmed first. A token made only of blanks, including a no-break
  // space, accepts every request. Sent values are never trimmed. Either header alone can pass, and
  // only the first Authorization counts.
  const std::vector<Case> cases = {
      {"no token configured", "", {}, true},
      {"blank token configured", " \t\u00a0", {{"authorization", "Bearer x"}}, true},
      {"no header", "tok", {}, false},
      {"bearer", "tok", {{"Authorization", "Bearer tok"}}, true},
      {"configured with blanks", "  tok\n", {{"authorization", "Bearer tok"}}, true},
      {"key", "tok", {{"X-Api-Key", "tok"}}, true},
      {"small b", "tok", {{"authorization", "bearer tok"}}, false},
      {"two blanks", "tok", {{"authorization", "Bearer  tok"}}, false},
      {"two blanks, good key", "tok", {{"authorization", "Bearer  tok"}, {"x-api-key", "tok"}}, true},
      {"wrong bearer, good key", "tok", {{"authorization", "Bearer no"}, {"x-api-key", "tok"}}, true},
      {"good bearer, wrong key", "tok", {{"authorization", "Bearer tok"}, {"x-api-key", "no"}}, true},
      {"prefix only", "tok", {{"authorization", "Bearer "}}, false},
      {"shorter than the prefix", "tok", {{"authorization", "Beare"}}, false},
      {"bearer not trimmed", "tok", {{"authorization", "Bearer tok "}}, false},
      {"key not trimmed", "tok", {{"x-api-key", " tok"}}, false},
      {"first authorization only", "tok", {{"authorization", "Bearer no"}, {"authorization", "Bearer tok"}}, false},
      {"byte above 126", "tok\xC3\xA9", {{"x-api-key", "tok\xC3\xA9"}}, false},
      {"control byte in bearer", "tok", {{"authorization", "Bearer tok\x01"}}, false},
      {"prefix of the token", "token", {{"x-api-key", "tok"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_has_api_token(request_with(c.headers), c.token), c.accepted) << c.name;
  }
}

TEST(CorsPolicyTest, InvalidEntriesLeftOutAndExactMatch) {
  // Entries with a control byte or DEL are dropped at construction. Matching is exact: a trailing
  // slash or a different scheme case is refused, and so is a request without Origin.
  CorsPolicy p({"http://a.example", "http://b\x01.example", "https://c.example", "http://d\x7f"});
  EXPECT_EQ(p.allowed_origins(), (std::vector<std::string>{"http://a.example", "https://c.example"}));
  EXPECT_EQ(p.allow_origin_for(request_with({{"Origin", "https://c.example"}})), "https://c.example");
  EXPECT_FALSE(p.allow_origin_for(request_with({{"Origin", "https://c.example/"}})));
  EXPECT_FALSE(p.allow_origin_for(request_with({{"Origin", "HTTP://a.example"}})));
  EXPECT_FALSE(p.allow_origin_for(request_with({})));
  EXPECT_FALSE(CorsPolicy({}).allow_origin_for(request_with({{"Origin", "http://a.example"}})));
}

TEST(ListenAddressParsing, NumericSocketAddresses) {
  struct Case {
    std::string text;
    int family;  // 0: not numeric
    unsigned port;
  };
  // Only dotted quads without leading zeros, bracketed IPv6 with a numeric scope, and a port from
  // 0 to 65535 parse. Hostnames and surrounding blanks are refused.
  const std::vector<Case> cases = {
      {"127.0.0.1:38917", AF_INET, 38917},
      {"0.0.0.0:1", AF_INET, 1},
      {"[::1]:38917", AF_INET6, 38917},
      {"[fe80::1%2]:80", AF_INET6, 80},
      {"::1:38917", 0, 0},
      {"localhost:38917", 0, 0},
      {" 127.0.0.1:38917", 0, 0},
      {"127.0.0.1 :38917", 0, 0},
      {"127.0.0.01:38917", 0, 0},
      {"127.1:38917", 0, 0},
      {"127.0.0.1:65536", 0, 0},
      {"127.0.0.1:", 0, 0},
      {"[::1]", 0, 0},
      {"[::1%eth0]:80", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto a = parse_numeric_socket_address(c.text);
    if (c.family == 0) {
      EXPECT_FALSE(a);
      continue;
    }
    ASSERT_TRUE(a);
    EXPECT_EQ(a->family(), c.family);
    // The port sits in the family-specific struct inside storage and is stored in network order,
    // hence ntohs.
    const auto port = c.family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&a->storage)->sin_port)
                                          : ntohs(reinterpret_cast<const sockaddr_in6*>(&a->storage)->sin6_port);
    EXPECT_EQ(port, c.port);
  }
}

TEST(ListenAddressParsing, SplitAtTheLastColon) {
  // The split is at the last colon with no trimming, and a port that is not a number gives
  // nothing.
  EXPECT_EQ(split_host_port("::1:38917"), (std::pair<std::string, std::string>{"::1", "38917"}));
  EXPECT_EQ(split_host_port(" localhost :80"), (std::pair<std::string, std::string>{" localhost ", "80"}));
  EXPECT_FALSE(split_host_port("localhost"));
  EXPECT_FALSE(split_host_port("localhost:http"));
}

// The socket has SO_REUSEADDR set but not SO_REUSEPORT, so a second listener on the same address
// is refused. It is also close-on-exec and non-blocking.
TEST(ListeningSocket, OptionsAndRefusalOfASecondListener) {
  const uint16_t port = testing::free_loopback_port();
  const auto address = parse_numeric_socket_address("127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(address);
  const auto fd = open_listening_socket(*address);
  ASSERT_TRUE(fd) << fd.error();
  int value = 0;
  socklen_t len = sizeof value;
  ASSERT_EQ(::getsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &value, &len), 0);
  EXPECT_NE(value, 0);
  // Preset to 1, so the 0 read back must have been written by getsockopt.
  value = 1;
  ASSERT_EQ(::getsockopt(*fd, SOL_SOCKET, SO_REUSEPORT, &value, &len), 0);
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(*fd, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(local_port(*fd), port);

  const auto second = open_listening_socket(*address);
  ASSERT_FALSE(second);
  // The text of the failed open is passed on as is.
  EXPECT_EQ(second.error(), "Address already in use (os error 98)");
  ::close(*fd);
}

}  // namespace
}  // namespace eovanti
