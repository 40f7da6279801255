/*
 * Runs a loopback HTTP server for tests. The constructor binds and listens, then starts an
 * acceptor thread that accepts connections and gives each one its own thread running serve. serve
 * reads the request head and records it. It then looks up the answer scripted for the request's
 * path and sends it: the interim bytes, then either an endless stream or a status line, headers
 * and body with the scripted delays. One mutex guards the answers, the recorded requests, the
 * connection threads and the stop flag.
 */
#include "gui/tests/status/scripted_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace eovanti::testing {

namespace {

// Only ASCII letters are lowered, so recorded header names match the lower-case names that values
// looks up, however the client spelled them.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// False when the client has gone.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
    // which would end the whole test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A return of zero or any error other than EINTR means the client has gone; a partial send
    // drops only the bytes written and loops for the rest.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sends `bytes` over and over until the client goes or 20 s have passed.
void send_without_end(int fd, std::string_view bytes) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up && send_all(fd, bytes)) {
  }
}

RecordedRequest parse_request(const std::string& head) {
  RecordedRequest request;
  std::size_t start = 0;
  bool first = true;
  while (start < head.size()) {
    // A head without a final CRLF ends at the string's end, so its last line is still taken; start
    // then passes the end and the loop stops.
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(start, end - start);
    start = end + 2;
    if (first) {
      request.request_line = line;
      first = false;
      continue;
    }
    const std::size_t colon = line.find(':');
    // Lines without a colon are dropped, and only leading spaces are trimmed: "Authorization:
    // Bearer t" records "Bearer t".
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  return request;
}

}  // namespace

std::vector<std::string> RecordedRequest::values(const std::string& lower_name) const {
  std::vector<std::string> found;
  for (const auto& [name, value] : headers) {
    if (name == lower_name) found.push_back(value);
  }
  return found;
}

ScriptedHttpServer::ScriptedHttpServer(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  // With port 0 the kernel picks a free port, which getsockname reads back below.
  if (port != 0) {
    // A fixed port is taken again at once after an earlier test's connections.
    const int reuse = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first because it is the only code adding to connections_, which is then
// walked without the lock.
ScriptedHttpServer::~ScriptedHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  acceptor_.join();
  for (auto& connection : connections_) connection.join();
  ::close(listen_fd_);
}

void ScriptedHttpServer::script(const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedHttpServer::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 50 ms timeout makes the loop look at stopping_ at least that often, bounding the
    // destructor's wait.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void ScriptedHttpServer::serve(int fd) {
  // Reads the request head (bounded in time), then answers as scripted.
  std::string head;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Stops at the blank line, at the 5 s deadline, or when recv reports a closed or failed
  // connection; a head cut short is still parsed and recorded.
  while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, 50) <= 0) continue;
    char buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const RecordedRequest request = parse_request(head.substr(0, head.find("\r\n\r\n")));
  ScriptedAnswer answer{404, "", "text/plain"};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The path is the text between the first two spaces: "GET /health HTTP/1.1" gives "/health";
    // any other line keeps the 404 default.
    const std::size_t first_blank = request.request_line.find(' ');
    const std::size_t second_blank = request.request_line.find(' ', first_blank + 1);
    if (first_blank != std::string::npos && second_blank != std::string::npos) {
      const auto it = answers_.find(request.request_line.substr(first_blank + 1, second_blank - first_blank - 1));
      // The answer is copied under the lock, so a later script call cannot change it while it is
      // being sent.
      if (it != answers_.end()) answer = it->second;
    }
  }
  send_all(fd, answer.interim);
  // An endless answer skips the delays, the status line and the body.
  if (!answer.endless.empty()) {
    send_without_end(fd, answer.endless);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return;
  }
  std::this_thread::sleep_for(answer.before_headers);
  std::string status_and_headers =
      "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\nContent-Type: " + answer.content_type;
  if (!answer.close_delimited) {
    // declared_length can announce more than is sent, such as 2 MiB for a short 401 body.
    status_and_headers += "\r\nContent-Length: " + std::to_string(answer.declared_length.value_or(answer.body.size()));
  }
  send_all(fd, status_and_headers + "\r\nConnection: close\r\n\r\n");
  std::this_thread::sleep_for(answer.before_body);
  send_all(fd, answer.body);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace eovanti::testing
