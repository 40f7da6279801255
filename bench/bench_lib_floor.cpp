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

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unicode/uchar.h>

#include "bench/floor_tls_context.hpp"
#include "bench/floor_ws_link.hpp"

namespace asio = boost::asio;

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
  std::unique_ptr<FloorLink> link;
  if (link_port) {
    try {
      link = std::make_unique<FloorLink>(io, tls);
      open_floor_link(*link, *link_port);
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
