/*
 * Implements the library-independent request and answer types: header lookup by name ignoring
 * ASCII case, reduction of the target to its path, header replacement, and the builders of JSON
 * and error answers. Request and response lookups share one helper that returns the first match in
 * stored order. Later headers of the same name therefore stay in the list but are never returned
 * by a lookup.
 */
#include "driver/server/http_message.hpp"

#include "driver/common/unicode_text.hpp"
#include "driver/errors/driver_error.hpp"

namespace eovanti {

namespace {

// Folds only A to Z to lower case; every other byte, non-ASCII ones included, must match exactly,
// and names of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string_view> find_first(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace

std::string HttpRequest::path() const {
  std::string_view t = target;
  // Absolute form ("http://host:port/path?q"): keep what follows the authority.
  if (!t.empty() && t.front() != '/') {
    const auto scheme_end = t.find("://");
    if (scheme_end != std::string_view::npos) {
      const auto rest = t.substr(scheme_end + 3);
      const auto slash = rest.find_first_of("/?#");
      if (slash == std::string_view::npos || rest[slash] != '/') return "/";
      t = rest.substr(slash);
    }
  }
  const auto end = t.find_first_of("?#");
  return std::string(t.substr(0, end));
}

std::optional<std::string_view> HttpRequest::first_header(std::string_view name) const {
  return find_first(headers, name);
}

std::optional<std::string_view> HttpResponse::first_header(std::string_view name) const {
  return find_first(headers, name);
}

void HttpResponse::set_header(std::string name, std::string value) {
  // Erasing before appending also moves the header to the end of the list.
  std::erase_if(headers, [&](const auto& h) { return same_name(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

void HttpResponse::append_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
}

HttpResponse json_response(unsigned status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
  r.body = std::move(body);
  return r;
}

HttpResponse error_response(DriverError error) {
  auto e = error_into_response(std::move(error));
  HttpResponse r;
  r.status = e.status;
  r.headers.emplace_back("content-type", std::move(e.content_type));
  r.body = std::move(e.body);
  return r;
}

bool is_monitor_request(const HttpRequest& request) {
  const auto v = request.first_header(kMonitorHeader);
  // Length and visibility are checked before lower-casing, so "GUI" passes while " gui" (4 bytes)
  // fails.
  if (!v || !is_visible_header_text(*v) || v->size() != 3) return false;
  return ascii_lower(*v) == "gui";
}

}  // namespace eovanti
