#pragma once
// A blocking HTTP/1.1 GET for the status poll: plain http URLs, a direct connection
// (never through a proxy), one time limit until the status line and headers have
// arrived (name resolution and connection included) and a second one for the body.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace eovanti {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpGetLimits {
  std::chrono::milliseconds answer{3000};
  std::chrono::milliseconds body{3000};
};

struct HttpGetResponse {
  unsigned status = 0;
  // The whole body, or the text of what kept it from being read in time.
  std::expected<std::string, std::string> body;
};

// A response whose status and headers arrived, or the text of what went wrong before.
using HttpGetResult = std::expected<HttpGetResponse, std::string>;

// GET `url` ("http://host[:port][/path]", the host a name, an IPv4 address or an IPv6
// address in brackets) with `headers` added to Host and Accept. Never throws: a bad URL,
// a header holding a line break, a failed resolution or connection and every time limit
// come back as error texts.
HttpGetResult http_get(const std::string& url, const HttpHeaderList& headers, const HttpGetLimits& limits = {});

// What the poll calls to make a request: http_get, or a stand-in in tests.
using HttpGetter = std::function<HttpGetResult(const std::string& url, const HttpHeaderList& headers)>;

}  // namespace eovanti
