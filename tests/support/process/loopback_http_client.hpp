#pragma once
// One HTTP/1.1 request over a fresh connection to 127.0.0.1 (or ::1), with a time limit.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/loopback_port.hpp"

namespace eovanti::testing {

struct HttpAnswer {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sends the request (with "Connection: close") and reads one answer; no body is read
// for HEAD. nullopt when the connection fails or the answer does not come in time.
std::optional<HttpAnswer> http_request(uint16_t port, const std::string& method, const std::string& target,
                                       const HeaderList& headers = {},
                                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
                                       bool ipv6 = false);

// A listening socket on 127.0.0.1 (address reuse on, like the driver's), held until
// destroyed.
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace eovanti::testing
