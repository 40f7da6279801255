// The one translation unit of the desktop side that includes Beast.
#include "gui/status/http_get.hpp"

#include <exception>
#include <optional>
#include <ostream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "driver/common/exception_text.hpp"
#include "driver/common/os_error.hpp"
#include "driver/common/time_format.hpp"
#include "driver/config/setting_parsers.hpp"

namespace eovanti {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using ResponseParser = http::response_parser<http::string_body>;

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

// An interim answer, which a final one follows; 101 ends HTTP on the connection and is
// final (nothing here asks for it).
bool is_interim(unsigned status) { return status >= 100 && status <= 199 && status != 101; }

std::string error_text(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

std::string body_too_large_text() {
  return fmt::format("corps de la réponse trop grand (plus de {} octets)", kHttpGetBodyLimit);
}

// Runs the operations started on `io` until they have all completed.
void run(asio::io_context& io) {
  io.restart();
  io.run();
}

// The connection as the answer's reader sees it: every read first looks at the deadline.
// The stream's timer only fires while a read waits; reads that complete at once (bytes
// already there, a peer that never pauses) would never let it, so this check is what
// bounds them.
class DeadlineReads {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  explicit DeadlineReads(beast::tcp_stream& stream) : stream_(stream) {}

  executor_type get_executor() { return stream_.get_executor(); }

  void expire_at(std::chrono::steady_clock::time_point deadline) {
    deadline_ = deadline;
    stream_.expires_at(deadline);
  }

  bool expired() const { return std::chrono::steady_clock::now() >= deadline_; }

  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    if (expired()) {
      asio::post(stream_.get_executor(),
                 beast::bind_front_handler(std::forward<Handler>(handler), error_code(beast::error::timeout),
                                           std::size_t{0}));
      return;
    }
    stream_.async_read_some(buffers, std::forward<Handler>(handler));
  }

 private:
  beast::tcp_stream& stream_;
  std::chrono::steady_clock::time_point deadline_{};
};

// Reads the answer into `parser` until `done` holds or its deadline has passed, one
// parse step at a time: a step may take nothing from the connection at all (several
// answers waiting in the buffer), so the loop itself looks at the deadline too.
template <class Done>
error_code read_until(asio::io_context& io, DeadlineReads& reads, beast::flat_buffer& buffer, ResponseParser& parser,
                      Done done) {
  error_code ec;
  while (!done(parser)) {
    if (reads.expired()) return beast::error::timeout;
    http::async_read_some(reads, buffer, parser, [&](const error_code& e, std::size_t) { ec = e; });
    run(io);
    if (ec) return ec;
  }
  return ec;
}

// The addresses to connect to: an IP address as it stands, a name through the resolver.
std::expected<std::vector<tcp::endpoint>, std::string> endpoints_of(const HttpGetRequest& request,
                                                                     std::chrono::steady_clock::time_point deadline,
                                                                     NameResolver& resolver,
                                                                     const std::string& answer_late) {
  error_code ec;
  const asio::ip::address literal = asio::ip::make_address(request.host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(literal, request.port)};

  const std::optional<NameLookupResult> found = resolver.resolve(request.host, deadline);
  if (!found) return std::unexpected(answer_late);
  const std::string not_found = "adresse « " + request.host + " » introuvable : ";
  if (!*found) return std::unexpected(not_found + found->error());
  std::vector<tcp::endpoint> endpoints;
  for (const std::string& text : **found) {
    const asio::ip::address address = asio::ip::make_address(text, ec);
    if (!ec) endpoints.emplace_back(address, request.port);
  }
  if (endpoints.empty()) return std::unexpected(not_found + "aucune adresse IP");
  return endpoints;
}

HttpGetResult get(const HttpGetRequest& request, const HttpGetLimits& limits, NameResolver& resolver) {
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
  auto endpoints = endpoints_of(request, deadline, resolver, answer_late);
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));

  asio::io_context io;
  error_code ec;
  beast::tcp_stream stream(io);
  stream.expires_at(deadline);
  stream.async_connect(*endpoints, [&](const error_code& e, const tcp::endpoint&) { ec = e; });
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

  // The status line and headers decide first, whatever length they announce: the body
  // limit is applied to the body alone. Interim answers (100 Continue, 103 Early
  // Hints...) are read past, all within the answer's deadline. The buffer never holds
  // more than the body limit: a line that never ends (a chunk's size or extension, a
  // trailer) fails there instead of growing until the deadline.
  beast::flat_buffer buffer(kHttpGetBodyLimit);
  DeadlineReads reads(stream);
  reads.expire_at(deadline);
  std::optional<ResponseParser> parser;
  do {
    parser.emplace();
    parser->body_limit(boost::none);
    ec = read_until(io, reads, buffer, *parser, [](const ResponseParser& p) { return p.is_header_done(); });
    if (ec == beast::error::timeout) return std::unexpected(answer_late);
    if (ec) return std::unexpected("réponse HTTP illisible : " + error_text(ec));
  } while (is_interim(parser->get().result_int()));

  HttpGetResponse response;
  response.status = parser->get().result_int();
  if (const auto declared = parser->content_length(); declared && *declared > kHttpGetBodyLimit) {
    response.body = std::unexpected(body_too_large_text());
  } else {
    parser->body_limit(kHttpGetBodyLimit);
    reads.expire_at(std::chrono::steady_clock::now() + limits.body);
    ec = read_until(io, reads, buffer, *parser, [](const ResponseParser& p) { return p.is_done(); });
    if (ec == beast::error::timeout) {
      response.body = std::unexpected("corps de la réponse non reçu en " + limit_text(limits.body));
    } else if (ec == http::error::body_limit) {
      response.body = std::unexpected(body_too_large_text());
    } else if (ec) {
      response.body = std::unexpected("corps de la réponse illisible : " + error_text(ec));
    } else {
      response.body = parser->release().body();
    }
  }
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return response;
}

}  // namespace

std::string invalid_host_text(std::string_view host) {
  return fmt::format("hôte « {} » invalide : ni nom d'hôte ni adresse IP", host);
}

HttpGetResult http_get(const HttpGetRequest& request, const HttpGetLimits& limits, NameResolver& resolver) {
  try {
    return get(request, limits, resolver);
  } catch (...) {
    return std::unexpected("requête HTTP impossible : " + exception_message(std::current_exception()));
  }
}

}  // namespace eovanti
