/*
 * Turns numeric listen addresses into a sockaddr_storage and opens listening sockets with raw
 * system calls. A parsed ListenAddress carries the length that matches its family, and
 * open_listening_socket hands that length straight to bind. local_port reads the bound port back
 * from the descriptor. split_host_port checks only the port part and leaves the host text to the
 * caller.
 */
#include "driver/server/listen_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "driver/common/os_error.hpp"

namespace eovanti {

namespace {

// At most five digits keeps the value below 100000, so it cannot overflow before the 65535 check.
// "65536" is refused, while "080" gives 80 and "0" is accepted.
std::optional<uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<ListenAddress> parse_numeric_socket_address(std::string_view text) {
  ListenAddress out;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // "]:" must follow the bracket directly, so "[::1]" and "[::1]x80" are refused.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    std::string_view inside = text.substr(1, close - 1);
    uint32_t scope = 0;
    // Only a numeric scope is taken, so "%eth0" fails. The digits are summed in 64 bits, so
    // "4294967296" is caught by the UINT32_MAX check instead of wrapping.
    if (const auto pct = inside.find('%'); pct != std::string_view::npos) {
      const auto digits = inside.substr(pct + 1);
      if (digits.empty() || digits.size() > 10) return std::nullopt;
      uint64_t v = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
      }
      if (v > UINT32_MAX) return std::nullopt;
      scope = static_cast<uint32_t>(v);
      inside = inside.substr(0, pct);
    }
    // close + 2 skips "]:"; an empty port fails in parse_port.
    const auto port = parse_port(text.substr(close + 2));
    if (!port) return std::nullopt;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(*port);
    a.sin6_scope_id = scope;
    // inet_pton needs a NUL-terminated copy of the address without its scope.
    if (::inet_pton(AF_INET6, std::string(inside).c_str(), &a.sin6_addr) != 1) return std::nullopt;
    std::memcpy(&out.storage, &a, sizeof a);
    out.length = sizeof a;
    return out;
  }
  const auto colon = text.find(':');
  // Exactly one colon is required, so an unbracketed IPv6 text such as "::1:80" is refused.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(*port);
  // inet_pton takes exactly four decimal parts, each without leading zeros.
  if (::inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), &a.sin_addr) != 1) return std::nullopt;
  std::memcpy(&out.storage, &a, sizeof a);
  out.length = sizeof a;
  return out;
}

std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view text) {
  // The last colon is used, so "[::1]:80" splits into "[::1]" and "80" with the brackets kept. The
  // host part is not checked and may be empty.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (!parse_port(text.substr(colon + 1))) return std::nullopt;
  return std::pair{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::expected<int, std::string> open_listening_socket(const ListenAddress& address) {
  const int fd = ::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_os_error_text());
  // errno is passed in as an argument, so it is read before close runs and close cannot change the
  // reported error. Closing here keeps a failed bind or listen from leaking the descriptor.
  auto fail_with = [fd](int err) {
    ::close(fd);
    return std::unexpected(os_error_text(err));
  };
  const int on = 1;
  // Address reuse only: a second listener on the same port must still be refused.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail_with(errno);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) return fail_with(errno);
  // A negative backlog is taken as the system's maximum.
  if (::listen(fd, -1) != 0) return fail_with(errno);
  return fd;
}

// Because parse_port accepts port 0, this is how the port the system assigned is learned; any
// family other than IPv4 or IPv6 gives nullopt.
std::optional<unsigned> local_port(int fd) {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len) != 0) return std::nullopt;
  if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
  if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
  return std::nullopt;
}

}  // namespace eovanti
