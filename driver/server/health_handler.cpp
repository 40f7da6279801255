#include "driver/server/health_handler.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "driver/common/time_format.hpp"
#include "driver/config/setting_parsers.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/context/runtime_scope.hpp"
#include "driver/transport/line_control.hpp"

namespace eovanti {

namespace {

// Appends a JSON string exactly as the compact dump writes it (invalid UTF-8 replaced).
// Printable ASCII without quotes or backslashes, the usual case, is copied as it is.
void append_string(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_optional(std::string& out, const std::optional<std::string_view>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

// ,"key": then the value, for the members after the first of an object.
template <class Text>
void append_member(std::string& out, std::string_view key, const Text& text) {
  out += ",\"";
  out += key;
  out += "\":";
  if constexpr (std::is_same_v<Text, std::optional<std::string>> || std::is_same_v<Text, std::optional<std::string_view>>) {
    append_optional(out, text);
  } else {
    append_string(out, text);
  }
}

const char* json_bool(bool value) { return value ? "true" : "false"; }

const char* line_level_json(LineLevel level) {
  switch (level) {
    case LineLevel::On:
      return "true";
    case LineLevel::Off:
      return "false";
    case LineLevel::Leave:
      break;
  }
  return "null";
}

std::uint64_t process_id() {
  static const auto pid = static_cast<std::uint64_t>(::getpid());  // the driver never forks
  return pid;
}

}  // namespace

std::string health_body(const std::shared_ptr<McfRuntime>& runtime) {
  const DriverProfileConfig& config = runtime->config;

  std::optional<std::string_view> detected_kind;
  std::optional<std::string_view> protocol;
  {
    // Synchronous reads of the current runtime; nothing waits while it is installed.
    const auto scope = scope_runtime(runtime);
    if (const auto kind = current_device_kind()) detected_kind = device_kind_id(*kind);
    protocol = current_protocol();
  }
  const ConnectionStatus status = connection_status(*runtime);
  const std::optional<std::string> last_opened_port = read_last_opened_port(*runtime);
  const std::optional<std::string> last_response_at = read_last_response_at(*runtime);

  // Keys in ascending byte order at every level, as the reply's map writes them.
  std::string out;
  out.reserve(1024);
  out += R"({"device":{"baud":)";
  fmt::format_to(std::back_inserter(out), "{}", config.device_baud);
  out += R"(,"connection":)";
  append_string(out, connection_status_text(status));
  out += R"(,"connection_confirmed":)";
  out += json_bool(runtime->connection_confirmed.load());
  out += R"(,"control_lines":)";
  if (const auto lines = line_control_policy(config)) {
    fmt::format_to(std::back_inserter(out), R"({{"dtr":{},"rts":{}}})", line_level_json(lines->dtr),
                   line_level_json(lines->rts));
  } else {
    out += R"({"error":)";
    append_string(out, error_display(lines.error()));
    out += '}';
  }
  fmt::format_to(std::back_inserter(out), R"(,"data_bits":{},"detected_kind":)",
                 static_cast<unsigned>(config.device_data_bits));
  append_optional(out, detected_kind);
  append_member(out, "dtr", config.device_dtr);
  append_member(out, "flow_control", config.device_flow_control);
  append_member(out, "kind", device_kind_id(config.device_kind));
  append_member(out, "last_opened_port", last_opened_port);
  append_member(out, "last_response_at", last_response_at);
  append_member(out, "parity", config.device_parity);
  append_member(out, "pid", config.device_pid);
  append_member(out, "port", config.device_port);
  append_member(out, "protocol", protocol);
  fmt::format_to(std::back_inserter(out), R"(,"status_monitor":true,"stop_bits":{},"vid":)",
                 static_cast<unsigned>(config.device_stop_bits));
  append_string(out, config.device_vid);
  fmt::format_to(std::back_inserter(out), R"(,"write_timeout_ms":{}}},"driver_id":)", config.device_write_timeout_ms);
  append_string(out, kDriverId);
  fmt::format_to(std::back_inserter(out), R"(,"health_schema":{},"mcf_capacity":{},"mcf_id":{},"mcf_name":)",
                 kHealthSchema, kMcfCapacity, config.profile_number);
  append_string(out, config.name);
  fmt::format_to(std::back_inserter(out), R"(,"mock":{},"mode":"saas","process_id":{},"server":{{"host":)",
                 json_bool(config.mcf_mock), process_id());
  append_string(out, config.driver_host);
  fmt::format_to(std::back_inserter(out), R"(,"port":{}}},"status":"ok","timestamp":)", config.driver_port);
  append_string(out, rfc3339_utc_now());
  out += R"(,"version":"1.0.0"})";
  return out;
}

nlohmann::json health_reply(const std::shared_ptr<McfRuntime>& runtime) {
  return nlohmann::json::parse(health_body(runtime));
}

HttpResponse health_handler(const std::shared_ptr<McfRuntime>& runtime) {
  return json_response(200, health_body(runtime));
}

}  // namespace eovanti
