// The one translation unit of the desktop side that includes Beast.
#include "gui/status/http_get.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "driver/common/exception_text.hpp"
#include "driver/common/os_error.hpp"
#include "driver/config/setting_parsers.hpp"

namespace eovanti {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A driver's replies are a few kilobytes; anything far larger is not one.
constexpr std::uint64_t kBodyLimit = 1024 * 1024;

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_path_target(std::string_view target) {
  if (!target.starts_with('/')) return false;
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '#') return false;
  }
  return true;
}

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

std::string error_text(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// Runs the operations started on `io` until they have all completed.
void run(asio::io_context& io) {
  io.restart();
  io.run();
}

HttpGetResult get(const HttpGetRequest& request, const HttpGetLimits& limits) {
  if (request.host.starts_with('[') || !is_host_name_or_address(request.host)) {
    return std::unexpected(invalid_host_text(request.host));
  }
  if (request.port == 0) return std::unexpected(std::string("port HTTP 0 invalide"));
  if (!is_path_target(request.target)) return std::unexpected("chemin HTTP « " + request.target + " » invalide");
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break_or_nul(name) || has_line_break_or_nul(value)) {
      return std::unexpected("en-tête HTTP « " + name + " » invalide : retour à la ligne ou caractère nul");
    }
  }
  const bool ipv6 = request.host.find(':') != std::string::npos;
  const std::string authority =
      ipv6 ? fmt::format("[{}]:{}", request.host, request.port) : fmt::format("{}:{}", request.host, request.port);

  const auto deadline = std::chrono::steady_clock::now() + limits.answer;
  const std::string answer_late = "aucune réponse HTTP en " + limit_text(limits.answer);
  asio::io_context io;

  // Name resolution, bounded by the same deadline as the rest of the answer.
  tcp::resolver resolver(io);
  asio::steady_timer resolve_timer(io);
  error_code ec;
  tcp::resolver::results_type endpoints;
  bool resolve_late = false;
  resolver.async_resolve(request.host, std::to_string(request.port), [&](const error_code& e, tcp::resolver::results_type r) {
    ec = e;
    endpoints = std::move(r);
    resolve_timer.cancel();
  });
  resolve_timer.expires_at(deadline);
  resolve_timer.async_wait([&](const error_code& e) {
    if (e) return;
    resolve_late = true;
    resolver.cancel();
  });
  run(io);
  if (resolve_late) return std::unexpected(answer_late);
  if (ec) return std::unexpected("adresse « " + request.host + " » introuvable : " + error_text(ec));

  beast::tcp_stream stream(io);
  stream.expires_at(deadline);
  stream.async_connect(endpoints, [&](const error_code& e, const tcp::endpoint&) { ec = e; });
  run(io);
  if (ec == beast::error::timeout) return std::unexpected(answer_late);
  if (ec) return std::unexpected("connexion à " + authority + " impossible : " + error_text(ec));

  http::request<http::empty_body> message{http::verb::get, request.target, 11};
  message.set(http::field::host, authority);
  message.set(http::field::accept, "*/*");
  for (const auto& [name, value] : request.headers) message.insert(name, value);
  http::async_write(stream, message, [&](const error_code& e, std::size_t) { ec = e; });
  run(io);
  if (ec == beast::error::timeout) return std::unexpected(answer_late);
  if (ec) return std::unexpected("envoi de la requête impossible : " + error_text(ec));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kBodyLimit);
  http::async_read_header(stream, buffer, parser, [&](const error_code& e, std::size_t) { ec = e; });
  run(io);
  if (ec == beast::error::timeout) return std::unexpected(answer_late);
  if (ec) return std::unexpected("réponse HTTP illisible : " + error_text(ec));

  HttpGetResponse response;
  response.status = parser.get().result_int();
  stream.expires_after(limits.body);
  http::async_read(stream, buffer, parser, [&](const error_code& e, std::size_t) { ec = e; });
  run(io);
  if (ec == beast::error::timeout) {
    response.body = std::unexpected("corps de la réponse non reçu en " + limit_text(limits.body));
  } else if (ec) {
    response.body = std::unexpected("corps de la réponse illisible : " + error_text(ec));
  } else {
    response.body = parser.release().body();
  }
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return response;
}

}  // namespace

std::string invalid_host_text(std::string_view host) {
  return fmt::format("hôte « {} » invalide : ni nom d'hôte ni adresse IP", host);
}

HttpGetResult http_get(const HttpGetRequest& request, const HttpGetLimits& limits) {
  try {
    return get(request, limits);
  } catch (...) {
    return std::unexpected("requête HTTP impossible : " + exception_message(std::current_exception()));
  }
}

}  // namespace eovanti
