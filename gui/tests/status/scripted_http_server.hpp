#pragma once
// A TCP server on 127.0.0.1 that answers each request with a scripted answer: the
// status line and headers after a chosen delay, then the body after another. It records
// every request it read.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace eovanti::testing {

struct ScriptedAnswer {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds before_headers{0};
  std::chrono::milliseconds before_body{0};
  // Bytes sent at once, before the delay and the status line: interim answers such as
  // "HTTP/1.1 100 Continue\r\n\r\n".
  std::string interim{};
  // Sent over and over after `interim`, without pause, in place of the rest of the
  // answer, until the client goes (at most 20 s): a peer that never stops answering.
  std::string endless{};
  // The Content-Length announced, when not the body's size.
  std::optional<std::uint64_t> declared_length{};
  // No Content-Length: the body ends when the connection closes.
  bool close_delimited = false;
};

struct RecordedRequest {
  std::string request_line;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased

  // The values of a header, in order.
  std::vector<std::string> values(const std::string& lower_name) const;
};

class ScriptedHttpServer {
 public:
  // Listens on 127.0.0.1, on a free port or on `port`; throws when it cannot bind.
  explicit ScriptedHttpServer(std::uint16_t port = 0);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }

  // The answer to requests for `path`; a path without one gets 404.
  void script(const std::string& path, ScriptedAnswer answer);
  std::vector<RecordedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, ScriptedAnswer> answers_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
  bool stopping_ = false;
  std::thread acceptor_;
};

}  // namespace eovanti::testing
