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

asio::awaitable<HttpResponse> runtime_scope_middleware(std::shared_ptr<McfRuntime> state, const HttpRequest& request,
                                                       const Next& next) {
  // Every later step receives this profile's runtime explicitly; synchronous code below
  // installs it as the current runtime for the time it runs.
  co_return co_await next(request, std::move(state));
}

asio::awaitable<HttpResponse> api_token_middleware(std::shared_ptr<McfRuntime> state, const HttpRequest& request,
                                                   const Next& next) {
  if (!request_has_api_token(request, state->config.http_api_token)) {
    co_return error_response(DriverError::unauthorized(std::string(kUnauthorizedText)));
  }
  co_return co_await next(request, std::move(state));
}

asio::awaitable<HttpResponse> request_log_middleware(const HttpRequest& request, std::shared_ptr<McfRuntime> runtime,
                                                     const Next& next) {
  std::string path = request.path();
  const bool monitor = (path == "/health" || path == "/check") && is_monitor_request(request);
  const auto started = std::chrono::steady_clock::now();
  HttpResponse response = co_await next(request, std::move(runtime));
  if (!monitor) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const long long ms =
        elapsed.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    log_info(log_target::server, "[http] {} {} → {} ({}ms)", request.method, path, response.status, ms);
  }
  co_return response;
}

asio::awaitable<HttpResponse> cors_middleware(const CorsPolicy& policy, const HttpRequest& request,
                                              std::shared_ptr<McfRuntime> runtime, const Next& next) {
  const auto allow_origin = policy.allow_origin_for(request);
  HttpResponse response;
  if (request.method == "OPTIONS") {
    response = empty_response(200);
    if (allow_origin) response.append_header("access-control-allow-origin", *allow_origin);
    response.append_header("vary", std::string(kCorsVary));
    response.append_header("access-control-allow-methods", std::string(kCorsAllowMethods));
    response.append_header("access-control-allow-headers", std::string(kCorsAllowHeaders));
    co_return response;
  }
  response = co_await next(request, std::move(runtime));
  if (allow_origin) response.set_header("access-control-allow-origin", *allow_origin);
  response.append_header("vary", std::string(kCorsVary));
  co_return response;
}

// ---- router ----

Router::Router(std::shared_ptr<McfRuntime> runtime, RouteHandlers handlers)
    : runtime_(std::move(runtime)), cors_(runtime_->config.cors_origins) {
  routes_.push_back({"/health", health_route(runtime_)});
  if (handlers.check) routes_.push_back({"/check", std::move(handlers.check)});
  if (handlers.ports) routes_.push_back({"/ports", std::move(handlers.ports)});
  if (handlers.info) routes_.push_back({"/info", std::move(handlers.info)});
}

asio::awaitable<HttpResponse> Router::route(const HttpRequest& request, std::shared_ptr<McfRuntime> runtime) const {
  const std::string path = request.path();
  const Route* found = nullptr;
  for (const auto& r : routes_) {
    if (r.path == path) {
      found = &r;
      break;
    }
  }
  if (!found) co_return empty_response(404);
  // HEAD runs the GET handler; its answer goes out without the body (see handle).
  if (request.method == "GET" || request.method == "HEAD") co_return co_await found->get(request, std::move(runtime));
  HttpResponse r = empty_response(405);
  r.append_header("allow", std::string(kAllowedMethodsOnRoutes));
  co_return r;
}

asio::awaitable<HttpResponse> Router::handle(const HttpRequest& request) const {
  // Innermost first; each step calls the next one while the caller's frame keeps it alive.
  const Next route_step = [this](const HttpRequest& r, std::shared_ptr<McfRuntime> rt) {
    return route(r, std::move(rt));
  };
  const Next cors_step = [this, &route_step](const HttpRequest& r, std::shared_ptr<McfRuntime> rt) {
    return cors_middleware(cors_, r, std::move(rt), route_step);
  };
  const Next log_step = [&cors_step](const HttpRequest& r, std::shared_ptr<McfRuntime> rt) {
    return request_log_middleware(r, std::move(rt), cors_step);
  };
  const Next token_step = [&log_step](const HttpRequest& r, std::shared_ptr<McfRuntime> rt) {
    return api_token_middleware(std::move(rt), r, log_step);
  };
  HttpResponse response = co_await runtime_scope_middleware(runtime_, request, token_step);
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
