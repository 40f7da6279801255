#pragma once
// A small blocking HTTP/1.1 client over loopback sockets for the server tests, and an
// endpoint task run on its own io_context.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "driver/config/profile_config.hpp"
#include "driver/server/endpoint_ready_report.hpp"
#include "driver/server/http_endpoint.hpp"
#include "tests/support/loopback_port.hpp"

namespace eovanti::testing {

struct RawResponse {
  std::string status_line;
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
  std::size_t header_count(const std::string& lower_name) const;
};

// One client connection to 127.0.0.1 or [::1].
class LoopbackConnection {
 public:
  explicit LoopbackConnection(uint16_t port, bool ipv6 = false);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send_raw(const std::string& bytes);
  // Reads one answer (no body is read for an answer to HEAD); nullopt when the
  // connection closed or nothing came within the time limit.
  std::optional<RawResponse> read_response(bool head = false,
                                           std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
  // True when the server closes the connection within the limit.
  bool closed_by_peer(std::chrono::milliseconds limit);

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string buffer_;
};

// "GET /health HTTP/1.1" with a Host header, the given extra header lines and an empty
// line; one request, answered on a fresh connection.
std::string request_text(const std::string& method, const std::string& target,
                         const std::vector<std::string>& header_lines = {});
std::optional<RawResponse> fetch(uint16_t port, const std::string& method, const std::string& target,
                                 const std::vector<std::string>& header_lines = {});

// Runs serve_profile_http on an io_context with two threads until destroyed.
class EndpointRunner {
 public:
  EndpointRunner(DriverProfileConfig config, RouteHandlers handlers, HttpEndpointOptions options,
                 bool with_ready_sender = true);
  ~EndpointRunner();

  // Waits for the ready report (the first attempt's).
  std::optional<EndpointReadyReport> wait_ready(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  std::size_t reports() const;
  // True once the ready sender has been dropped (waits up to the limit for it).
  bool sender_dropped(std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) const;
  const std::shared_ptr<McfRuntime>& runtime() const { return runtime_; }
  // Cancels the task (as a task set aborts it) and waits for its end; true when it
  // ended within the limit.
  bool cancel_and_wait(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<EndpointReadyReport> reports;
    bool sender_dropped = false;
    bool task_ended = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<McfRuntime> runtime_;
  boost::asio::io_context io_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_{io_.get_executor()};
  boost::asio::cancellation_signal cancel_;
  std::vector<std::thread> threads_;
};

// A config on 127.0.0.1 and the given port.
DriverProfileConfig loopback_config(uint16_t port);

}  // namespace eovanti::testing

namespace eovanti::testing {

// Stand-ins for the device routes: /check answers {"status":"Ready"}, /info the
// DEVICE_NOT_CONNECTED error, /ports {"available":[]}; each call is counted.
struct StubCalls {
  std::atomic<int> check{0};
  std::atomic<int> info{0};
  std::atomic<int> ports{0};
};
RouteHandlers stub_handlers(std::shared_ptr<StubCalls> calls);

}  // namespace eovanti::testing
