#pragma once
// The request and answer of the local HTTP API as the router and the handlers see them.
// Independent of the HTTP library that carries them over the wire.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/common/header_text.hpp"

namespace eovanti {

class DriverError;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as received, such as "GET" or "OPTIONS"
  std::string target;  // the request target, query included
  HttpHeaders headers;  // in arrival order, names as received
  std::string body;

  // The path of the target, without query or fragment.
  std::string path() const;
  // The value of the first header of that name (names compared without ASCII case).
  std::optional<std::string_view> first_header(std::string_view name) const;
};

struct HttpResponse {
  unsigned status = 200;
  HttpHeaders headers;
  std::string body;
  // Set for an answer to HEAD: the headers (Content-Length included) describe the body,
  // which is not sent.
  bool omit_body = false;

  std::optional<std::string_view> first_header(std::string_view name) const;
  // Replaces every header of that name with one of the given value.
  void set_header(std::string name, std::string value);
  // Adds one more header line, keeping those of the same name.
  void append_header(std::string name, std::string value);
};

// A JSON answer: the status, content type application/json and the body.
HttpResponse json_response(unsigned status, std::string body);

// The error answer of the local API: the kind's status and its JSON body.
HttpResponse error_response(DriverError error);

inline constexpr std::string_view kMonitorHeader = "x-e-ovanti-monitor";

// The request comes from the desktop status poll: its first monitor header is visible
// text of exactly 3 bytes equal to "gui" ignoring ASCII case.
bool is_monitor_request(const HttpRequest& request);

}  // namespace eovanti
