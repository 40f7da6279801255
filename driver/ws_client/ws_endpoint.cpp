/*
 * Builds the built-in endpoint once from values generated at build time, and formats its Host
 * authority and its wss URL. The URL is built from the authority, so the two always bracket the
 * host and drop the port in the same way.
 */
#include "driver/ws_client/ws_endpoint.hpp"

#include <fmt/format.h>

namespace eovanti {

// Defined by the source generated at build time.
namespace saas_build {
extern const std::string_view host;
extern const std::uint16_t port;
extern const std::string_view roots_pem;
}  // namespace saas_build

const WsEndpoint& builtin_ws_endpoint() {
  static const WsEndpoint endpoint{std::string(saas_build::host), saas_build::port,
                                   std::string(saas_build::roots_pem)};
  return endpoint;
}

std::string ws_endpoint_authority(const WsEndpoint& endpoint) {
  // Any colon counts as IPv6: host "::1" with port 8443 gives "[::1]:8443", and with port 443
  // gives "[::1]".
  std::string host = endpoint.host.find(':') != std::string::npos ? fmt::format("[{}]", endpoint.host) : endpoint.host;
  if (endpoint.port == kWssDefaultPort) return host;
  return fmt::format("{}:{}", host, endpoint.port);
}

std::string ws_endpoint_url(const WsEndpoint& endpoint) {
  return fmt::format("wss://{}{}", ws_endpoint_authority(endpoint), kWsEndpointPath);
}

}  // namespace eovanti
