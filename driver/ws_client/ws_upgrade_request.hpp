#pragma once
// The extra headers of the WebSocket upgrade request and the checks on their values.
// The WebSocket library writes header values as given, so they are checked here.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "driver/common/header_text.hpp"
#include "driver/ws_client/ws_endpoint.hpp"

namespace eovanti {

inline constexpr std::string_view kProfileIdHeader = "x-mcf-profile-id";
inline constexpr std::string_view kAuthorizationHeader = "authorization";
// The reason given when a value cannot be a header value.
inline constexpr std::string_view kInvalidHeaderValueReason = "failed to parse header value";

// Whether the value can be written into the request: TAB and visible ASCII only.
bool is_writable_header_value(std::string_view value);

struct WsUpgradeHeaders {
  std::string profile_id;
  // Empty: the request carries no authorization header.
  std::string authorization;
};

// The headers of one attempt, or the attempt's error text ("Identifiant de profil MCF
// invalide : {}", "API key invalide : {}"). The key is never part of an error text.
std::expected<WsUpgradeHeaders, std::string> build_upgrade_headers(std::uint64_t profile_number,
                                                                   const std::string& api_key);

// Checks that the endpoint can be made into an upgrade request; the attempt's error
// text "URL invalide : {}" otherwise.
std::expected<void, std::string> check_upgrade_endpoint(const WsEndpoint& endpoint);

}  // namespace eovanti
