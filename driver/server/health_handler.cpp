/*
 * Builds the /health reply as compact JSON text by hand, in the key order and escaping the
 * library's compact dump would give. HealthReplyTemplate's constructor writes what the
 * configuration and the process decide into eight pieces. body then reads the runtime's current
 * values and writes one value between each pair of consecutive pieces. health_body builds a
 * template on each call, health_reply parses that text back into JSON, and both handlers wrap the
 * text in a 200 answer.
 */
#include "driver/server/health_handler.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <charconv>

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
  // Bytes of 0x80 and above fail this test whether char is signed or not, so any non-ASCII text
  // takes the library path below.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // Indent -1 gives the compact form, and ensure_ascii false keeps valid UTF-8 unescaped, so only
  // control characters, quotes and backslashes are escaped.
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class Text>
void append_optional(std::string& out, const std::optional<Text>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

template <class Number>
void append_number(std::string& out, Number value) {
  // 24 characters hold any 64-bit integer (at most 20 digits plus a sign), so the result is not
  // checked for overflow.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// ,"key": then the text, for the members after the first of an object.
void append_member(std::string& out, std::string_view key, std::string_view text) {
  out += ",\"";
  out += key;
  out += "\":";
  append_string(out, text);
}

const char* json_bool(bool value) { return value ? "true" : "false"; }

// Leave, and any value not listed, is written as null.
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

HealthReplyTemplate::HealthReplyTemplate(const std::shared_ptr<McfRuntime>& runtime) {
  const DriverProfileConfig& config = runtime->config;
  // Keys in ascending byte order at every level, as the reply's map writes them. What
  // the configuration and the process decide is written here once; the runtime's
  // current values go between the pieces.
  std::string* out = &fixed_[0];
  *out += R"({"device":{"baud":)";
  append_number(*out, config.device_baud);
  *out += R"(,"connection":)";
  // Each switch to the next piece leaves a gap for one runtime value: body writes the connection
  // status after fixed_[0], for example, then appends fixed_[1].
  out = &fixed_[1];
  *out += R"(,"connection_confirmed":)";
  out = &fixed_[2];
  *out += R"(,"control_lines":)";
  // An invalid line policy is shown as an {"error": text} object in place of the dtr/rts object,
  // so the reply is still produced.
  if (const auto lines = line_control_policy(config)) {
    *out += R"({"dtr":)";
    *out += line_level_json(lines->dtr);
    *out += R"(,"rts":)";
    *out += line_level_json(lines->rts);
    *out += '}';
  } else {
    *out += R"({"error":)";
    append_string(*out, error_display(lines.error()));
    *out += '}';
  }
  *out += R"(,"data_bits":)";
  append_number(*out, static_cast<unsigned>(config.device_data_bits));
  *out += R"(,"detected_kind":)";
  // The gap after detected_kind comes before dtr because 'e' sorts before 't'.
  out = &fixed_[3];
  append_member(*out, "dtr", config.device_dtr);
  append_member(*out, "flow_control", config.device_flow_control);
  append_member(*out, "kind", device_kind_id(config.device_kind));
  *out += R"(,"last_opened_port":)";
  out = &fixed_[4];
  *out += R"(,"last_response_at":)";
  out = &fixed_[5];
  append_member(*out, "parity", config.device_parity);
  append_member(*out, "pid", config.device_pid);
  append_member(*out, "port", config.device_port);
  *out += R"(,"protocol":)";
  out = &fixed_[6];
  *out += R"(,"status_monitor":true,"stop_bits":)";
  append_number(*out, static_cast<unsigned>(config.device_stop_bits));
  append_member(*out, "vid", config.device_vid);
  *out += R"(,"write_timeout_ms":)";
  append_number(*out, config.device_write_timeout_ms);
  *out += R"(},"driver_id":)";
  append_string(*out, kDriverId);
  *out += R"(,"health_schema":)";
  append_number(*out, kHealthSchema);
  *out += R"(,"mcf_capacity":)";
  append_number(*out, kMcfCapacity);
  *out += R"(,"mcf_id":)";
  append_number(*out, config.profile_number);
  append_member(*out, "mcf_name", config.name);
  *out += R"(,"mock":)";
  *out += json_bool(config.mcf_mock);
  *out += R"(,"mode":"saas","process_id":)";
  append_number(*out, process_id());
  *out += R"(,"server":{"host":)";
  append_string(*out, config.driver_host);
  *out += R"(,"port":)";
  append_number(*out, config.driver_port);
  *out += R"(},"status":"ok","timestamp":)";
  // The timestamp is the last gap; body fills it with the current UTC time on each reply.
  out = &fixed_[7];
  *out += R"(,"version":"1.0.0"})";
  // The total fixed length lets body reserve its output in one step.
  for (const auto& piece : fixed_) size_ += piece.size();
}

std::string HealthReplyTemplate::body(const std::shared_ptr<McfRuntime>& runtime) const {
  std::optional<std::string_view> detected_kind;
  std::optional<std::string_view> protocol;
  {
    // Synchronous reads of the current runtime; nothing waits while it is installed.
    const auto scope = scope_runtime(runtime);
    // With no device kind known, detected_kind stays empty and is written as null.
    if (const auto kind = current_device_kind()) detected_kind = device_kind_id(*kind);
    protocol = current_protocol();
  }
  // These reads come after the scope has ended and take the runtime directly.
  const ConnectionStatus status = connection_status(*runtime);
  const std::optional<std::string> last_opened_port = read_last_opened_port(*runtime);
  const std::optional<std::string> last_response_at = read_last_response_at(*runtime);

  std::string out;
  // A margin of 128 for the short values, plus the two strings of unbounded length, usually avoids
  // any regrowth.
  out.reserve(size_ + 128 + (last_opened_port ? last_opened_port->size() : 0) +
              (last_response_at ? last_response_at->size() : 0));
  out += fixed_[0];
  append_string(out, connection_status_text(status));
  out += fixed_[1];
  // The flag is read once here, so the reply shows a single snapshot of it.
  out += json_bool(runtime->connection_confirmed.load());
  out += fixed_[2];
  append_optional(out, detected_kind);
  out += fixed_[3];
  append_optional(out, last_opened_port);
  out += fixed_[4];
  append_optional(out, last_response_at);
  out += fixed_[5];
  append_optional(out, protocol);
  out += fixed_[6];
  append_string(out, rfc3339_utc_now());
  out += fixed_[7];
  return out;
}

std::string health_body(const std::shared_ptr<McfRuntime>& runtime) {
  // The fixed parts are rebuilt on every call; the overload taking a template avoids this.
  return HealthReplyTemplate(runtime).body(runtime);
}

nlohmann::json health_reply(const std::shared_ptr<McfRuntime>& runtime) {
  // The text is valid JSON by construction, so parsing it back yields the same reply as an object.
  return nlohmann::json::parse(health_body(runtime));
}

HttpResponse health_handler(const std::shared_ptr<McfRuntime>& runtime) {
  return json_response(200, health_body(runtime));
}

// The fixed parts come from the runtime the template was built for, and the current values from
// this runtime.
HttpResponse health_handler(const HealthReplyTemplate& reply, const std::shared_ptr<McfRuntime>& runtime) {
  return json_response(200, reply.body(runtime));
}

}  // namespace eovanti
