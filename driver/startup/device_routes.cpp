/*
 * Provides the three device route handlers that the router serves at /check, /info and /ports, and
 * bundles them in device_route_handlers. Each handler awaits a device query on the profile's
 * runtime. Every check answer is a 200 with JSON. An info or ports failure becomes the local API's
 * error answer instead. A monitor request to /check gets a fuller status snapshot from
 * serial_check_async, and any other request gets check_status_json from check_device.
 */
#include "driver/startup/device_routes.hpp"

#include <unistd.h>

#include "driver/korvane/korvane_device_ops.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/ws_client/device_queries.hpp"

namespace eovanti {

namespace asio = boost::asio;

namespace {

// An absent value is written as JSON null, so the key is always present.
nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// Success writes only status Ready. A DeviceBusy error writes a code, a message and status Busy,
// and any other error writes its display text with status DeviceNotConnected.
nlohmann::json check_status_json(const Status& outcome) {
  nlohmann::json body = nlohmann::json::object();
  if (outcome) {
    body["status"] = "Ready";
  } else if (outcome.error().kind() == ErrorKind::DeviceBusy) {
    body["code"] = "DEVICE_BUSY";
    body["message"] = "MCF occupé ; aucune nouvelle sonde envoyée";
    body["status"] = "Busy";
  } else {
    body["error"] = error_display(outcome.error());
    body["status"] = "DeviceNotConnected";
  }
  return body;
}

nlohmann::json monitor_check_json(McfRuntime& runtime, const Status& outcome) {
  const ConnectionStatus connection = connection_status(runtime);
  const bool confirmed = connection_confirmed(runtime);
  // Busy wins when the check failed with DeviceBusy or the connection reads Busy, even if
  // confirmed. Otherwise Ready depends only on connection_confirmed, so a successful check on an
  // unconfirmed connection reports DeviceNotConnected with error null.
  const bool busy =
      (!outcome && outcome.error().kind() == ErrorKind::DeviceBusy) || connection == ConnectionStatus::Busy;
  nlohmann::json body = nlohmann::json::object();
  body["driver_id"] = kMonitorDriverId;
  body["process_id"] = static_cast<uint64_t>(::getpid());
  body["mcf_id"] = runtime.config.profile_number;
  body["status"] = busy ? "Busy" : (confirmed ? "Ready" : "DeviceNotConnected");
  // Forcing "busy" keeps the connection text in line with a Busy status.
  body["connection"] = busy ? std::string("busy") : std::string(connection_status_text(connection));
  body["connection_confirmed"] = confirmed;
  body["last_response_at"] = optional_text(read_last_response_at(runtime));
  body["error"] = outcome ? nlohmann::json(nullptr) : nlohmann::json(error_display(outcome.error()));
  return body;
}

asio::awaitable<HttpResponse> check_handler(const HttpRequest& request, std::shared_ptr<McfRuntime> runtime) {
  if (is_monitor_request(request)) {
    const Status outcome = co_await serial_check_async(runtime);
    co_return json_response(200, dump_reply_json(monitor_check_json(*runtime, outcome)));
  }
  const Status outcome = co_await check_device(runtime);
  co_return json_response(200, dump_reply_json(check_status_json(outcome)));
}

asio::awaitable<HttpResponse> info_handler(const HttpRequest&, std::shared_ptr<McfRuntime> runtime) {
  Result<DeviceInfo> info = co_await query_device_info(runtime);
  if (!info) co_return error_response(std::move(info.error()));
  co_return json_response(200, dump_reply_json(device_info_map_json(*info)));
}

asio::awaitable<HttpResponse> ports_handler(const HttpRequest&, std::shared_ptr<McfRuntime> runtime) {
  Result<PortOverview> overview = co_await query_ports(runtime);
  if (!overview) co_return error_response(std::move(overview.error()));
  nlohmann::json body = port_overview_json(*overview);
  // The source depends only on whether the configured device port is empty.
  body["selection_source"] = runtime->config.device_port.empty() ? "usb_suggestion" : "configuration";
  body["last_opened_port"] = optional_text(read_last_opened_port(*runtime));
  body["last_response_at"] = optional_text(read_last_response_at(*runtime));
  co_return json_response(200, dump_reply_json(body));
}

// All three handlers are set, so the router serves /check, /info and /ports besides its own
// /health.
RouteHandlers device_route_handlers() {
  RouteHandlers handlers;
  handlers.check = check_handler;
  handlers.info = info_handler;
  handlers.ports = ports_handler;
  return handlers;
}

}  // namespace eovanti
