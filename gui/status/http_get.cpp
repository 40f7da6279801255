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

#include "driver/common/exception_text.hpp"
#include "driver/common/os_error.hpp"

namespace eovanti {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A driver's replies are a few kilobytes; anything far larger is not one.
constexpr std::uint64_t kBodyLimit = 1024 * 1024;

struct ParsedUrl {
  std::string host;       // without brackets
  std::string authority;  // as written, for the Host header
  std::string port;
  std::string target;
};

bool is_host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::expected<ParsedUrl, std::string> parse_url(std::string_view url) {
  const std::string bad = "URL invalide « " + std::string(url) + " »";
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return std::unexpected(bad + " : seul http:// est pris en charge");
  std::string_view rest = url.substr(scheme.size());
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view("/") : rest.substr(end);
  if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  if (target.empty() || target.front() != '/') target = "/";
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::unexpected(bad + " : chemin invalide");
  }

  ParsedUrl parsed;
  parsed.authority = std::string(authority);
  parsed.target = std::string(target);
  std::string_view port_text;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(bad + " : crochet fermant manquant");
    parsed.host = std::string(authority.substr(1, close - 1));
    error_code ec;
    asio::ip::make_address_v6(parsed.host, ec);
    if (ec) return std::unexpected(bad + " : adresse IPv6 invalide");
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(bad + " : port invalide");
      port_text = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    parsed.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    if (parsed.host.empty()) return std::unexpected(bad + " : hôte manquant");
    for (char c : parsed.host) {
      if (!is_host_name_char(c)) return std::unexpected(bad + " : nom d'hôte invalide");
    }
  }
  if (port_text.empty()) {
    parsed.port = "80";
  } else {
    unsigned value = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::unexpected(bad + " : port invalide");
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 65535) return std::unexpected(bad + " : port invalide");
    }
    if (value == 0) return std::unexpected(bad + " : port invalide");
    parsed.port = std::to_string(value);
  }
  return parsed;
}

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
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

HttpGetResult get(const std::string& url, const HttpHeaderList& headers, const HttpGetLimits& limits) {
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  for (const auto& [name, value] : headers) {
    if (name.empty() || has_line_break_or_nul(name) || has_line_break_or_nul(value)) {
      return std::unexpected("en-tête HTTP « " + name + " » invalide : retour à la ligne ou caractère nul");
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + limits.answer;
  const std::string answer_late = "aucune réponse HTTP en " + limit_text(limits.answer);
  asio::io_context io;

  // Name resolution, bounded by the same deadline as the rest of the answer.
  tcp::resolver resolver(io);
  asio::steady_timer resolve_timer(io);
  error_code ec;
  tcp::resolver::results_type endpoints;
  bool resolve_late = false;
  resolver.async_resolve(parsed->host, parsed->port, [&](const error_code& e, tcp::resolver::results_type r) {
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
  if (ec) return std::unexpected("adresse « " + parsed->host + " » introuvable : " + error_text(ec));

  beast::tcp_stream stream(io);
  stream.expires_at(deadline);
  stream.async_connect(endpoints, [&](const error_code& e, const tcp::endpoint&) { ec = e; });
  run(io);
  if (ec == beast::error::timeout) return std::unexpected(answer_late);
  if (ec) {
    return std::unexpected("connexion à " + parsed->authority + " impossible : " + error_text(ec));
  }

  http::request<http::empty_body> request{http::verb::get, parsed->target, 11};
  request.set(http::field::host, parsed->authority);
  request.set(http::field::accept, "*/*");
  for (const auto& [name, value] : headers) request.insert(name, value);
  http::async_write(stream, request, [&](const error_code& e, std::size_t) { ec = e; });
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

HttpGetResult http_get(const std::string& url, const HttpHeaderList& headers, const HttpGetLimits& limits) {
  try {
    return get(url, headers, limits);
  } catch (...) {
    return std::unexpected("requête HTTP impossible : " + exception_message(std::current_exception()));
  }
}

}  // namespace eovanti
