// One poll of a driver, against a scripted HTTP server on loopback that answers /health
// and /check as told, with chosen delays before the headers and before the body.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "driver/config/setting_parsers.hpp"
#include "gui/status/driver_probe.hpp"
#include "gui/status/http_get.hpp"
#include "gui/tests/status/driver_replies.hpp"
#include "gui/tests/status/scripted_http_server.hpp"
#include "tests/support/process/loopback_http_client.hpp"

namespace eovanti::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Expected message when /health answers with a success status but its body does not pass as this
// driver. The foreign_backend rows (wrong or absent health_schema, another driver_id, an array
// body, status 299) all expect it.
const char* const kForeign =
    "Un autre backend ou une ancienne version répond sur ce port HTTP. Vérifiez l'exécutable et le service avant de "
    "tester le MCF.";
// Expected message when device.status_monitor is absent or not a JSON boolean. The poll then
// reports status_monitor false but keeps every other value read from /health.
const char* const kNoMonitor =
    "Actualisation automatique indisponible : mettez à jour le service avec le nouveau driver.";
// Expected message when /check's answer cannot be tied to the process that answered /health:
// another process_id, no mcf_id, or a body that is not an object. Each of these sets mismatch and
// clears connected.
const char* const kChanged = "Le backend a changé pendant le contrôle MCF ; vérifiez le service.";

// Plain getter with http_get's defaults. Tests that need their own resolver or must record the
// requests build a getter of their own instead.
const HttpGetter kClient = [](const HttpGetRequest& request) { return http_get(request); };

// Serializes the body with dump() and pairs it with the status, 200 unless given.
ScriptedAnswer json_answer(const json& body, unsigned status = 200) { return {status, body.dump()}; }

// The answer, announcing a body of `length` bytes.
ScriptedAnswer announcing(ScriptedAnswer answer, std::uint64_t length) {
  // The announced length is sent in place of the real one. Rows use 2 * 1024 * 1024 = 2097152
  // bytes, above the 1048576-byte limit named in the expected message.
  answer.declared_length = length;
  return answer;
}

// The answer, after two interim answers.
ScriptedAnswer after_interim_answers(ScriptedAnswer answer) {
  // Two interim answers, 100 and 103, each closed by its blank line, go out before the real
  // answer. The poll must skip both and read the final status.
  answer.interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
  return answer;
}

// The body is taken by value, so health_body() and check_body() stay unchanged; calls nest to
// change several fields. operator[] with a json_pointer creates members missing along the path.
json with(json body, const json::json_pointer& at, const json& value) {
  body[at] = value;
  return body;
}

// Removes the last token of the pointer from its parent object. The parent must exist and be an
// object.
json without(json body, const json::json_pointer& at) {
  body[at.parent_pointer()].erase(at.back());
  return body;
}

// The values read from the default /health body, before any /check.
ProfileStatus health_values() {
  // Rows whose /check fails or is never asked keep the timestamp read from /health. The rows that
  // reach a good /check use healthy_status() as it stands.
  ProfileStatus status = healthy_status();
  status.last_response_at = kHealthResponseAt;
  return status;
}

// Status with only the message set and every flag at its default. This is what an unreachable
// driver or an HTTP error status from /health yields.
ProfileStatus only_message(const std::string& message) {
  ProfileStatus status;
  status.message = message;
  return status;
}

// /health answered a success, so health_ok is set; mismatch marks that the body is not this
// driver's. No other field is filled.
ProfileStatus foreign_backend() {
  ProfileStatus status = only_message(kForeign);
  status.health_ok = true;
  status.mismatch = true;
  return status;
}

// One row of the table. name becomes the suffix of the test's name; expected is a function, so
// each run builds its own value.
struct PollCase {
  const char* name;
  ScriptedAnswer health;
  std::optional<ScriptedAnswer> check;  // none: /check must not be asked
  std::function<ProfileStatus()> expected;
};

