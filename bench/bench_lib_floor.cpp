// bench-lib-floor: the floor of the driver's start and resident size, for bench/run. It
// loads the shared libraries the driver is linked to (libstdc++, fmt, SQLite, ICU,
// OpenSSL) and does in each only the first step the driver needs of it before its first
// bill: its command line read by CLI11 (whose parsing sets up the C++ locale), OpenSSL and
// a TLS client context with the roots of the service (the PEM file given), one Unicode
// property, one formatted line. SQLite is only loaded: the driver opens its journal at
// the first bill that needs it, after the readiness line. Then it prints the line given
// (bench/run passes the driver's readiness line) and waits until its standard input
// ends, so that bench/run can read its memory meanwhile. With --link PORT it first opens
// and then holds a TLS WebSocket link to the service on that loopback port, made as the
// driver's link is (TLS 1.2 or later, the peer's name checked, the upgrade on
// /api/mcf-ws): the floor of the idle driver, whose link is up. What it costs is what any
// program built from these libraries pays before it has done any work of its own.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unicode/uchar.h>

#include "bench/floor_tls_context.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using Link = websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>>;

std::unique_ptr<Link> open_link(asio::io_context& io, asio::ssl::context& tls, std::uint16_t port) {
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  auto link = std::make_unique<Link>(io, tls);
  link->next_layer().next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
  link->next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
  link->next_layer().handshake(asio::ssl::stream_base::client);
  link->set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.set("x-mcf-profile-id", "1"); }));
  link->handshake(fmt::format("127.0.0.1:{}", port), "/api/mcf-ws");
  return link;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"bench-lib-floor"};
  std::string roots;
  std::string ready_line;
  app.add_option("roots", roots, "PEM file of the service's roots")->required();
  app.add_option("ready-line", ready_line, "line to print once ready")->required();
  std::optional<std::uint16_t> link_port;
  app.add_option("--link", link_port, "hold a TLS WebSocket link to the service on this loopback port");
  CLI11_PARSE(app, argc, argv);
  SSL_CTX* context = floor_tls_context(roots.c_str());
  if (context == nullptr) return 1;
  // The asio context takes its own reference to the OpenSSL one.
  SSL_CTX_up_ref(context);
  asio::ssl::context tls(context);
  asio::io_context io;
  std::unique_ptr<Link> link;
  if (link_port) {
    try {
      link = open_link(io, tls, *link_port);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench-lib-floor: no link to 127.0.0.1:%u: %s\n", unsigned{*link_port}, e.what());
      return 1;
    }
  }

  if (sqlite3_libversion_number() <= 0) return 1;
  if (u_isUWhiteSpace(0x3000) == 0) return 1;

  const std::string line = fmt::format("{}\n", ready_line);
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  SSL_CTX_free(context);
  return 0;
}
