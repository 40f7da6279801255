/*
 * Polls one profile's local driver. A /health answer must carry the expected driver id and health
 * schema 1 before its values are read into a ProfileStatus, and those values are then compared
 * with the saved profile. Only when they match and the driver reports a status monitor is /check
 * asked for a fresh connection state. The flags health_ok, backend_ok and mismatch record how far
 * the poll got, and message says why it stopped.
 */
#include "gui/status/driver_probe.hpp"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "driver/common/unicode_text.hpp"
#include "driver/config/setting_parsers.hpp"
#include "gui/status/applied_config.hpp"
#include "gui/status/reason_phrase.hpp"

namespace eovanti {

namespace {

using nlohmann::json;

constexpr std::string_view kForeignBackend =
    "Un autre backend ou une ancienne version répond sur ce port HTTP. Vérifiez l'exécutable et le service avant de "
    "tester le MCF.";
constexpr std::string_view kNoMonitor =
    "Actualisation automatique indisponible : mettez à jour le service avec le nouveau driver.";
constexpr std::string_view kBackendChanged = "Le backend a changé pendant le contrôle MCF ; vérifiez le service.";

// The body parsed as JSON, or the reason it could not be.
std::expected<json, std::string> read_json(const HttpGetResponse& response) {
  if (!response.body) return std::unexpected(response.body.error());
  try {
    return json::parse(*response.body);
  } catch (const json::exception& e) {
    return std::unexpected(std::string("corps non JSON : ") + e.what());
  }
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // The pointer refers into `object` and is valid only while that JSON value lives. A non-object
  // or an absent key gives null.
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> unsigned_member(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // "-0" is read as a signed zero.
  if (value->is_number_integer() && value->get<std::int64_t>() == 0) return 0;
  // Negative integers other than zero, floating-point numbers and every other type give none.
  return std::nullopt;
}

std::optional<std::uint32_t> low_32_bits(const std::optional<std::uint64_t>& value) {
  if (!value) return std::nullopt;
  // Keeps the low 32 bits, so 4294967296 reads as 0.
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::string> text_member(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool bool_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// A missing or non-text driver_id gives none, which never equals the id.
bool has_driver_id(const json& body) { return text_member(body, "driver_id") == kExpectedDriverId; }

// The connection flags of a /health device object or a /check body.
void read_connection(const json& object, ProfileStatus& status) {
  const std::string connection = text_member(object, "connection").value_or("unknown");
  status.busy = connection == "busy";
  // A busy connection counts as connected only when the driver also confirms it. Any other text,
  // or none, leaves both flags false.
  status.connected = connection == "connected" || (status.busy && bool_member(object, "connection_confirmed"));
}

// The host the poll connects to for a saved listen address: blanks and surrounding
// brackets removed; empty or 0.0.0.0 gives 127.0.0.1, :: gives ::1.
std::string connect_host(std::string_view driver_host) {
  const std::string_view host = bare_host(driver_host);
  if (host.empty() || host == "0.0.0.0") return "127.0.0.1";
  if (host == "::") return "::1";
  return std::string(host);
}

// A request of the poll to one route of the target's driver, with the monitor header
// and the trimmed token when there is one.
HttpGetRequest driver_request(const ProbeTarget& target, std::string target_path) {
  HttpGetRequest request;
  request.host = connect_host(target.driver_host);
  request.port = target.driver_port;
  request.target = std::move(target_path);
  add_monitor_header(request.headers);
  const std::string_view token = trim_white_space(target.http_api_token);
  // A token made only of blanks sends no Authorization header.
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return request;
}

void read_health_values(const json& body, ProfileStatus& status) {
  // A static empty object stands in for a missing device member, so the device fields below read
  // as absent without a null check.
  static const json kNoDevice = json::object();
  const json* device_member = member(body, "device");
  const json& device = device_member ? *device_member : kNoDevice;
  status.version = text_member(body, "version").value_or("");
  status.mock = bool_member(body, "mock");
  status.process_id = low_32_bits(unsigned_member(body, "process_id"));
  status.mcf_id = unsigned_member(body, "mcf_id");
  status.status_monitor = bool_member(device, "status_monitor");
  status.port = text_member(device, "port").value_or("");
  status.baud = low_32_bits(unsigned_member(device, "baud"));
  status.dtr = text_member(device, "dtr");
  status.write_timeout_ms = unsigned_member(device, "write_timeout_ms");
  status.last_response_at = text_member(device, "last_response_at");
  read_connection(device, status);
}

// The follow-up /check: a fresh view of the device connection, from the same process.
void run_check(const HttpGetter& get, const ProbeTarget& target, ProfileStatus& status) {
  // Every failure of /check clears both connection flags, so a connected state read from /health
  // is not left standing.
  const auto not_finished = [&](const std::string& why) {
    status.connected = false;
    status.busy = false;
    status.message = "Contrôle automatique MCF non terminé : " + why;
  };
  const HttpGetResult answer = get(driver_request(target, "/check"));
  if (!answer) return not_finished(answer.error());
  // Only 4xx and 5xx statuses count as failures here; any other status goes on to the body.
  if (answer->status >= 400 && answer->status <= 599) return not_finished("HTTP " + status_code_text(answer->status));
  const auto body = read_json(*answer);
  if (!body) return not_finished(body.error());

  // A different driver id, profile number or process id means that /check was answered by a
  // process other than the one /health described.
  const bool same_process = body->is_object() && has_driver_id(*body) &&
                            unsigned_member(*body, "mcf_id") == status.mcf_id &&
                            low_32_bits(unsigned_member(*body, "process_id")) == status.process_id;
  if (!same_process) {
    status.mismatch = true;
    status.connected = false;
    status.message = std::string(kBackendChanged);
    return;
  }
  read_connection(*body, status);
  status.last_response_at = text_member(*body, "last_response_at");
  // The driver's error text replaces any earlier message, and its absence clears it.
  status.message = text_member(*body, "error");
}

}  // namespace

std::string status_probe_host(std::string_view driver_host) {
  std::string host = connect_host(driver_host);
  // Any colon marks an IPv6 address, so "::" becomes "[::1]".
  if (host.find(':') != std::string::npos) return "[" + host + "]";
  return host;
}

void add_monitor_header(HttpHeaderList& headers) {
  headers.emplace_back(std::string(kMonitorHeaderName), std::string(kMonitorHeaderValue));
}

ProfileStatus poll_driver_health(const HttpGetter& get, const ProbeTarget& target) {
  ProfileStatus status;
  // A saved host that is not a clean host name or address could carry a path, a user or
  // a port of its own: nothing is sent, so the token goes nowhere else.
  const HttpGetRequest health = driver_request(target, "/health");
  if (!is_host_name_or_address(health.host)) {
    status.message = "Driver injoignable : " + invalid_host_text(health.host);
    return status;
  }
  const HttpGetResult answer = get(health);
  if (!answer) {
    status.message = "Driver injoignable : " + answer.error();
    return status;
  }
  // Any status outside 2xx, 3xx included, stops the poll before the body is read.
  if (answer->status < 200 || answer->status > 299) {
    status.message = "/health a répondu HTTP " + status_code_text(answer->status);
    return status;
  }
  // Set before parsing, so a 2xx answer with an unreadable body still counts as healthy while
  // backend_ok stays false.
  status.health_ok = true;
  const auto body = read_json(*answer);
  if (!body) {
    status.message = "Réponse /health invalide : " + body.error();
    return status;
  }
  // The check fails on a schema that is absent, is not an unsigned integer or is any value but 1.
  if (!has_driver_id(*body) || unsigned_member(*body, "health_schema") != std::uint64_t{1}) {
    status.mismatch = true;
    status.message = std::string(kForeignBackend);
    return status;
  }
  status.backend_ok = true;
  read_health_values(*body, status);

  compare_applied_config(status, target);
  // compare_applied_config has already written the message, so /check is skipped.
  if (status.mismatch) return status;
  if (!status.status_monitor) {
    status.message = std::string(kNoMonitor);
    return status;
  }
  run_check(get, target, status);
  return status;
}

}  // namespace eovanti