// Each row changes one thing in the default bodies and states the status the poll must return.
std::vector<PollCase> poll_cases() {
  const json health = health_body();
  const json check = check_body();
  return {
      {"healthy_and_confirmed", json_answer(health), json_answer(check), healthy_status},
      {"unauthorized", {401, R"({"code":"UNAUTHORIZED"})"}, std::nullopt,
       [] { return only_message("/health a répondu HTTP 401 Unauthorized"); }},
      {"unauthorized_announcing_a_large_body", announcing({401, R"({"code":"UNAUTHORIZED"})"}, 2 * 1024 * 1024),
       std::nullopt, [] { return only_message("/health a répondu HTTP 401 Unauthorized"); }},
      {"healthy_announcing_a_large_body", announcing(json_answer(health), 2 * 1024 * 1024), std::nullopt,
       [] {
         // Here the 2097152-byte announcement follows a 200, so health_ok stays set and the size
         // limit is the message. In the 401 row above, the same announcement only yields the
         // status text, as the body is never read.
         ProfileStatus s;
         s.health_ok = true;
         s.message = "Réponse /health invalide : corps de la réponse trop grand (plus de 1048576 octets)";
         return s;
       }},
      {"interim_answers_first", after_interim_answers(json_answer(health)),
       after_interim_answers(json_answer(check)), healthy_status},
      {"interim_answers_before_an_error", after_interim_answers({401, ""}), std::nullopt,
       [] { return only_message("/health a répondu HTTP 401 Unauthorized"); }},
      {"status_without_phrase", {299, "{}"}, std::nullopt,
       [] {
         // 299 is a success status without a registered phrase: read on, refused.
         return foreign_backend();
       }},
      {"unknown_error_status", {418, ""}, std::nullopt,
       [] { return only_message("/health a répondu HTTP 418 <unknown status code>"); }},
      {"server_error", {503, ""}, std::nullopt,
       [] { return only_message("/health a répondu HTTP 503 Service Unavailable"); }},
      {"html_page", {200, "<html><body>Bonjour</body></html>", "text/html"}, std::nullopt,
       [] {
         // The ending "<any>" stands for the client's own wording after this prefix; the test body
         // checks only the prefix.
         ProfileStatus s;
         s.health_ok = true;
         s.message = "Réponse /health invalide : <any>";
         return s;
       }},
      {"schema_2", json_answer(with(health, "/health_schema"_json_pointer, 2)), std::nullopt, foreign_backend},
      {"schema_absent", json_answer(without(health, "/health_schema"_json_pointer)), std::nullopt, foreign_backend},
      {"schema_float", json_answer(with(health, "/health_schema"_json_pointer, 1.0)), std::nullopt, foreign_backend},
      {"schema_text", json_answer(with(health, "/health_schema"_json_pointer, "1")), std::nullopt, foreign_backend},
      {"other_driver_id", json_answer(with(health, "/driver_id"_json_pointer, "autre")), std::nullopt,
       foreign_backend},
      {"array_body", json_answer(json::array({health})), std::nullopt, foreign_backend},
      {"no_status_monitor", json_answer(without(health, "/device/status_monitor"_json_pointer)), std::nullopt,
       [] {
         // A missing status_monitor still leaves every other /health value in place.
         ProfileStatus s = health_values();
         s.status_monitor = false;
         s.message = kNoMonitor;
         return s;
       }},
      {"status_monitor_not_boolean", json_answer(with(health, "/device/status_monitor"_json_pointer, "true")),
       std::nullopt,
       [] {
         ProfileStatus s = health_values();
         s.status_monitor = false;
         s.message = kNoMonitor;
         return s;
       }},
      {"settings_not_applied", json_answer(with(health, "/device/baud"_json_pointer, 9600)), std::nullopt,
       [] {
         // The saved settings expect 115200 bauds while the driver reports 9600. The message lists
         // both sides, the driver's values in Some(...) form.
         ProfileStatus s = health_values();
         s.baud = 9600;
         s.mismatch = true;
         s.message =
             "Configuration non appliquée ou mauvais backend : MCF 1 attendu sur /dev/ttyUSB0 à 115200 bauds, "
             "DTR=auto, écriture=3000 ms ; API MCF Some(1) sur /dev/ttyUSB0 à Some(9600) bauds, DTR=Some(\"auto\"), "
             "écriture=Some(3000) ms. Redémarrage explicite du service requis après vérification.";
         return s;
       }},
      {"check_500", json_answer(health), ScriptedAnswer{500, "{}"},
       [] {
         // /health was fine, so its values stay; only connected is cleared and the message carries
         // the /check HTTP status.
         ProfileStatus s = health_values();
         s.connected = false;
         s.message = "Contrôle automatique MCF non terminé : HTTP 500 Internal Server Error";
         return s;
       }},
      {"check_not_json", json_answer(health), ScriptedAnswer{200, "pas du JSON"},
       [] {
         ProfileStatus s = health_values();
         s.connected = false;
         s.message = "Contrôle automatique MCF non terminé : <any>";
         return s;
       }},
      {"check_other_process", json_answer(health), json_answer(with(check, "/process_id"_json_pointer, 4243)),
       [] {
         // 4243 is used as a process id other than the one /health reported. The backend is taken
         // to have changed between the two requests.
         ProfileStatus s = health_values();
         s.connected = false;
         s.mismatch = true;
         s.message = kChanged;
         return s;
       }},
      {"check_without_mcf_id", json_answer(health), json_answer(without(check, "/mcf_id"_json_pointer)),
       [] {
         ProfileStatus s = health_values();
         s.connected = false;
         s.mismatch = true;
         s.message = kChanged;
         return s;
       }},
      {"check_not_object", json_answer(health), json_answer(json::array()),
       [] {
         ProfileStatus s = health_values();
         s.connected = false;
         s.mismatch = true;
         s.message = kChanged;
         return s;
       }},
      {"busy_and_confirmed",
       json_answer(with(health, "/device/connection"_json_pointer, "busy")),
       json_answer(with(check, "/connection"_json_pointer, "busy")),
       [] {
         // Both replies report busy, so the status is the healthy one with busy added and no
         // message.
         ProfileStatus s = healthy_status();
         s.busy = true;
         return s;
       }},
      {"busy_not_confirmed", json_answer(health),
       json_answer(with(with(check, "/connection"_json_pointer, "busy"), "/connection_confirmed"_json_pointer, false)),
       [] {
         // busy comes from /check even when connection_confirmed is false; only connected is
         // cleared, and no message is set.
         ProfileStatus s = healthy_status();
         s.busy = true;
         s.connected = false;
         return s;
       }},
      {"check_reports_device_error", json_answer(health),
       json_answer(with(with(with(check, "/connection"_json_pointer, "disconnected"), "/error"_json_pointer,
                             "Port série introuvable"),
                        "/last_response_at"_json_pointer, nullptr)),
       [] {
         // A device error from /check becomes the message, and a null last_response_at clears the
         // timestamp instead of keeping the one from /health.
         ProfileStatus s = healthy_status();
         s.connected = false;
         s.last_response_at.reset();
         s.message = "Port série introuvable";
         return s;
       }},
      {"missing_values_take_defaults",
       json_answer(json{{"driver_id", "e-ovanti-multi-mcf"}, {"health_schema", 1}, {"mcf_id", "1"}}), std::nullopt,
       [] {
         // Only the identity fields are sent, so backend_ok holds. The device values are absent
         // and shown as None with an empty path, which makes it a mismatch.
         ProfileStatus s;
         s.health_ok = true;
         s.backend_ok = true;
         s.mismatch = true;
         s.message =
             "Configuration non appliquée ou mauvais backend : MCF 1 attendu sur /dev/ttyUSB0 à 115200 bauds, "
             "DTR=auto, écriture=3000 ms ; API MCF None sur  à None bauds, DTR=None, écriture=None ms. Redémarrage "
             "explicite du service requis après vérification.";
         return s;
       }},
  };
}

