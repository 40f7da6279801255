/*
 * Tests how the WebSocket upgrade request is prepared: the header value checks, the profile id and
 * Authorization headers built from a profile number and an API key, and the endpoint URL and
 * authority. A header value is valid unless it holds CR, LF, NUL or another control byte other
 * than tab. It is writable only if, in addition, every byte is ASCII. A key that fails the check
 * is refused with a fixed error text that does not contain the key.
 */
#include "driver/ws_client/ws_upgrade_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/ws_client/ws_endpoint.hpp"

namespace eovanti {
namespace {

TEST(WsUpgradeRequest, HeaderValueRules) {
  struct Case {
    std::string value;
    bool valid;
    bool writable;
  };
  const Case cases[] = {
      {"Bearer abc-123", true, true},
      {"", true, true},
      {"Bearer    ", true, true},
      {"Bearer a\tb", true, true},
      {"Bearer a\nb", false, false},
      {"Bearer a\rb", false, false},
      {std::string("Bearer a\0b", 10), false, false},
      {"Bearer \x1f", false, false},
      {"Bearer \x7f", false, false},
      {"Bearer cl\xc3\xa9", true, false},  // passes the check, cannot be written
      {"Bearer \x80", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.value));
    EXPECT_EQ(is_valid_header_value(c.value), c.valid);
    EXPECT_EQ(is_writable_header_value(c.value), c.writable);
  }
}

TEST(WsUpgradeRequest, ProfileIdAndBearerHeaders) {
  // The profile id is the decimal form of the number, and the key is prefixed with "Bearer ".
  auto headers = build_upgrade_headers(7, "k-123");
  ASSERT_TRUE(headers.has_value());
  EXPECT_EQ(headers->profile_id, "7");
  EXPECT_EQ(headers->authorization, "Bearer k-123");

  // The largest unsigned 64-bit value shows that the id is formatted in full, with no sign.
  auto large = build_upgrade_headers(18446744073709551615ull, "");
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(large->profile_id, "18446744073709551615");
  EXPECT_EQ(large->authorization, "");  // no authorization header at all

  auto blanks = build_upgrade_headers(1, "  ");
  ASSERT_TRUE(blanks.has_value());
  EXPECT_EQ(blanks->authorization, "Bearer   ");  // sent as stored, not trimmed
}

TEST(WsUpgradeRequest, KeyWithControlCharacterIsRefusedWithoutItsValue) {
  // Each key holds a control character, either in the middle or at the end.
  for (const std::string& key : std::vector<std::string>{"abc\ndef", "abc\r", std::string("a\0b", 3), "x\x7f"}) {
    auto headers = build_upgrade_headers(1, key);
    ASSERT_FALSE(headers.has_value());
    // The error text is the same for every key and does not contain the key's bytes.
    EXPECT_EQ(headers.error(), "API key invalide : failed to parse header value");
  }
}

// Port 443 is left out of both the URL and the authority, other ports are appended, and an IPv6
// host is put in brackets.
TEST(WsUpgradeRequest, EndpointAddress) {
  struct Case {
    WsEndpoint endpoint;
    std::string url;
    std::string authority;
  };
  const Case cases[] = {
      {{"mcf.e-ovanti.invalid", 443, ""}, "wss://mcf.e-ovanti.invalid/api/mcf-ws", "mcf.e-ovanti.invalid"},
      {{"127.0.0.1", 8443, ""}, "wss://127.0.0.1:8443/api/mcf-ws", "127.0.0.1:8443"},
      {{"::1", 443, ""}, "wss://[::1]/api/mcf-ws", "[::1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ws_endpoint_url(c.endpoint), c.url);
    EXPECT_EQ(ws_endpoint_authority(c.endpoint), c.authority);
    EXPECT_TRUE(check_upgrade_endpoint(c.endpoint).has_value());
  }
  // An empty host, or one with a space, slash or at sign, is refused with an error starting "URL
  // invalide : ".
  for (std::string host : {"", "bad host", "a/b", "a@b"}) {
    auto checked = check_upgrade_endpoint(WsEndpoint{host, 443, ""});
    ASSERT_FALSE(checked.has_value()) << host;
    EXPECT_TRUE(checked.error().starts_with("URL invalide : ")) << checked.error();
  }
}

TEST(WsUpgradeRequest, BuiltInEndpointIsTheBuildsLoopbackHost) {
  // Whatever host the build was given, the endpoint is complete and carries its roots.
  const WsEndpoint& endpoint = builtin_ws_endpoint();
  EXPECT_FALSE(endpoint.host.empty());
  EXPECT_EQ(ws_endpoint_url(endpoint).substr(0, 6), "wss://");
  // The root certificates are held as PEM text.
  EXPECT_NE(endpoint.roots_pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

}  // namespace
}  // namespace eovanti
