#pragma once
// The device routes of the local HTTP API: /check, /info and /ports.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "driver/errors/driver_error.hpp"
#include "driver/server/http_message.hpp"
#include "driver/server/router.hpp"

namespace eovanti {

struct McfRuntime;

inline constexpr std::string_view kMonitorDriverId = "e-ovanti-multi-mcf";

// The plain /check body for the outcome of a connectivity check.
nlohmann::json check_status_json(const Status& outcome);
// The monitor /check body: the outcome and the device state read after it.
nlohmann::json monitor_check_json(McfRuntime& runtime, const Status& outcome);

boost::asio::awaitable<HttpResponse> check_handler(const HttpRequest& request, std::shared_ptr<McfRuntime> runtime);
boost::asio::awaitable<HttpResponse> info_handler(const HttpRequest& request, std::shared_ptr<McfRuntime> runtime);
boost::asio::awaitable<HttpResponse> ports_handler(const HttpRequest& request, std::shared_ptr<McfRuntime> runtime);

// The three handlers, ready for the endpoint task.
RouteHandlers device_route_handlers();

}  // namespace eovanti