// Parameterized over poll_cases(); each row runs against a fresh scripted server.
class PollTest : public ::testing::TestWithParam<PollCase> {};

// /check is scripted only when the row expects it to be asked.
TEST_P(PollTest, StatusFromTheAnswers) {
  const PollCase& c = GetParam();
  ScriptedHttpServer server;
  server.script("/health", c.health);
  if (c.check) server.script("/check", *c.check);

  ProfileStatus status = poll_driver_health(kClient, matching_target(server.port()));
  ProfileStatus expected = c.expected();
  // Texts embedding the client's own wording are checked by their fixed start.
  if (expected.message && expected.message->ends_with("<any>")) {
    // Drops the five characters of "<any>". For example, "Réponse /health invalide : <any>" leaves
    // "Réponse /health invalide : " as the prefix to look for.
    const std::string start = expected.message->substr(0, expected.message->size() - 5);
    ASSERT_TRUE(status.message.has_value());
    EXPECT_TRUE(status.message->starts_with(start)) << *status.message;
    // The client must have added text of its own after the fixed part.
    EXPECT_GT(status.message->size(), start.size());
    // Copying the actual message lets the EXPECT_EQ below compare every other field exactly.
    expected.message = status.message;
  }
  EXPECT_EQ(status, expected) << "message: " << status.message.value_or("<none>");

  const auto requests = server.requests();
  // One request when /health already decided the outcome, two when /check was due. A failed
  // /health must never lead to a /check.
  ASSERT_EQ(requests.size(), c.check ? 2u : 1u);
  EXPECT_EQ(requests[0].request_line, "GET /health HTTP/1.1");
  if (c.check) {
    EXPECT_EQ(requests[1].request_line, "GET /check HTTP/1.1");
  }
  for (const auto& request : requests) {
    // Each request identifies the monitor with a single header value. With this target's token, no
    // Authorization header goes out.
    EXPECT_EQ(request.values("x-e-ovanti-monitor"), std::vector<std::string>{"gui"});
    EXPECT_TRUE(request.values("authorization").empty());
  }
}

