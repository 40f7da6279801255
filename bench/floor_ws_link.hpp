#pragma once
// The floor programs' link to the service: a TLS WebSocket client on a loopback port,
// made as the driver's link is (TLS 1.2 or later, the peer's name checked against the
// context's roots, the upgrade on /api/mcf-ws with the profile's header).

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

using FloorLink = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

// Connects `link` (made on a client context) to 127.0.0.1:`port` and completes both
// handshakes; throws boost::system::system_error when one fails.
inline void open_floor_link(FloorLink& link, std::uint16_t port) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  SSL_set_min_proto_version(link.next_layer().native_handle(), TLS1_2_VERSION);
  link.next_layer().next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  link.next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
  link.next_layer().handshake(asio::ssl::stream_base::client);
  link.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.set("x-mcf-profile-id", "1"); }));
  link.handshake(fmt::format("127.0.0.1:{}", port), "/api/mcf-ws");
}
