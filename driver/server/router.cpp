#include "driver/server/router.hpp"

#include <chrono>
#include <utility>

#include "driver/common/unicode_text.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/logging/log.hpp"
#include "driver/server/constant_time.hpp"
#include "driver/server/health_handler.hpp"

namespace eovanti {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

HttpResponse empty_response(unsigned status) {
  HttpResponse r;
  r.status = status;
  return r;
}

// GET /health, its fixed parts written once for the router's runtime.
RouteHandler health_route(const std::shared_ptr<McfRuntime>& runtime) {
  auto reply = std::make_shared<const HealthReplyTemplate>(runtime);
  return [reply](const HttpRequest&, std::shared_ptr<McfRuntime> rt) -> asio::awaitable<HttpResponse> {
    co_return health_handler(*reply, rt);
  };
}

}  // namespace

// ---- token check ----

bool request_has_api_token(const HttpRequest& request, std::string_view configured_token) {
  const std::string_view token = trim_white_space(configured_token);
  if (token.empty()) return true;

  std::optional<std::string_view> bearer;
  if (const auto auth = request.first_header("authorization");
      auth && is_visible_header_text(*auth) && auth->size() >= kBearerPrefix.size() &&
      auth->substr(0, kBearerPrefix.size()) == kBearerPrefix) {
    bearer = auth->substr(kBearerPrefix.size());
  }
  std::optional<std::string_view> key;
  if (const auto k = request.first_header("x-api-key"); k && is_visible_header_text(*k)) key = *k;

  if (bearer && constant_time_equal(*bearer, token)) return true;
  if (key && constant_time_equal(*key, token)) return true;
  return false;
}

// ---- CORS ----

CorsPolicy::CorsPolicy(const std::vector<std::string>& origins) {
  for (const auto& o : origins) {
    if (is_valid_header_value(o)) origins_.push_back(o);
  }
}

std::optional<std::string> CorsPolicy::allow_origin_for(const HttpRequest& request) const {
  const auto origin = request.first_header("origin");
  if (!origin) return std::nullopt;
  for (const auto& o : origins_) {
    if (o == *origin) return o;
  }
  return std::nullopt;
}

// ---- layers ----
// Each layer is a step of Router::handle, in the order a request meets them: runtime
// scope, token check, request log, CORS, route. Only the route may wait, so the layers
// around it run as plain code of one coroutine.

namespace {

// What the request log notes before the rest of the chain runs.
struct RequestLogNote {
  std::string path;
  bool monitor = false;
  std::chrono::steady_clock::time_point started;
};

RequestLogNote start_request_log(const HttpRequest& request) {
  RequestLogNote note;
  note.path = request.path();
  note.monitor = (note.path == "/health" || note.path == "/check") && is_monitor_request(request);
  note.started = std::chrono::steady_clock::now();
  return note;
}

void finish_request_log(const RequestLogNote& note, const HttpRequest& request, const HttpResponse& response) {
  if (note.monitor) return;
  const auto elapsed = std::chrono::steady_clock::now() - note.started;
  const long long ms =
      elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  log_info(log_target::server, "[http] {} {} → {} ({}ms)", request.method, note.path, response.status, ms);
}

// The CORS answer to a preflight (OPTIONS): the route is not called.
HttpResponse cors_preflight_answer(const std::optional<std::string>& allow_origin) {
  HttpResponse response = empty_response(200);
  if (allow_origin) response.append_header("access-control-allow-origin", *allow_origin);
  response.append_header("vary", std::string(kCorsVary));
  response.append_header("access-control-allow-methods", std::string(kCorsAllowMethods));
  response.append_header("access-control-allow-headers", std::string(kCorsAllowHeaders));
  return response;
}

// The CORS headers added to the route's answer.
void add_cors_headers(HttpResponse& response, const std::optional<std::string>& allow_origin) {
  if (allow_origin) response.set_header("access-control-allow-origin", *allow_origin);
  response.append_header("vary", std::string(kCorsVary));
}

}  // namespace

// ---- router ----

Router::Router(std::shared_ptr<McfRuntime> runtime, RouteHandlers handlers)
    : runtime_(std::move(runtime)), cors_(runtime_->config.cors_origins) {
  routes_.push_back({"/health", health_route(runtime_)});
  if (handlers.check) routes_.push_back({"/check", std::move(handlers.check)});
  if (handlers.ports) routes_.push_back({"/ports", std::move(handlers.ports)});
  if (handlers.info) routes_.push_back({"/info", std::move(handlers.info)});
}

const Router::Route* Router::find_route(const std::string& path) const {
  for (const auto& r : routes_) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

asio::awaitable<HttpResponse> Router::handle(const HttpRequest& request) const {
  HttpResponse response;
  // Runtime scope: every later step receives this profile's runtime explicitly;
  // synchronous code below installs it as the current runtime for the time it runs.
  // Token check: a refused request goes no further (no CORS header, no log line).
  if (!request_has_api_token(request, runtime_->config.http_api_token)) {
    response = error_response(DriverError::unauthorized(std::string(kUnauthorizedText)));
  } else {
    const RequestLogNote note = start_request_log(request);
    const auto allow_origin = cors_.allow_origin_for(request);
    if (request.method == "OPTIONS") {
      response = cors_preflight_answer(allow_origin);
    } else {
      // The route: exact path; HEAD runs the GET handler (its answer goes out without
      // the body, below); 404 and 405 are answers like the handlers'.
      const Route* found = find_route(note.path);
      if (!found) {
        response = empty_response(404);
      } else if (request.method == "GET" || request.method == "HEAD") {
        response = co_await found->get(request, runtime_);
      } else {
        response = empty_response(405);
        response.append_header("allow", std::string(kAllowedMethodsOnRoutes));
      }
      add_cors_headers(response, allow_origin);
    }
    finish_request_log(note, request, response);
  }
  // An answer to HEAD never carries a body, whichever layer made it (a 401 of the token
  // check included): a client that reuses its connection would read it as the start of
  // its next answer.
  if (request.method == "HEAD") response.omit_body = true;
  co_return response;
}

std::shared_ptr<const Router> build_router(std::shared_ptr<McfRuntime> runtime, RouteHandlers handlers) {
  return std::make_shared<const Router>(std::move(runtime), std::move(handlers));
}

}  // namespace eovanti