// The row's name makes each test name, such as Outcomes/PollTest.StatusFromTheAnswers/schema_2.
INSTANTIATE_TEST_SUITE_P(Outcomes, PollTest, ::testing::ValuesIn(poll_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Integers are read with their widths: process_id and baud keep their low 32 bits, and
// /check compares the process the same way.
TEST(Poll, WidthsOfTheIntegers) {
  ScriptedHttpServer server;
  // 2^32 + 7 = 4294967303, whose low 32 bits are 7. The baud 2^32 + 9600 likewise keeps 9600.
  const std::uint64_t big_pid = (std::uint64_t{1} << 32) + 7;
  json health = with(with(health_body(), "/process_id"_json_pointer, big_pid), "/device/baud"_json_pointer,
                     (std::uint64_t{1} << 32) + 9600);
  // A numeric mcf_id is accepted in place of the text "1"; the status must show no mismatch.
  health["mcf_id"] = 1;
  server.script("/health", json_answer(health));
  // /check repeats the same wide process id. After both are cut to 32 bits they compare equal, so
  // connected holds.
  server.script("/check", json_answer(with(check_body(), "/process_id"_json_pointer, big_pid)));
  ProbeTarget target = matching_target(server.port());
  // The target expects 9600, the baud left once the high bits are dropped.
  target.device_baud = 9600;

  const ProfileStatus status = poll_driver_health(kClient, target);
  EXPECT_EQ(status.process_id, 7u);
  EXPECT_EQ(status.baud, 9600u);
  EXPECT_FALSE(status.mismatch) << status.message.value_or("");
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.last_response_at, kCheckResponseAt);
}

// A token with blanks around it goes out trimmed on both requests; blanks only send no
// Authorization header.
TEST(Poll, TokenHeader) {
  for (const auto& [token, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"  s3cret \t", {"Bearer s3cret"}}, {" \t ", {}}, {"", {}}}) {
    ScriptedHttpServer server;
    server.script("/health", json_answer(health_body()));
    server.script("/check", json_answer(check_body()));
    ProbeTarget target = matching_target(server.port());
    target.http_api_token = token;
    EXPECT_EQ(poll_driver_health(kClient, target), healthy_status());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
      EXPECT_EQ(request.values("authorization"), expected) << "token [" << token << "]";
      EXPECT_EQ(request.values("x-e-ovanti-monitor"), std::vector<std::string>{"gui"});
    }
  }
}

