/*
 * Builds the profile-id and optional bearer headers of the WebSocket upgrade and checks the
 * endpoint's host characters and port, reporting any failure as an error text through
 * std::expected.
 */
#include "driver/ws_client/ws_upgrade_request.hpp"

#include <fmt/format.h>

namespace eovanti {

bool is_writable_header_value(std::string_view value) { return is_visible_header_text(value); }

std::expected<WsUpgradeHeaders, std::string> build_upgrade_headers(std::uint64_t profile_number,
                                                                   const std::string& api_key) {
  WsUpgradeHeaders headers;
  headers.profile_id = std::to_string(profile_number);
  if (!is_valid_header_value(headers.profile_id)) {
    return std::unexpected(fmt::format("Identifiant de profil MCF invalide : {}", kInvalidHeaderValueReason));
  }
  // An empty key leaves authorization empty, so the request carries no such header.
  if (!api_key.empty()) {
    std::string value = "Bearer " + api_key;
    if (!is_valid_header_value(value)) {
      // The message names only the reason, never the value, so the key stays out of the error
      // text.
      return std::unexpected(fmt::format("API key invalide : {}", kInvalidHeaderValueReason));
    }
    headers.authorization = std::move(value);
  }
  return headers;
}

std::expected<void, std::string> check_upgrade_endpoint(const WsEndpoint& endpoint) {
  if (endpoint.host.empty()) return std::unexpected(std::string("URL invalide : empty host"));
  // Checked byte by byte: a space, slash or non-ASCII byte rejects the host.
  for (unsigned char c : endpoint.host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '_';
    if (!ok) return std::unexpected(std::string("URL invalide : invalid domain character"));
  }
  if (endpoint.port == 0) return std::unexpected(std::string("URL invalide : invalid port number"));
  return {};
}

}  // namespace eovanti
