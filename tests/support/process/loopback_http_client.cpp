/*
 * Sends one HTTP/1.1 request over a fresh loopback connection and parses a single answer; it also
 * reserves a loopback port by holding a listening socket. http_request connects and writes the
 * whole request. It then calls fill until the header block ends and parses the status line and
 * headers. The body is read by Content-Length or until the stream ends, all under one deadline
 * shared by every read.
 */
#include "tests/support/process/loopback_http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace eovanti::testing {

namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

class Socket {
 public:
  explicit Socket(int family = AF_INET) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor to the caller, after which the destructor closes nothing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Reads more bytes into `buffer`; false on end of stream, error or deadline.
bool fill(int fd, std::string& buffer, Clock::time_point deadline) {
  // Each call waits only for what is left of the shared deadline, so the limit bounds the whole
  // answer rather than each read.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
  char chunk[8192];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

std::optional<std::string> HttpAnswer::header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

std::optional<HttpAnswer> http_request(uint16_t port, const std::string& method, const std::string& target,
                                       const HeaderList& headers, std::chrono::milliseconds limit, bool ipv6) {
  const auto deadline = Clock::now() + limit;
  Socket socket(ipv6 ? AF_INET6 : AF_INET);
  if (socket.get() < 0) return std::nullopt;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  } else {
    const sockaddr_in address = loopback(port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  }

  const std::string authority = ipv6 ? "[::1]:" + std::to_string(port) : "127.0.0.1:" + std::to_string(port);
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  // Connection: close makes the server end the stream after its answer, which is what ends a body
  // sent without Content-Length.
  request += "Connection: close\r\n\r\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    const ssize_t n = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return std::nullopt;
    sent += static_cast<std::size_t>(n);
  }

  std::string buffer;
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(socket.get(), buffer, deadline)) return std::nullopt;
  }
  HttpAnswer answer;
  const std::string head = buffer.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  // Twelve characters is the shortest line holding a three-digit code, as in "HTTP/1.1 200"; a
  // code that is not numeric makes stoul throw.
  if (status_line.size() < 12 || status_line.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
  answer.status = static_cast<unsigned>(std::stoul(status_line.substr(9, 3)));
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Leading spaces of the value are dropped and trailing ones kept; a line without a colon has
    // already been skipped.
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    answer.headers.emplace_back(lower(line.substr(0, colon)), value);
  }

  // The body starts with whatever arrived past the blank line; for HEAD nothing more is read.
  std::string body = buffer.substr(head_end + 4);
  if (method != "HEAD") {
    const auto length = answer.header("content-length");
    if (length) {
      const std::size_t expected = std::stoul(*length);
      while (body.size() < expected) {
        if (!fill(socket.get(), body, deadline)) return std::nullopt;
      }
      // Bytes past Content-Length are cut off: with a Content-Length of 5 and 8 bytes read, 5 are
      // kept.
      body.resize(expected);
    } else {
      // Reads until end of stream, an error or the deadline; whichever it is, the answer is still
      // returned.
      while (fill(socket.get(), body, deadline)) {
      }
    }
  }
  answer.body = std::move(body);
  return answer;
}

HeldPort::HeldPort() {
  Socket socket;
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Port 0 lets the kernel choose a free port, which getsockname then reports.
  const sockaddr_in address = loopback(0);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 1) != 0) {
    throw std::runtime_error("bind");
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.sin_port);
  // Released so that the Socket destructor leaves it open: the port stays taken until this object
  // is destroyed.
  fd_ = socket.release();
}

HeldPort::~HeldPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace eovanti::testing