TEST(Poll, HostTable) {
  // Wildcards and empty hosts map to a loopback address, and IPv6 forms come back in single
  // brackets. Names and IPv4 addresses are only trimmed.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"0.0.0.0", "127.0.0.1"},   {"", "127.0.0.1"},          {"  \t", "127.0.0.1"},
      {" 0.0.0.0 ", "127.0.0.1"}, {"[]", "127.0.0.1"},        {"::", "[::1]"},
      {"[::]", "[::1]"},          {"fe80::1", "[fe80::1]"},   {"[fe80::1]", "[fe80::1]"},
      {"[[::1]]", "[::1]"},       {"127.0.0.1", "127.0.0.1"}, {"caisse.local", "caisse.local"},
      {" localhost ", "localhost"},
  };
  for (const auto& [saved, host] : cases) EXPECT_EQ(status_probe_host(saved), host) << "[" << saved << "]";
}

// A listen address of 0.0.0.0 or empty is polled on 127.0.0.1, over a real request.
TEST(Poll, WildcardHostReachesLoopback) {
  // Unlike HostTable, this sends real requests, proving the mapped host is the one dialed.
  for (const std::string saved : {"0.0.0.0", ""}) {
    ScriptedHttpServer server;
    server.script("/health", json_answer(health_body()));
    server.script("/check", json_answer(check_body()));
    ProbeTarget target = matching_target(server.port());
    target.driver_host = saved;
    EXPECT_EQ(poll_driver_health(kClient, target), healthy_status()) << "[" << saved << "]";
  }
}

TEST(Poll, NothingListening) {
  // A free port has no listener, so the connect fails. Only the message is set; its end (port and
  // system error) varies, so just its start is checked.
  const ProfileStatus status = poll_driver_health(kClient, matching_target(free_loopback_port()));
  ASSERT_TRUE(status.message.has_value());
  EXPECT_TRUE(status.message->starts_with("Driver injoignable : connexion à 127.0.0.1:")) << *status.message;
  ProfileStatus expected;
  expected.message = status.message;
  EXPECT_EQ(status, expected);
}

TEST(Poll, UnusableHostGivesTextNotCrash) {
  ProbeTarget target = matching_target(38917);
  // The blank inside the name makes it neither a host name nor an address. The poll answers with a
  // message and does not connect.
  target.driver_host = "caisse principale";
  const ProfileStatus status = poll_driver_health(kClient, target);
  EXPECT_EQ(status, only_message("Driver injoignable : hôte « caisse principale » invalide : ni nom d'hôte ni "
                                 "adresse IP"));
}

// A saved host holding "/", "?", "#", "@" or a port of its own would take the request,
// and the token, to another place (port 80 for the first three): no request is made,
// neither on the profile's port nor on port 80, and no client is handed the token.
TEST(Poll, AHostThatIsNotAHostNameOrAddressGetsNoRequest) {
  // Port 80 is watched where this machine lets the test listen on it (as root).
  std::optional<ScriptedHttpServer> port_80;
  try {
    // Binding port 80 needs privileges; when it throws, port_80 stays empty and its check is
    // skipped.
    port_80.emplace(80);
    port_80->script("/health", json_answer(health_body()));
    port_80->script("/", json_answer(health_body()));
  } catch (const std::exception&) {
    port_80.reset();
  }
  ScriptedHttpServer driver;
  driver.script("/health", json_answer(health_body()));
  std::vector<HttpGetRequest> handed;
  // Records every request handed to the client. An empty record proves each host is refused before
  // any client call, so the token never leaves.
  const HttpGetter recording = [&](const HttpGetRequest& request) {
    handed.push_back(request);
    return http_get(request);
  };
  for (const std::string host :
       {"127.0.0.1/x", "127.0.0.1?x", "127.0.0.1#x", "u@127.0.0.1", "127.0.0.1:80", "[127.0.0.1]:80", "127.0.0.1 x"}) {
    ProbeTarget target = matching_target(driver.port());
    target.driver_host = host;
    target.http_api_token = "s3cret";
    const ProfileStatus status = poll_driver_health(recording, target);
    // The message shows the host as bare_host gives it, not the saved text.
    EXPECT_EQ(status.message.value_or(""), "Driver injoignable : hôte « " + std::string(bare_host(host)) +
                                               " » invalide : ni nom d'hôte ni adresse IP");
    EXPECT_FALSE(status.health_ok) << host;
  }
  EXPECT_TRUE(handed.empty());
  // The streamed front() is evaluated only when the expectation fails, so it never reads from an
  // empty list.
  EXPECT_TRUE(driver.requests().empty()) << driver.requests().front().request_line;
  if (port_80) {
    EXPECT_TRUE(port_80->requests().empty()) << port_80->requests().front().request_line;
  }
}

