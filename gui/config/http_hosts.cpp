/*
 * Decides whether two HTTP listener hosts on one port would clash. Each host is bracket-stripped
 * and lower-cased, then read as an IPv4 or IPv6 address by inet_pton, with localhost read as
 * 127.0.0.1. Anything that does not read as an address is counted as a conflict.
 */
#include "gui/config/http_hosts.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <string>

#include "driver/common/unicode_text.hpp"

namespace eovanti {
namespace {

struct IpAddress {
  bool v6 = false;
  in_addr v4_addr{};
  in6_addr v6_addr{};

  bool is_loopback() const {
    if (!v6) return (ntohl(v4_addr.s_addr) >> 24) == 127;
    return IN6_IS_ADDR_LOOPBACK(&v6_addr);
  }
  bool is_unspecified() const {
    if (!v6) return v4_addr.s_addr == 0;
    return IN6_IS_ADDR_UNSPECIFIED(&v6_addr);
  }
};

// The whole text as a dotted IPv4 address or an IPv6 address.
std::optional<IpAddress> parse_ip(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;  // the whole text must be read
  IpAddress ip;
  if (::inet_pton(AF_INET, text.c_str(), &ip.v4_addr) == 1) return ip;
  ip.v6 = true;
  if (::inet_pton(AF_INET6, text.c_str(), &ip.v6_addr) == 1) return ip;
  return std::nullopt;
}

std::optional<IpAddress> host_address(const std::string& normalized) {
  return parse_ip(normalized == "localhost" ? std::string("127.0.0.1") : normalized);
}

}  // namespace

bool hosts_conflict(std::string_view a, std::string_view b) {
  const std::string na = ascii_lower(bare_host(a));
  const std::string nb = ascii_lower(bare_host(b));
  if (na == nb) return true;
  const std::optional<IpAddress> ia = host_address(na);
  const std::optional<IpAddress> ib = host_address(nb);
  if (!ia || !ib) return true;
  if (ia->is_unspecified() || ib->is_unspecified()) return true;
  return ia->is_loopback() && ib->is_loopback();
}

}  // namespace eovanti
