#pragma once
// Listening sockets of the local HTTP API, opened with the system calls directly so that
// every option is the driver's own choice.

#include <sys/socket.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace eovanti {

struct ListenAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
};

// A numeric socket address: dotted IPv4 with a port ("127.0.0.1:38917") or an IPv6
// address in square brackets with a port ("[::1]:38917", an optional numeric scope
// after %). Anything else, a host name or an IPv6 address without brackets, is nullopt.
std::optional<ListenAddress> parse_numeric_socket_address(std::string_view text);

// Splits "host:port" at its last colon; nullopt when there is no colon or the port is
// not a decimal number within 16 bits.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view text);

// A TCP socket of the address's family, non-blocking and close-on-exec, with address
// reuse on, bound, listening with the system's largest backlog. The descriptor, or the
// system's text of the step that failed (the socket is then closed).
std::expected<int, std::string> open_listening_socket(const ListenAddress& address);

// The port a bound socket listens on (for tests and logs).
std::optional<unsigned> local_port(int fd);

}  // namespace eovanti
