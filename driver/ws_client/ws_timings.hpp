#pragma once
// The timings of the hosted-service link. The driver runs with the defaults; tests pass
// shorter ones.

#include <chrono>

namespace eovanti {

struct WsTimings {
  using Duration = std::chrono::steady_clock::duration;

  // The unit of the reconnection table (waits of 1, 2, 4 ... 60 and 300, the 10 rule)
  // and of the texts that count seconds.
  Duration second = std::chrono::seconds(1);
  // Period of the keep-alive PING.
  Duration ping_period = std::chrono::seconds(30);
  // Silence after which the link is taken for dead (checked on each PING tick).
  Duration silence_limit = std::chrono::seconds(95);
  // Bound of one send (the write and its flush).
  Duration write_timeout = std::chrono::seconds(5);
  // Bound of the connection steps of one attempt: name resolution, TCP, TLS and the
  // WebSocket upgrade.
  Duration connect_timeout = std::chrono::seconds(30);
};

}  // namespace eovanti
