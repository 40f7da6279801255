/*
 * Checks two host-string rules for the HTTP listener: when two bind hosts on one port count as
 * conflicting, and which hosts count as loopback and so need no token. Hosts are trimmed,
 * unbracketed and compared without regard to case. Wildcards clash with everything. A host that is
 * not a standard address, such as a name, a zero-padded dotted quad or an empty string, conflicts
 * with any other host.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "gui/config/http_hosts.hpp"

namespace eovanti {
namespace {

TEST(HttpHosts, ConflictRuleForTwoHostsOnOnePort) {
  struct Case {
    std::string_view a, b;
    bool conflict;
  };
  const Case cases[] = {
      {"0.0.0.0", "127.0.0.1", true},
      {"127.0.0.1", "localhost", true},
      {"127.0.0.1", "::1", true},
      {"[::1]", "127.9.9.9", true},
      {"192.168.1.10", "10.0.0.5", false},
      {"192.168.1.10", "127.0.0.1", false},
      {"::", "192.168.1.10", true},
      {"[::]", "::1", true},
      {"fe80::1", "fe80::2", false},
      {"FE80::1", "fe80::1", true},
      {"192.168.1.10", "192.168.1.10", true},
      {" 192.168.1.10 ", "192.168.1.10", true},
      {"caisse.local", "poste.local", true},
      {"caisse.local", "192.168.1.10", true},
      {"Caisse.Local", "caisse.local", true},
      {"LOCALHOST", "::1", true},
      {"192.168.001.010", "10.0.0.5", true},  // not the standard dotted form: no address
      {"10.0.0", "10.0.0.6", true},
      {"10.0.0.5 x", "10.0.0.6", true},
      {"", "10.0.0.6", true},
  };
  // Each pair is checked in both orders, so the rule must be symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(hosts_conflict(c.a, c.b), c.conflict) << c.a << " / " << c.b;
    EXPECT_EQ(hosts_conflict(c.b, c.a), c.conflict) << c.b << " / " << c.a;
  }
}

TEST(HttpHosts, LoopbackHostsNeedNoToken) {
  for (std::string_view host : {"localhost", "LocalHost", " localhost ", "[::1]", "::1", "127.4.5.6", "127.0.0.1",
                                "0:0:0:0:0:0:0:1", "[[127.0.0.1]]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // Wildcards, other networks, names that only begin with localhost, short or out-of-range dotted
  // forms, IPv4-mapped IPv6, the empty string and host:port strings must all be rejected.
  for (std::string_view host : {"0.0.0.0", "::", "192.168.1.10", "localhost.example", "127.0.0", "128.0.0.1",
                                "::ffff:127.0.0.1", "", "127.0.0.1:80"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace eovanti
