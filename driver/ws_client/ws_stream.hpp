#pragma once
// The connected link: a WebSocket over TLS over TCP. Only the link's own sources
// include this header (Beast and TLS are heavy to compile).

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace eovanti {

using WsStream = boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;

}  // namespace eovanti
