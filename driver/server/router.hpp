#pragma once
// The local HTTP API of one MCF profile: four read-only routes behind four layers,
// outermost first: runtime scope, token check, request log, CORS.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "driver/server/http_message.hpp"

namespace eovanti {

struct McfRuntime;

// One step of the chain: given the request and the profile's runtime, the answer.
using RouteHandler =
    std::function<boost::asio::awaitable<HttpResponse>(const HttpRequest&, std::shared_ptr<McfRuntime>)>;

// The device routes, written elsewhere and plugged in when the router is built.
// A route left empty is not served (its path answers 404).
struct RouteHandlers {
  RouteHandler check;  // GET /check
  RouteHandler info;   // GET /info
  RouteHandler ports;  // GET /ports
};

inline constexpr std::string_view kAllowedMethodsOnRoutes = "GET,HEAD";

// CORS settings of one profile: the exact allowed origins, fixed when the router is built.
class CorsPolicy {
 public:
  // Entries that are not valid header values are left out.
  explicit CorsPolicy(const std::vector<std::string>& origins);
  const std::vector<std::string>& allowed_origins() const { return origins_; }
  // The Access-Control-Allow-Origin value for a request, when its Origin is allowed.
  std::optional<std::string> allow_origin_for(const HttpRequest& request) const;

 private:
  std::vector<std::string> origins_;
};

inline constexpr std::string_view kCorsVary = "origin, access-control-request-method, access-control-request-headers";
inline constexpr std::string_view kCorsAllowMethods = "GET,POST";
inline constexpr std::string_view kCorsAllowHeaders = "content-type,authorization,x-api-key";

// The text of the 401 answer's error.
inline constexpr std::string_view kUnauthorizedText = "fournissez Authorization: Bearer <token> ou X-API-Key";

// Whether a request carries the configured token (trimmed of white space first; an
// empty token lets every request through).
bool request_has_api_token(const HttpRequest& request, std::string_view configured_token);

class Router {
 public:
  Router(std::shared_ptr<McfRuntime> runtime, RouteHandlers handlers);

  // The answer to one request, through every layer: runtime scope, token check, request
  // log, CORS, route.
  boost::asio::awaitable<HttpResponse> handle(const HttpRequest& request) const;

  const std::shared_ptr<McfRuntime>& runtime() const { return runtime_; }

 private:
  struct Route {
    std::string path;
    RouteHandler get;
  };
  const Route* find_route(const std::string& path) const;

  std::shared_ptr<McfRuntime> runtime_;
  CorsPolicy cors_;
  std::vector<Route> routes_;
};

// The router of one profile; reads the allowed origins from the runtime's settings.
std::shared_ptr<const Router> build_router(std::shared_ptr<McfRuntime> runtime, RouteHandlers handlers);

}  // namespace eovanti
