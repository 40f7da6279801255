#pragma once
// A blocking HTTP/1.1 GET for the status poll: plain http, a direct connection (never
// through a proxy), one time limit until the final status line and headers have
// arrived (name look-up and connection included) and a second one for the body.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/status/name_resolver.hpp"

namespace eovanti {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// One request, its host and port apart: nothing in the host can change where it goes.
struct HttpGetRequest {
  std::string host;  // a host name or an IP address, IPv6 without brackets
  std::uint16_t port = 0;
  std::string target = "/";  // path and query
  HttpHeaderList headers{};  // added to Host and Accept
};

struct HttpGetLimits {
  std::chrono::milliseconds answer{3000};
  std::chrono::milliseconds body{3000};
};

// The largest body read; an answer that declares or sends more keeps its status, and its
// body is the text of the refusal.
inline constexpr std::uint64_t kHttpGetBodyLimit = 1024 * 1024;

struct HttpGetResponse {
  unsigned status = 0;
  // The whole body, or the text of what kept it from being read (late, too large).
  std::expected<std::string, std::string> body;
};

// A response whose status and headers arrived, or the text of what went wrong before.
using HttpGetResult = std::expected<HttpGetResponse, std::string>;

// The error text for a host that is neither a host name nor an IP address.
std::string invalid_host_text(std::string_view host);

// Sends the request and reads the final answer: interim (1xx) answers before it are
// passed over. Never throws: a host that is not a host name or an address, port 0, a
// target that is not a path, a header holding a line break, a failed look-up or
// connection and every time limit come back as error texts, and nothing is sent for
// the first four. The limits hold whatever the peer sends, however fast: every read
// looks at its deadline, even one that completes at once. A host name is looked up through `resolver`, whose wait ends with the
// answer's time limit whatever the system's resolver does.
HttpGetResult http_get(const HttpGetRequest& request, const HttpGetLimits& limits = {},
                       NameResolver& resolver = system_name_resolver());

// What the poll calls to make a request: http_get, or a stand-in in tests.
using HttpGetter = std::function<HttpGetResult(const HttpGetRequest& request)>;

}  // namespace eovanti
