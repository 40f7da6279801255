#pragma once
// The hosted service's WebSocket endpoint: host, port and the root certificates that
// verify its TLS certificate. The driver always uses the endpoint built into the
// program; tests hand the client an endpoint of their own (a loopback stand-in with a
// throw-away CA).

#include <cstdint>
#include <string>
#include <string_view>

namespace eovanti {

// The path of the endpoint on the hosted service.
inline constexpr std::string_view kWsEndpointPath = "/api/mcf-ws";
inline constexpr std::uint16_t kWssDefaultPort = 443;

struct WsEndpoint {
  std::string host;
  std::uint16_t port = kWssDefaultPort;
  // PEM bundle of the roots trusted for this endpoint (and nothing else).
  std::string roots_pem;
};

// The endpoint fixed when the program was built (EOVANTI_SAAS_HOST, EOVANTI_SAAS_PORT,
// EOVANTI_SAAS_ROOTS).
const WsEndpoint& builtin_ws_endpoint();

// "wss://{host}/api/mcf-ws", with ":{port}" after the host when the port is not 443
// and the host in brackets when it is an IPv6 address.
std::string ws_endpoint_url(const WsEndpoint& endpoint);

// The Host header of the upgrade request: the host (bracketed for IPv6) and ":{port}"
// when the port is not 443.
std::string ws_endpoint_authority(const WsEndpoint& endpoint);

}  // namespace eovanti
