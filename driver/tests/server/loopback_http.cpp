/*
 * Implements the blocking loopback client and the endpoint runner used by the server tests.
 * LoopbackConnection keeps one socket and a receive buffer; bytes received past one answer stay
 * buffered for the next read_response, which is what makes pipelined answers readable one by one.
 * EndpointRunner spawns serve_profile_http on a strand served by two io_context threads. It
 * records ready reports, the dropping of the ready sender, and the end of the task in a Shared
 * block guarded by a mutex and condition variable, on which the test thread waits with time
 * limits.
 */
#include "driver/tests/server/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "driver/errors/driver_error.hpp"
#include "driver/context/mcf_runtime.hpp"

namespace eovanti::testing {

namespace {

// ASCII-only lower-casing, so header names can be matched case-insensitively by comparing
// lower-case names.
std::string lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// Returns the first header with that name; callers must pass the name already lower-cased.
std::optional<std::string> RawResponse::header(const std::string& lower_name) const {
  for (const auto& [n, v] : headers) {
    if (n == lower_name) return v;
  }
  return std::nullopt;
}

std::size_t RawResponse::header_count(const std::string& lower_name) const {
  std::size_t n = 0;
  for (const auto& h : headers) n += h.first == lower_name;
  return n;
}

// When connect fails, fd_ is reset to -1, so connected() is false and sending and reading do
// nothing.
LoopbackConnection::LoopbackConnection(uint16_t port, bool ipv6) {
  if (ipv6) {
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  } else {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
}

LoopbackConnection::~LoopbackConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void LoopbackConnection::send_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a socket closed by the server return an error instead of
    // raising SIGPIPE in the test process. On error the loop stops silently, and the following
    // read or close check reveals the state.
    const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Waits for the time remaining before the deadline, then makes one recv of up to 4096 bytes. It
// returns false on timeout, error or end of stream.
bool LoopbackConnection::fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<RawResponse> LoopbackConnection::read_response(bool head, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t end;
  // The terminator may already be buffered from an earlier fill, as with pipelined answers, in
  // which case no read happens.
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  RawResponse r;
  const std::string head_text = buffer_.substr(0, end);
  // Drops the head and its 4-byte terminator, leaving any body and later answers in the buffer.
  buffer_.erase(0, end + 4);
  std::size_t pos = head_text.find("\r\n");
  r.status_line = head_text.substr(0, pos);
  // Takes the three characters after "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200. Lines shorter
  // than 12 characters leave status at 0.
  if (r.status_line.size() >= 12) r.status = static_cast<unsigned>(std::stoul(r.status_line.substr(9, 3)));
  // Walks the lines after the status line; lines without a colon are skipped, and leading spaces
  // are trimmed from values.
  while (pos != std::string::npos) {
    const std::size_t start = pos + 2;
    pos = head_text.find("\r\n", start);
    const std::string line = head_text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  if (!head) {
    // A missing Content-Length means an empty body. HEAD answers carry a length but no body, hence
    // the skip.
    const std::size_t length = std::stoul(r.header("content-length").value_or("0"));
    while (buffer_.size() < length) {
      if (!fill(deadline)) return std::nullopt;
    }
    r.body = buffer_.substr(0, length);
    // Bytes past this body stay in the buffer for the next answer.
    buffer_.erase(0, length);
  }
  return r;
}

// Received data is buffered and the wait continues. It returns true on end of stream or error,
// false if the limit passes first, and true at once for a socket that never connected.
bool LoopbackConnection::closed_by_peer(std::chrono::milliseconds limit) {
  if (fd_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Always HTTP/1.1 with a Host header; extra header lines are appended verbatim.
std::string request_text(const std::string& method, const std::string& target,
                         const std::vector<std::string>& header_lines) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& h : header_lines) out += h + "\r\n";
  out += "\r\n";
  return out;
}

std::optional<RawResponse> fetch(uint16_t port, const std::string& method, const std::string& target,
                                 const std::vector<std::string>& header_lines) {
  LoopbackConnection c(port);
  if (!c.connected()) return std::nullopt;
  c.send_raw(request_text(method, target, header_lines));
  // A HEAD request is read without a body, since its answer has none.
  return c.read_response(method == "HEAD");
}

DriverProfileConfig loopback_config(uint16_t port) {
  DriverProfileConfig c;
  c.profile_number = 1;
  c.name = "Caisse principale";
  c.driver_host = "127.0.0.1";
  c.driver_port = port;
  return c;
}

// The Shared block is held by shared_ptr so the sender and completion callbacks can safely write
// to it wherever they run.
EndpointRunner::EndpointRunner(DriverProfileConfig config, RouteHandlers handlers, HttpEndpointOptions options,
                               bool with_ready_sender)
    : runtime_(std::make_shared<McfRuntime>(std::move(config))) {
  std::optional<ReadySender> sender;
  if (with_ready_sender) {
    // Marks the sender as dropped when its last copy goes.
    struct DropMark {
      explicit DropMark(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
      DropMark(const DropMark&) = delete;
      std::shared_ptr<Shared> shared;
      ~DropMark() {
        std::lock_guard lock(shared->mutex);
        shared->sender_dropped = true;
        shared->cv.notify_all();
      }
    };
    auto mark = std::make_shared<DropMark>(shared_);
    // Each report is appended and waiters are woken; wait_ready returns the first one.
    sender = [shared = shared_, mark](EndpointReadyReport report) {
      std::lock_guard lock(shared->mutex);
      shared->reports.push_back(std::move(report));
      shared->cv.notify_all();
    };
  }
  // The bound cancellation slot lets cancel_.emit reach the task. The completion handler marks the
  // task ended, whether it finished normally, failed or was cancelled.
  boost::asio::co_spawn(strand_, serve_profile_http(runtime_, std::move(sender), std::move(handlers), options),
                        boost::asio::bind_cancellation_slot(cancel_.slot(), [shared = shared_](std::exception_ptr) {
                          std::lock_guard lock(shared->mutex);
                          shared->task_ended = true;
                          shared->cv.notify_all();
                        }));
  // Two threads run the context, so connection work can proceed while the task's own coroutine
  // runs on strand_.
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

// stop() abandons pending work so the joins return even while the task is still serving.
EndpointRunner::~EndpointRunner() {
  io_.stop();
  for (auto& t : threads_) t.join();
}

std::optional<EndpointReadyReport> EndpointRunner::wait_ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  // Returns a copy of the first report, or nullopt if none arrives within the limit.
  if (!shared_->cv.wait_for(lock, limit, [&] { return !shared_->reports.empty(); })) return std::nullopt;
  return shared_->reports.front();
}

bool EndpointRunner::cancel_and_wait(std::chrono::milliseconds limit) {
  // The cancellation signal is not thread-safe, so it is emitted on the task's strand rather than
  // from the test thread.
  boost::asio::post(strand_, [this] { cancel_.emit(boost::asio::cancellation_type::terminal); });
  std::unique_lock lock(shared_->mutex);
  return shared_->cv.wait_for(lock, limit, [&] { return shared_->task_ended; });
}

std::size_t EndpointRunner::reports() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->reports.size();
}

bool EndpointRunner::sender_dropped(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->cv.wait_for(lock, limit, [&] { return shared_->sender_dropped; });
}

}  // namespace eovanti::testing

namespace eovanti::testing {

// Each stub increments its counter, then returns a fixed answer without touching a device.
RouteHandlers stub_handlers(std::shared_ptr<StubCalls> calls) {
  RouteHandlers h;
  h.check = [calls](const HttpRequest&, std::shared_ptr<McfRuntime>) -> boost::asio::awaitable<HttpResponse> {
    ++calls->check;
    co_return json_response(200, R"({"status":"Ready"})");
  };
  h.info = [calls](const HttpRequest&, std::shared_ptr<McfRuntime>) -> boost::asio::awaitable<HttpResponse> {
    ++calls->info;
    co_return error_response(DriverError::device_not_connected("port absent"));
  };
  h.ports = [calls](const HttpRequest&, std::shared_ptr<McfRuntime>) -> boost::asio::awaitable<HttpResponse> {
    ++calls->ports;
    co_return json_response(200, R"({"available":[]})");
  };
  return h;
}

}  // namespace eovanti::testing