// The poll's first 3 s cover the name look-up, even when the resolver never answers.
TEST(PollLimits, ANameLookupThatNeverEnds) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The resolver blocks up to 60 s; the poll must give up after its 3 s whatever the resolver
  // does.
  NameResolver resolver([released](const std::string&) -> NameLookupResult {
    released.wait_for(std::chrono::seconds(60));
    return std::unexpected(std::string("abandonnée"));
  });
  // The resolver is captured by reference and outlives the getter, both living until the test
  // ends.
  const HttpGetter client = [&](const HttpGetRequest& request) { return http_get(request, {}, resolver); };
  ProbeTarget target = matching_target(38917);
  target.driver_host = "driver.test";
  const ProfileStatus status = poll_driver_health(client, target);
  EXPECT_EQ(released.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Releasing the promise lets the blocked look-up return its error now rather than after 60 s.
  release.set_value();
  // The same text as headers arriving late: the look-up counts within the first 3 s.
  EXPECT_EQ(status, only_message("Driver injoignable : aucune réponse HTTP en 3 s"));
}

// ---------------------------------------------------------------------------------
// Time limits: 3 s until the headers, then 3 s for the body, each on its own.

TEST(PollLimits, HeadersTooLate) {
  ScriptedHttpServer server;
  ScriptedAnswer late = json_answer(health_body());
  // 3500 ms exceeds the 3 s limit for the headers, so nothing of the answer is used.
  late.before_headers = milliseconds(3500);
  server.script("/health", late);
  const ProfileStatus status = poll_driver_health(kClient, matching_target(server.port()));
  EXPECT_EQ(status, only_message("Driver injoignable : aucune réponse HTTP en 3 s"));
}

TEST(PollLimits, BodyStalled) {
  ScriptedHttpServer server;
  ScriptedAnswer stalled = json_answer(health_body());
  stalled.before_headers = milliseconds(2000);
  // Headers at 2000 ms, then 3500 ms more for the body. The body limit runs out at 5 s while the
  // body is due at 5.5 s.
  stalled.before_body = milliseconds(3500);
  server.script("/health", stalled);
  const ProfileStatus status = poll_driver_health(kClient, matching_target(server.port()));
  ProfileStatus expected;
  // The headers carried a success, so health_ok holds while the body is reported missing.
  expected.health_ok = true;
  expected.message = "Réponse /health invalide : corps de la réponse non reçu en 3 s";
  // The body was due 5.5 s after the request: only a limit of its own, counted from the
  // headers, ends the wait before it comes.
  EXPECT_EQ(status, expected) << status.message.value_or("");
}

// Headers after 2 s and the body 2 s later: each wait is within its own limit.
TEST(PollLimits, LimitsAreSeparate) {
  ScriptedHttpServer server;
  ScriptedAnswer slow = json_answer(health_body());
  slow.before_headers = milliseconds(2000);
  // 2000 ms plus 2000 ms is 4 s in all, over 3 s, yet each wait stays under its own 3 s.
  slow.before_body = milliseconds(2000);
  server.script("/health", slow);
  server.script("/check", json_answer(check_body()));
  EXPECT_EQ(poll_driver_health(kClient, matching_target(server.port())), healthy_status());
}

TEST(PollLimits, CheckTooLate) {
  ScriptedHttpServer server;
  server.script("/health", json_answer(health_body()));
  ScriptedAnswer late = json_answer(check_body());
  // A late /check leaves /health's values in place; only connected is cleared.
  late.before_headers = milliseconds(3500);
  server.script("/check", late);
  ProfileStatus expected = health_values();
  expected.connected = false;
  expected.message = "Contrôle automatique MCF non terminé : aucune réponse HTTP en 3 s";
  EXPECT_EQ(poll_driver_health(kClient, matching_target(server.port())), expected);
}

}  // namespace
}  // namespace eovanti::testing
