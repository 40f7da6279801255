/*
 * Maps each ErrorKind to its API code, HTTP status and display text through one table indexed by
 * the enum's value, and turns a DriverError into a compact JSON HTTP reply. Validation replies
 * carry an "errors" map: BodyValidation uses the fields stored in the error, while Validation
 * parses its text as "field: message". Every other kind sends its display text as the message.
 */
#include "driver/errors/driver_error.hpp"

#include <nlohmann/json.hpp>

#include "driver/common/unicode_text.hpp"

namespace eovanti {

namespace {

struct KindInfo {
  std::string_view code;
  unsigned status;
  std::string_view text;  // whole text, or the prefix before the payload
};

// The table is indexed by the enum's numeric value, so its rows must stay in ErrorKind's
// declaration order. Both validation kinds share the VALIDATION_ERROR code but keep separate rows.
const KindInfo& info(ErrorKind kind) {
  static const KindInfo table[] = {
      {"DEVICE_BUSY", 409, "MCF occupé : une opération est déjà en cours"},
      {"DEVICE_NOT_CONNECTED", 503, "Module MCF non connecté : "},
      {"SERIAL_ERROR", 503, "Erreur série : "},
      {"MCF_NAK", 400, "MCF : requête invalide (NAK)"},
      {"MCF_TIMEOUT", 504, "Timeout : pas de réponse du MCF dans les 30s"},
      {"DATAMEGA_TIMEOUT", 504, "Timeout : pas de réponse du Datamega dans le délai configuré"},
      {"MCF_APP_ERROR", 422, "Erreur MCF : "},
      {"DATAMEGA_APP_ERROR", 422, "Erreur Datamega : "},
      {"RESULT_INDETERMINATE", 504, "Résultat fiscal indéterminé : "},
      {"UNSUPPORTED_OPERATION", 422, "Fonction non prise en charge : "},
      {"UNAUTHORIZED", 401, "Authentification HTTP requise : "},
      {"VALIDATION_ERROR", 400, "Validation : "},
      {"OPERATION_REJECTED", 409, "Opération rejetée : "},
      {"VALIDATION_ERROR", 400, "Validation du body : "},
      {"NOT_FOUND", 404, "Introuvable : "},
      {"INTERNAL_ERROR", 500, "Erreur interne : "},
  };
  return table[static_cast<int>(kind)];
}

// The four kinds listed have a complete fixed text and never show a payload. Every other kind
// appends error.text() to its prefix: SerialError with the text "port closed" displays "Erreur
// série : port closed".
bool has_payload(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::DeviceBusy:
    case ErrorKind::McfNak:
    case ErrorKind::McfTimeout:
    case ErrorKind::DatamegaTimeout:
      return false;
    default:
      return true;
  }
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

// A field name must be non-empty, valid UTF-8, and made only of alphanumerics, '.', '_', '[' and
// ']'. So items[0].price passes, while a phrase with a space in it is refused.
bool acceptable_field_name(std::string_view name) {
  if (name.empty()) return false;
  const auto cps = decode_utf8(name);
  if (!cps) return false;
  for (char32_t c : *cps) {
    if (is_unicode_white_space(c)) return false;
    if (c == U'.' || c == U'_' || c == U'[' || c == U']') continue;
    if (!is_unicode_alphanumeric(c)) return false;
  }
  return true;
}

}  // namespace

std::string_view DriverError::code() const noexcept { return info(kind_).code; }

unsigned DriverError::http_status() const noexcept { return info(kind_).status; }

std::string error_display(const DriverError& error) {
  const auto& i = info(error.kind());
  std::string out(i.text);
  if (has_payload(error.kind())) out += error.text();
  return out;
}

// Example: "'amount': must be positive" gives the candidate 'amount', stripped to amount, so the
// result is {amount: [must be positive]}. "total price: x" contains a space, so it falls back to
// {body: [total price: x]}, as does any text with no colon.
FieldErrors validation_field_errors(std::string_view text) {
  const auto colon = text.find(':');
  if (colon != std::string_view::npos) {
    std::string_view candidate = trim_white_space(text.substr(0, colon));
    // Quotes of either kind are stripped from both ends repeatedly, so a name wrapped in both
    // double and single quotes ends bare. A candidate made only of quotes ends empty and is
    // refused.
    while (!candidate.empty() && (is_quote(candidate.front()) || is_quote(candidate.back()))) {
      if (is_quote(candidate.front())) candidate.remove_prefix(1);
      if (!candidate.empty() && is_quote(candidate.back())) candidate.remove_suffix(1);
    }
    if (acceptable_field_name(candidate)) {
      const std::string_view message = trim_white_space(text.substr(colon + 1));
      return FieldErrors{{std::string(candidate), {std::string(message)}}};
    }
  }
  return FieldErrors{{"body", {std::string(trim_white_space(text))}}};
}

ErrorResponse error_into_response(DriverError error) {
  nlohmann::json body = nlohmann::json::object();
  body["code"] = std::string(error.code());
  if (error.kind() == ErrorKind::Validation || error.kind() == ErrorKind::BodyValidation) {
    const FieldErrors fields =
        error.kind() == ErrorKind::Validation ? validation_field_errors(error.text()) : error.fields();
    nlohmann::json errors = nlohmann::json::object();
    for (const auto& [key, messages] : fields) errors[key] = messages;
    body["errors"] = std::move(errors);
    body["message"] = "Le body de la requête contient des erreurs";
  } else {
    body["message"] = error_display(error);
  }
  ErrorResponse reply;
  reply.status = error.http_status();
  reply.content_type = "application/json";
  // Compact output. Invalid UTF-8 in any text is replaced with U+FFFD instead of making dump
  // throw.
  reply.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return reply;
}

}  // namespace eovanti
