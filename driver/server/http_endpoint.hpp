#pragma once
// The long-lived task that gives one MCF profile its local HTTP diagnostics API: it
// listens on the profile's DRIVER_HOST and DRIVER_PORT, reports once whether its first
// attempt listens, serves the router over HTTP/1.1 and retries a failed attempt.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "driver/server/endpoint_ready_report.hpp"
#include "driver/server/router.hpp"

namespace eovanti {

struct McfRuntime;

struct HttpEndpointOptions {
  // Pause between a failed attempt and the next.
  std::chrono::milliseconds retry_delay{2000};
  // A connection that sends nothing for this long (between requests, or while a request
  // or an answer is on its way) is closed.
  std::chrono::milliseconds idle_timeout{60000};
  // Pause after an accept error that is not the peer's doing.
  std::chrono::milliseconds accept_error_pause{1000};
};

// The task body; it never completes on its own. Spawn it on the driver's executor (every
// connection is a coroutine of its own on that executor). The ready sender, when given, receives one
// report from the first attempt and is dropped right after. Ends only by cancellation or
// when its executor goes away.
boost::asio::awaitable<void> serve_profile_http(std::shared_ptr<McfRuntime> runtime,
                                                std::optional<ReadySender> ready_sender, RouteHandlers handlers,
                                                HttpEndpointOptions options = {});

}  // namespace eovanti
