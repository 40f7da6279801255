#include "driver/server/health_handler.hpp"

#include <unistd.h>

#include "driver/common/time_format.hpp"
#include "driver/config/setting_parsers.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/context/runtime_scope.hpp"
#include "driver/transport/line_control.hpp"

namespace eovanti {

namespace {

nlohmann::json line_level_json(LineLevel level) {
  switch (level) {
    case LineLevel::On:
      return true;
    case LineLevel::Off:
      return false;
    case LineLevel::Leave:
      break;
  }
  return nullptr;
}

nlohmann::json optional_text(const std::optional<std::string>& v) {
  if (v) return *v;
  return nullptr;
}

}  // namespace

nlohmann::json health_reply(const std::shared_ptr<McfRuntime>& runtime) {
  const DriverProfileConfig& config = runtime->config;

  nlohmann::json detected_kind = nullptr;
  nlohmann::json protocol = nullptr;
  {
    // Synchronous reads of the current runtime; nothing waits while it is installed.
    const auto scope = scope_runtime(runtime);
    if (const auto kind = current_device_kind()) detected_kind = std::string(device_kind_id(*kind));
    if (const auto p = current_protocol()) protocol = std::string(*p);
  }
  const ConnectionStatus status = connection_status(*runtime);

  nlohmann::json reply = nlohmann::json::object();
  reply["status"] = "ok";
  reply["version"] = "1.0.0";
  reply["mode"] = "saas";
  reply["driver_id"] = kDriverId;
  reply["health_schema"] = kHealthSchema;
  reply["process_id"] = static_cast<std::uint64_t>(::getpid());
  reply["mcf_capacity"] = kMcfCapacity;
  reply["server"] = {{"host", config.driver_host}, {"port", config.driver_port}};
  reply["mcf_id"] = config.profile_number;
  reply["mcf_name"] = config.name;
  reply["mock"] = config.mcf_mock;

  nlohmann::json device = nlohmann::json::object();
  device["status_monitor"] = true;
  device["kind"] = device_kind_id(config.device_kind);
  device["detected_kind"] = std::move(detected_kind);
  device["protocol"] = std::move(protocol);
  device["connection"] = connection_status_text(status);
  device["vid"] = config.device_vid;
  device["pid"] = config.device_pid;
  device["port"] = config.device_port;
  device["baud"] = config.device_baud;
  device["data_bits"] = static_cast<unsigned>(config.device_data_bits);
  device["parity"] = config.device_parity;
  device["stop_bits"] = static_cast<unsigned>(config.device_stop_bits);
  device["flow_control"] = config.device_flow_control;
  device["dtr"] = config.device_dtr;
  device["write_timeout_ms"] = config.device_write_timeout_ms;
  if (const auto lines = line_control_policy(config)) {
    device["control_lines"] = {{"dtr", line_level_json(lines->dtr)}, {"rts", line_level_json(lines->rts)}};
  } else {
    device["control_lines"] = {{"error", error_display(lines.error())}};
  }
  device["last_response_at"] = optional_text(read_last_response_at(*runtime));
  device["last_opened_port"] = optional_text(read_last_opened_port(*runtime));
  device["connection_confirmed"] = runtime->connection_confirmed.load();
  reply["device"] = std::move(device);

  reply["timestamp"] = rfc3339_utc_now();
  return reply;
}

HttpResponse health_handler(const std::shared_ptr<McfRuntime>& runtime) {
  return json_response(200, health_reply(runtime).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace eovanti
