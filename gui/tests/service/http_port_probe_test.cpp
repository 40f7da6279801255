/*
 * Tests probe_http_ports. It takes each profile's HTTP host and port, tries to bind them, and
 * reports the first one that fails in a message naming the profile number, host and port. The
 * listeners it opens are released afterwards, so the addresses stay free for the driver. The tests
 * use real loopback sockets, including a small holder for an IPv6 port that skips the test where
 * ::1 is unavailable.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/service/http_port_probe.hpp"
#include "tests/support/process/loopback_http_client.hpp"

namespace eovanti::gui {
namespace {

using testing::free_loopback_port;
using testing::HeldPort;

// Builds a target with only the profile number, host and port set; the other fields keep their
// defaults.
ProbeTarget target(std::uint64_t profile_number, std::string host, std::uint16_t port) {
  ProbeTarget t;
  t.profile_number = profile_number;
  t.driver_host = std::move(host);
  t.driver_port = port;
  return t;
}

// The expected failure text. The host appears as it was probed, for example "::1" for " [::1] ".
std::string occupied(std::uint64_t profile, const std::string& host, std::uint16_t port, const std::string& error) {
  return fmt::format(
      "MCF {} : adresse HTTP {}:{} occupée ou inaccessible ({}). Vérifiez l'ancien driver avant de démarrer ; aucun "
      "processus inconnu n'a été arrêté.",
      profile, host, port, error);
}

// A listening socket on ::1, or none where this machine has no IPv6 loopback.
class HeldIpv6Port {
 public:
  // If socket, bind, listen or getsockname fails, the socket is closed and fd_ is left at -1, so
  // usable() reports false.
  HeldIpv6Port() {
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // The zeroed address has port 0, so the kernel picks a free port, which getsockname reads
    // back.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    // sin6_port is in network byte order and is converted for the comparison.
    port_ = ntohs(address.sin6_port);
  }
  ~HeldIpv6Port() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool usable() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(ProbeHttpPorts, AnEmptyListPasses) { EXPECT_TRUE(probe_http_ports({}).has_value()); }

TEST(ProbeHttpPorts, FreeAddressesPassAndAreFreeAfterwards) {
  const std::uint16_t first = free_loopback_port();
  const std::uint16_t second = free_loopback_port();
  // The second host is padded " localhost ", so trimming and name handling are exercised too.
  ASSERT_TRUE(probe_http_ports({target(1, "127.0.0.1", first), target(2, " localhost ", second)}).has_value());
  // The listeners were closed: the same addresses pass again.
  EXPECT_TRUE(probe_http_ports({target(1, "127.0.0.1", first)}).has_value());
}

TEST(ProbeHttpPorts, APortHeldByAnotherProgramFailsWithItsProfile) {
  HeldPort held;
  const std::uint16_t free = free_loopback_port();
  // Only the second of three targets is taken, so the message must name profile 2 and its port.
  const auto failed = probe_http_ports({target(1, "127.0.0.1", free), target(2, "127.0.0.1", held.port()),
                                        target(3, "127.0.0.1", free_loopback_port())});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), occupied(2, "127.0.0.1", held.port(), "Address already in use (os error 98)"));
}

TEST(ProbeHttpPorts, TwoProfilesOnOneAddressCollide) {
  const std::uint16_t port = free_loopback_port();
  // The port is free beforehand. The clash comes from the probe still holding profile 1's listener
  // while it binds profile 2, which is the profile blamed.
  const auto failed = probe_http_ports({target(1, "127.0.0.1", port), target(2, "127.0.0.1", port)});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), occupied(2, "127.0.0.1", port, "Address already in use (os error 98)"));
}

TEST(ProbeHttpPorts, ABracketedIpv6HostIsProbedWithoutItsBrackets) {
  HeldIpv6Port held;
  // Machines without an IPv6 loopback skip this case rather than fail it.
  if (!held.usable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const auto failed = probe_http_ports({target(1, " [::1] ", held.port())});
  ASSERT_FALSE(failed.has_value());
  // The spaces and brackets are gone from the reported host.
  EXPECT_EQ(failed.error(), occupied(1, "::1", held.port(), "Address already in use (os error 98)"));
}

}  // namespace
}  // namespace eovanti::gui
