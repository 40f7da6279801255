/*
 * Checks that each DriverError factory gives a fixed code, HTTP status and French display text,
 * and how error_into_response builds JSON bodies. Plain errors give code then message. Validation
 * text is split into a field-keyed errors map, and body_validation copies its map in sorted key
 * order.
 */
#include <gtest/gtest.h>

#include "driver/errors/driver_error.hpp"

namespace eovanti {
namespace {

// One expected outcome per error kind: its code, status and display text.
struct KindCase {
  DriverError error;
  std::string_view code;
  unsigned status;
  std::string_view display;
};

TEST(DriverError, EveryKindHasItsCodeStatusAndText) {
  // body_validation shares the VALIDATION_ERROR code and 400 status with validation but has its
  // own display prefix. The two timeout kinds share 504 with result_indeterminate.
  const KindCase cases[] = {
      {DriverError::device_busy(), "DEVICE_BUSY", 409, "MCF occupé : une opération est déjà en cours"},
      {DriverError::device_not_connected("x"), "DEVICE_NOT_CONNECTED", 503, "Module MCF non connecté : x"},
      {DriverError::serial("x"), "SERIAL_ERROR", 503, "Erreur série : x"},
      {DriverError::mcf_nak(), "MCF_NAK", 400, "MCF : requête invalide (NAK)"},
      {DriverError::mcf_timeout(), "MCF_TIMEOUT", 504, "Timeout : pas de réponse du MCF dans les 30s"},
      {DriverError::datamega_timeout(), "DATAMEGA_TIMEOUT", 504,
       "Timeout : pas de réponse du Datamega dans le délai configuré"},
      {DriverError::mcf_app("x"), "MCF_APP_ERROR", 422, "Erreur MCF : x"},
      {DriverError::datamega_app("x"), "DATAMEGA_APP_ERROR", 422, "Erreur Datamega : x"},
      {DriverError::result_indeterminate("x"), "RESULT_INDETERMINATE", 504, "Résultat fiscal indéterminé : x"},
      {DriverError::unsupported("x"), "UNSUPPORTED_OPERATION", 422, "Fonction non prise en charge : x"},
      {DriverError::unauthorized("x"), "UNAUTHORIZED", 401, "Authentification HTTP requise : x"},
      {DriverError::validation("x"), "VALIDATION_ERROR", 400, "Validation : x"},
      {DriverError::operation_rejected("x"), "OPERATION_REJECTED", 409, "Opération rejetée : x"},
      {DriverError::body_validation("x", {}), "VALIDATION_ERROR", 400, "Validation du body : x"},
      {DriverError::not_found("x"), "NOT_FOUND", 404, "Introuvable : x"},
      {DriverError::internal("x"), "INTERNAL_ERROR", 500, "Erreur interne : x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    // The code is streamed with a status mismatch to name the failing case.
    EXPECT_EQ(c.error.http_status(), c.status) << c.code;
    EXPECT_EQ(error_display(c.error), c.display);
  }
}

TEST(DriverError, PlainReplyHasCodeThenMessage) {
  const auto r = error_into_response(DriverError::device_not_connected("port absent"));
  EXPECT_EQ(r.status, 503u);
  EXPECT_EQ(r.content_type, "application/json");
  // The body lists code before message, and the message is the display text.
  EXPECT_EQ(r.body, R"({"code":"DEVICE_NOT_CONNECTED","message":"Module MCF non connecté : port absent"})");
}

// The field is the text before the first ` : `, with quotes and surrounding spaces dropped, as
// `a.b : c : d` giving key `a.b` and message `c : d`. Keys with dots, brackets, underscores or
// accented letters pass. A space, hyphen or slash in the key, a missing colon or an empty key puts
// the whole trimmed text under `body`.
TEST(DriverError, ValidationReplyFieldExtraction) {
  const std::pair<std::string, std::string> cases[] = {
      {"products[0].price : doit être un nombre fini", R"({"products[0].price":["doit être un nombre fini"]})"},
      {"'isf' : requis", R"({"isf":["requis"]})"},
      {"  \"isf\"  : requis", R"({"isf":["requis"]})"},
      {"' is f' : requis", R"({"body":["' is f' : requis"]})"},
      {"sans deux-points", R"({"body":["sans deux-points"]})"},
      {"a b : c", R"({"body":["a b : c"]})"},
      {"a-b : c", R"({"body":["a-b : c"]})"},
      {"a/b : c", R"({"body":["a/b : c"]})"},
      {" : c", R"({"body":[": c"]})"},
      {"isf :", R"({"isf":[""]})"},
      {"a.b : c : d", R"({"a.b":["c : d"]})"},
      {"prénom_été : vide", R"({"prénom_été":["vide"]})"},
  };
  for (const auto& [text, errors] : cases) {
    const auto r = error_into_response(DriverError::validation(text));
    // Every validation reply is 400 with keys in the order code, errors, message, and the same
    // generic message.
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, R"({"code":"VALIDATION_ERROR","errors":)" + errors +
                          R"(,"message":"Le body de la requête contient des erreurs"})")
        << text;
  }
}

TEST(DriverError, BodyValidationCopiesItsMap) {
  auto r = error_into_response(DriverError::body_validation("x", {}));
  EXPECT_EQ(r.body, R"({"code":"VALIDATION_ERROR","errors":{},"message":"Le body de la requête contient des erreurs"})");
  // Map keys come out sorted, `a` before `b`, while each list keeps its own order, `2` before `1`.
  r = error_into_response(DriverError::body_validation("x", {{"b", {"2", "1"}}, {"a", {"3"}}}));
  EXPECT_EQ(r.body,
            R"({"code":"VALIDATION_ERROR","errors":{"a":["3"],"b":["2","1"]},"message":"Le body de la requête contient des erreurs"})");
}

}  // namespace
}  // namespace eovanti
