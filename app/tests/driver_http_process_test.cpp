// The local HTTP API of a running e-ovanti driver, over real loopback requests: token
// check, CORS, request log, routes, and the bodies of /health, /check, /info and /ports.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/process/driver_process.hpp"

namespace eovanti::testing {
namespace {

using nlohmann::json;

// The Vary value the cases expect on every answer that is not a 401, 404 and 405 included, listing
// the three request headers the CORS answer depends on, in lower case and separated by a comma and
// a space.
const char* const kVary = "origin, access-control-request-method, access-control-request-headers";
const char* const kAllowedOrigin = "https://caisse.example.test";
// Compared byte for byte, so key order, spacing and every character of the message count: code
// comes before message and there is no blank between tokens.
const char* const kUnauthorizedBody =
    R"({"code":"UNAUTHORIZED","message":"Authentification HTTP requise : fournissez Authorization: Bearer <token> ou X-API-Key"})";

// Keys are collected in the order the parsed object iterates, which for nlohmann::json's default
// std::map storage is ascending byte order, not the order of the body; comparisons against sorted
// vectors therefore check the key set, and the order on the wire is checked by
// sorted_compact_json.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The body parsed, after checking that it is compact JSON with its keys in ascending
// byte order (a sorted map written compactly reads back to the same bytes).
json sorted_compact_json(const std::string& body) {
  // With exceptions turned off a malformed body yields a discarded value instead of throwing, so
  // bad JSON fails this expectation and the test goes on rather than aborting.
  const json parsed = json::parse(body, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << body;
  // On a parse failure the caller gets a null value instead of the discarded marker; its lookups
  // then fail their own expectations.
  if (parsed.is_discarded()) return json();
  // dump() without indent writes compact JSON and, from the std::map storage, keys in ascending
  // order, so equality proves both: a body {"b":1,"a":2} dumps as {"a":2,"b":1} and fails.
  EXPECT_EQ(parsed.dump(), body) << "compact, keys in ascending byte order";
  return parsed;
}

// ---------------------------------------------------------------------------------
// Router layers through a driver with a token (blanks around it) and one CORS origin.

struct RouterCase {
  // Passed to SCOPED_TRACE so every failed expectation names the case it came from.
  const char* name;
  std::string method;
  // Sent as written; a query part is stripped before the expected log key is built, since the log
  // line shows only the path.
  std::string target;
  // Sent in this order; header names are case-insensitive in HTTP, so Authorization and x-api-key
  // are matched whatever their case.
  HeaderList headers;
  // The exact status expected, compared as unsigned like the answer's status.
  unsigned status;
  // "": any body; "<empty>": no body; else the exact body.
  std::string body;
  bool allow_origin;  // Access-Control-Allow-Origin present (then equal to the Origin sent)
  bool logged;        // a request log line is written
};

// The configured token is "  s3cret  ", and this case still passes, so the configured value is
// trimmed; the sent one is not (bearer_with_blanks_kept expects 401).
const HeaderList kBearer{{"Authorization", "Bearer s3cret"}};
const HeaderList kKey{{"x-api-key", "s3cret"}};

// Every case goes to one driver in table order. Together the rows require: either credential is
// enough (a wrong bearer with the right key passes); the "Bearer" prefix is matched with its case;
// 401 answers are never logged; the monitor header "gui" in any case hides the log line of a
// routed answer but not of a 404; a preflight needs the token as well; an answer to POST is a 405
// that still carries CORS headers; HEAD is answered 200 with no body.
std::vector<RouterCase> router_cases() {
  return {
      {"no_token", "GET", "/health", {}, 401, kUnauthorizedBody, false, false},
      {"bearer", "GET", "/health", kBearer, 200, "", false, true},
      {"api_key", "GET", "/health", kKey, 200, "", false, true},
      {"wrong_bearer", "GET", "/health", {{"Authorization", "Bearer nope"}}, 401, kUnauthorizedBody, false, false},
      {"bearer_with_blanks_kept", "GET", "/health", {{"Authorization", "Bearer  s3cret"}}, 401, kUnauthorizedBody,
       false, false},
      {"small_b_bearer", "GET", "/health", {{"Authorization", "bearer s3cret"}}, 401, kUnauthorizedBody, false, false},
      {"prefix_only", "GET", "/health", {{"Authorization", "Bearer "}}, 401, kUnauthorizedBody, false, false},
      {"wrong_bearer_right_key", "GET", "/health", {{"Authorization", "Bearer nope"}, {"x-api-key", "s3cret"}}, 200,
       "", false, true},
      {"wrong_token_monitor", "GET", "/health", {{"x-e-ovanti-monitor", "gui"}, {"x-api-key", "nope"}}, 401,
       kUnauthorizedBody, false, false},
      {"preflight_without_token", "OPTIONS", "/info", {{"Origin", kAllowedOrigin}}, 401, kUnauthorizedBody, false,
       false},
      {"preflight_with_token", "OPTIONS", "/info",
       {{"Origin", kAllowedOrigin}, {"Access-Control-Request-Method", "GET"}, {"x-api-key", "s3cret"}}, 200,
       "<empty>", true, true},
      {"origin_in_list", "GET", "/health", {{"Origin", kAllowedOrigin}, {"x-api-key", "s3cret"}}, 200, "", true, true},
      {"origin_not_in_list", "GET", "/health", {{"Origin", "https://other.example.test"}, {"x-api-key", "s3cret"}},
       200, "", false, true},
      {"monitor_gui_not_logged", "GET", "/health", {{"x-e-ovanti-monitor", "GUI"}, {"x-api-key", "s3cret"}}, 200, "",
       false, false},
      {"monitor_guide_logged", "GET", "/health", {{"x-e-ovanti-monitor", "guide"}, {"x-api-key", "s3cret"}}, 200, "",
       false, true},
      {"trailing_slash", "GET", "/health/", {{"x-e-ovanti-monitor", "gui"}, {"x-api-key", "s3cret"}}, 404, "<empty>",
       false, true},
      {"unknown_path", "GET", "/nope", kKey, 404, "<empty>", false, true},
      {"post", "POST", "/health", {{"Origin", kAllowedOrigin}, {"x-api-key", "s3cret"}}, 405, "<empty>", true, true},
      {"head", "HEAD", "/health", kKey, 200, "<empty>", false, true},
  };
}

// All cases share one process, so the log check at the end counts lines over the whole table, not
// per request.
TEST(RouterThroughProcess, TokenCorsLogAndRoutes) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  // Blanks around the token check that the configured value is trimmed before comparison.
  ProcessRun run(Env{{"MCF_MOCK", "1"}, {"DRIVER_API_TOKEN", "  s3cret  "}, {"DRIVER_CORS_ORIGINS", kAllowedOrigin}});
  // On failure the driver's output is printed, which shows why it did not get ready.
  ASSERT_TRUE(run.wait_ready()) << run.process().out();

  std::map<std::string, std::size_t> expected_log;  // "[http] METHOD path → status (" → count
  for (const auto& c : router_cases()) {
    SCOPED_TRACE(c.name);
    // ASSERT stops the whole test, not just this case, when no answer came back.
    const auto answer = http_request(run.port(), c.method, c.target, c.headers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    // "<empty>" demands an empty body, while an empty string in the table accepts any body.
    if (c.body == "<empty>") {
      EXPECT_EQ(answer->body, "");
    } else if (!c.body.empty()) {
      EXPECT_EQ(answer->body, c.body);
    }
    // A 401 is expected with a JSON content type but no Vary header, so the refusal happens before
    // any CORS handling.
    if (c.status == 401) {
      // Refused outside the CORS layer: no CORS header at all.
      EXPECT_FALSE(answer->header("vary"));
      EXPECT_FALSE(answer->header("access-control-allow-origin"));
      EXPECT_EQ(answer->header("content-type").value_or(""), "application/json");
    } else {
      // Vary is also expected on 404 and 405 answers, so the CORS layer wraps routing and sits
      // inside the token check.
      EXPECT_EQ(answer->header("vary").value_or(""), kVary);
      if (c.allow_origin) {
        EXPECT_EQ(answer->header("access-control-allow-origin").value_or(""), kAllowedOrigin);
      } else {
        EXPECT_FALSE(answer->header("access-control-allow-origin"));
      }
    }
    // Only an accepted preflight advertises methods and headers; note GET,POST here against
    // GET,HEAD in the 405 Allow header.
    if (c.method == "OPTIONS" && c.status == 200) {
      EXPECT_EQ(answer->header("access-control-allow-methods").value_or(""), "GET,POST");
      EXPECT_EQ(answer->header("access-control-allow-headers").value_or(""), "content-type,authorization,x-api-key");
    }
    if (c.status == 405) {
      EXPECT_EQ(answer->header("allow").value_or(""), "GET,HEAD");
    }
    // HEAD keeps the JSON content type even though its body is empty.
    if (c.method == "HEAD") {
      EXPECT_EQ(answer->header("content-type").value_or(""), "application/json");
    }
    if (c.logged) {
      // find returns npos when there is no '?', and substr(0, npos) keeps the whole target;
      // "/health?x=1" would give "/health".
      const std::string path = c.target.substr(0, c.target.find('?'));
      // The key stops at " (" so the duration that follows never matters; the bearer case adds
      // "[http] GET /health → 200 (".
      ++expected_log["[http] " + c.method + " " + path + " → " + std::to_string(c.status) + " ("];
    }
  }

  // Reads the server's log each time it is called, so it sees the lines written up to that moment.
  auto http_lines = [&] {
    std::map<std::string, std::size_t> seen;
    for (const auto& record : records_of(run.records(), {"e_ovanti_driver::server"})) {
      const std::string prefix = " INFO e_ovanti_driver::server: ";
      // rfind with position 0 is a starts-with test; other server lines such as the start-up
      // endpoints are skipped.
      if (record.rfind(prefix + "[http] ", 0) != 0) continue;
      const std::string message = record.substr(prefix.size());
      // The last " (" is taken, and open + 2 keeps it in the key: "[http] GET /nope → 404 (3ms)"
      // counts under "[http] GET /nope → 404 (".
      const auto open = message.rfind(" (");
      EXPECT_TRUE(message.ends_with("ms)")) << message;
      ++seen[message.substr(0, open + 2)];
    }
    return seen;
  };
  // total is the number of lines expected, with repeats counted, for example the bearer and
  // api_key cases both add to the GET /health → 200 key.
  std::size_t total = 0;
  for (const auto& [line, n] : expected_log) total += n;
  // Log lines may be written after the answer has been sent, so this waits up to 2 s until at
  // least total lines appear before comparing.
  run.process().wait_until(
      [&] {
        std::size_t n = 0;
        for (const auto& [line, count] : http_lines()) n += count;
        return n >= total;
      },
      milliseconds(2000));
  // Exact map equality: a missing line, an extra line or a wrong count each fail.
  EXPECT_EQ(http_lines(), expected_log) << run.process().out();
}

// Without a token every OPTIONS request is a preflight answered 200 and logged; a token
// header sent anyway is not looked at.
TEST(RouterThroughProcess, NoTokenConfigured) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  ProcessRun run(Env{{"MCF_MOCK", "1"}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();
  // With no token and no Origin, an OPTIONS on a path that is not routed is still answered 200
  // with an empty body.
  const auto preflight = http_request(run.port(), "OPTIONS", "/anything");
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200u);
  EXPECT_EQ(preflight->body, "");
  // No Origin was sent and no origin is configured, so no Access-Control-Allow-Origin is expected.
  EXPECT_FALSE(preflight->header("access-control-allow-origin"));
  // Both credential headers are sent with arbitrary values; they must not turn the answer into a
  // 401.
  const auto health = run.get("/health", {{"Authorization", "Bearer whatever"}, {"x-api-key", "x"}});
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
  // The log line may come after the answer, so it is awaited rather than read at once.
  EXPECT_TRUE(run.process().wait_for_output("[http] OPTIONS /anything → 200 (", milliseconds(2000)));
}

// ---------------------------------------------------------------------------------
// /health

TEST(HealthThroughProcess, KeysTypesAndValues) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  ProcessRun run(Env{{"MCF_MOCK", "1"}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();
  const auto first = run.get("/health");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200u);
  EXPECT_EQ(first->header("content-type").value_or(""), "application/json");
  // Besides parsing, this checks that /health is written compactly with keys sorted.
  const json health = sorted_compact_json(first->body);

  // Exactly these thirteen keys; a key added or removed fails here.
  EXPECT_EQ(keys_of(health),
            (std::vector<std::string>{"device", "driver_id", "health_schema", "mcf_capacity", "mcf_id", "mcf_name",
                                      "mock", "mode", "process_id", "server", "status", "timestamp", "version"}));
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["version"], "1.0.0");
  EXPECT_EQ(health["mode"], "saas");
  EXPECT_EQ(health["driver_id"], "e-ovanti-multi-mcf");
  EXPECT_TRUE(health["health_schema"].is_number_integer());
  EXPECT_EQ(health["health_schema"], 1);
  EXPECT_TRUE(health["process_id"].is_number_integer());
  // The reported id must be the driver process's own pid.
  EXPECT_EQ(health["process_id"], run.process().pid());
  EXPECT_TRUE(health["mcf_capacity"].is_number_integer());
  EXPECT_EQ(health["mcf_capacity"], 1);
  EXPECT_TRUE(health["mcf_id"].is_number_integer());
  EXPECT_EQ(health["mcf_id"], 1);
  EXPECT_EQ(health["mcf_name"], "MCF 1");
  EXPECT_EQ(health["mock"], true);
  // The port is the one the driver actually serves on, written as an integer.
  EXPECT_EQ(health["server"], (json{{"host", "127.0.0.1"}, {"port", run.port()}}));
  EXPECT_TRUE(health["server"]["port"].is_number_integer());
  ASSERT_TRUE(health["timestamp"].is_string());
  // The timestamp is written with a "+00:00" offset.
  EXPECT_TRUE(health["timestamp"].get<std::string>().ends_with("+00:00"));

  const json& device = health["device"];
  EXPECT_EQ(keys_of(device),
            (std::vector<std::string>{"baud", "connection", "connection_confirmed", "control_lines", "data_bits",
                                      "detected_kind", "dtr", "flow_control", "kind", "last_opened_port",
                                      "last_response_at", "parity", "pid", "port", "protocol", "status_monitor",
                                      "stop_bits", "vid", "write_timeout_ms"}));
  // These settings must be JSON integers, not numeric strings.
  for (const char* key : {"baud", "data_bits", "stop_bits", "write_timeout_ms"}) {
    EXPECT_TRUE(device[key].is_number_integer()) << key;
  }
  EXPECT_EQ(device["status_monitor"], true);
  EXPECT_EQ(device["kind"], "auto");
  EXPECT_EQ(device["detected_kind"], "korvane") << "auto with the simulator: the simulated family";
  // protocol, last_response_at and last_opened_port stay null on a driver that has not talked to a
  // device yet.
  EXPECT_EQ(device["protocol"], nullptr);
  EXPECT_EQ(device["connection"], "unknown");
  EXPECT_EQ(device["connection_confirmed"], false);
  EXPECT_EQ(device["last_response_at"], nullptr);
  EXPECT_EQ(device["last_opened_port"], nullptr);
  EXPECT_EQ(device["port"], "");
  // The default USB ids when none are configured, written as four upper-case hex digits.
  EXPECT_EQ(device["vid"], "03EB");
  EXPECT_EQ(device["pid"], "6119");
  EXPECT_EQ(device["dtr"], "auto");
  // With DTR auto and this device family both control lines are null; the datamega test shows the
  // other outcome.
  EXPECT_EQ(device["control_lines"], (json{{"dtr", nullptr}, {"rts", nullptr}}));
  EXPECT_TRUE(device["parity"].is_string());
  EXPECT_TRUE(device["flow_control"].is_string());

  // A second request must report the same process and a new timestamp, so the timestamp is taken
  // per request and not fixed at start-up.
  const auto second = run.get("/health");
  ASSERT_TRUE(second);
  const json again = json::parse(second->body);
  EXPECT_EQ(again["process_id"], health["process_id"]);
  EXPECT_NE(again["timestamp"], health["timestamp"]);
}

// A datamega profile with DTR auto: both control lines on; the DTR text as configured.
TEST(HealthThroughProcess, DatamegaControlLines) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  // Without MCF_MOCK the driver still gets ready with a port that does not exist, so start-up does
  // not need to open the port.
  ProcessRun run(Env{{"DEVICE_KIND", "datamega"}, {"DEVICE_DTR", " AUTO "}, {"DEVICE_PORT", "/nonexistent"}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();
  const auto answer = run.get("/health");
  ASSERT_TRUE(answer);
  const json health = sorted_compact_json(answer->body);
  // mock is false because MCF_MOCK is not set.
  EXPECT_EQ(health["mock"], false);
  EXPECT_EQ(health["device"]["kind"], "datamega");
  EXPECT_EQ(health["device"]["detected_kind"], "datamega");
  // The DTR text is reported exactly as configured, blanks and capitals kept, even though it is
  // read as auto.
  EXPECT_EQ(health["device"]["dtr"], " AUTO ");
  EXPECT_EQ(health["device"]["port"], "/nonexistent");
  // For this family DTR auto turns both lines on, unlike the null pair of the default profile.
  EXPECT_EQ(health["device"]["control_lines"], (json{{"dtr", true}, {"rts", true}}));
}

// ---------------------------------------------------------------------------------
// /check, /info, /ports with the simulator and a serial port that does not exist.

const std::vector<std::string> kMonitorKeys{"connection", "connection_confirmed", "driver_id", "error",
                                            "last_response_at", "mcf_id", "process_id", "status"};

// The failure text for /nonexistent with the serial settings the default profile reports (115200
// bauds, 8 bits, no parity, stop 1, no flow) and the OS text for error 2, which is ENOENT.
std::string missing_port_text() {
  return "Module MCF non connecté : Ouverture/configuration série /nonexistent à 115200 bauds (8 bits, parité none, "
         "stop 1, flux none) : No such file or directory (os error 2). Vérifiez le propriétaire du port et la "
         "configuration effective de /health.";
}

TEST(CheckThroughProcess, MonitorFormAsksTheSimulatorPlainFormOpensThePort) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  // A 600 ms detection timeout lies inside the accepted 500–30000 range and keeps the probes
  // short.
  ProcessRun run(Env{{"MCF_MOCK", "1"}, {"DEVICE_PORT", "/nonexistent"}, {"DEVICE_AUTO_DETECT_TIMEOUT_MS", "600"}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();

  // Monitor form on a fresh driver: the probe goes to the simulator.
  const auto monitor = run.get("/check", {{"x-e-ovanti-monitor", "Gui"}});
  ASSERT_TRUE(monitor);
  // The monitor form answers 200 with its eight keys, and the plain form answers 200 too, even
  // when the device is missing.
  EXPECT_EQ(monitor->status, 200u);
  const json m = sorted_compact_json(monitor->body);
  EXPECT_EQ(keys_of(m), kMonitorKeys);
  // "Gui" is recognised whatever its case, so the header is matched without regard to case.
  EXPECT_EQ(m["status"], "Ready");
  EXPECT_EQ(m["connection"], "connected");
  EXPECT_EQ(m["connection_confirmed"], true);
  EXPECT_EQ(m["error"], nullptr);
  EXPECT_TRUE(m["last_response_at"].is_string());
  EXPECT_EQ(m["driver_id"], "e-ovanti-multi-mcf");
  EXPECT_EQ(m["mcf_id"], 1);
  EXPECT_EQ(m["process_id"], run.process().pid());

  // Plain form (a monitor header of another length is not the monitor form): it opens the
  // configured port even with the simulator on, and reports the opening failure.
  for (const HeaderList& headers : {HeaderList{}, HeaderList{{"x-e-ovanti-monitor", "gu"}}}) {
    const auto plain = run.get("/check", headers);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200u);
    // The plain form has only status and error, with the full opening failure as its error.
    EXPECT_EQ(sorted_compact_json(plain->body), (json{{"error", missing_port_text()}, {"status", "DeviceNotConnected"}}));
  }

  // The same driver's /info is answered by the simulator.
  const auto info = run.get("/info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200u);
  const json device_info = sorted_compact_json(info->body);
  ASSERT_TRUE(device_info.is_object());
  // Exactly 35 keys; the first and last checks give a short message when the list differs.
  EXPECT_EQ(device_info.size(), 35u);
  const auto keys = keys_of(device_info);
  EXPECT_EQ(keys.front(), "address_line1");
  EXPECT_EQ(keys.back(), "tax_p");
  const std::vector<std::string> expected_keys{
      "address_line1", "address_line2", "company_name", "counter", "datetime", "email", "ifu",
      "last_error", "last_sync_date", "mid", "pending_count", "phone", "psvb_a", "psvb_b",
      "psvb_c", "psvb_d", "sell_bill_counter", "sent_count", "settlement_bill_counter", "tax_a", "tax_b",
      "tax_c", "tax_d", "tax_e", "tax_f", "tax_g", "tax_h", "tax_i", "tax_j",
      "tax_k", "tax_l", "tax_m", "tax_n", "tax_o", "tax_p"};
  EXPECT_EQ(keys, expected_keys);
  // Every value, counters and tax rates included, is a JSON string.
  for (const auto& [key, value] : device_info.items()) EXPECT_TRUE(value.is_string()) << key;
  // The simulator fills mid, so an empty string here means the answer did not come from it.
  EXPECT_FALSE(device_info["mid"].get<std::string>().empty());
}

// Without the simulator the monitor form also opens the configured port and reports the same
// failure.
TEST(CheckThroughProcess, WithoutSimulatorBothFormsReportTheMissingPort) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  ProcessRun run(Env{{"DEVICE_PORT", "/nonexistent"}, {"DEVICE_AUTO_DETECT_TIMEOUT_MS", "600"}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();

  const auto monitor = run.get("/check", {{"x-e-ovanti-monitor", "gui"}});
  ASSERT_TRUE(monitor);
  const json m = sorted_compact_json(monitor->body);
  EXPECT_EQ(keys_of(m), kMonitorKeys);
  EXPECT_EQ(m["status"], "DeviceNotConnected");
  EXPECT_EQ(m["connection"], "disconnected");
  EXPECT_EQ(m["connection_confirmed"], false);
  // last_response_at stays null because no device has answered.
  EXPECT_EQ(m["last_response_at"], nullptr);
  EXPECT_EQ(m["error"], missing_port_text());

  const auto info = run.get("/info");
  ASSERT_TRUE(info);
  // /info maps a missing device to 503 with a code and the same text as /check.
  EXPECT_EQ(info->status, 503u);
  EXPECT_EQ(sorted_compact_json(info->body),
            (json{{"code", "DEVICE_NOT_CONNECTED"}, {"message", missing_port_text()}}));
}

// ---------------------------------------------------------------------------------
// /ports

void expect_port_entries(const json& available) {
  // ASSERT here returns from this helper only; the calling test goes on.
  ASSERT_TRUE(available.is_array());
  for (const auto& entry : available) {
    EXPECT_EQ(keys_of(entry), (std::vector<std::string>{"path", "usb"}));
    EXPECT_TRUE(entry["path"].is_string());
    // Entries with a null usb are ports without USB ids; they are checked for path only.
    if (entry["usb"].is_null()) continue;
    EXPECT_EQ(keys_of(entry["usb"]), (std::vector<std::string>{"manufacturer", "pid", "product", "vid"}));
    for (const char* key : {"manufacturer", "pid", "product", "vid"}) EXPECT_TRUE(entry["usb"][key].is_string());
    // The USB ids are four characters, written as in "03EB".
    EXPECT_EQ(entry["usb"]["vid"].get<std::string>().size(), 4u);
    EXPECT_EQ(entry["usb"]["pid"].get<std::string>().size(), 4u);
  }
}

// In ascending order, which keys_of also returns, so the equality checks the key set.
const std::vector<std::string> kPortsKeys{"available",     "configured",       "detected",
                                          "detected_device_kind", "detected_protocol", "device_kind",
                                          "last_opened_port",     "last_response_at",  "selection_source",
                                          "target_pid",           "target_vid"};

TEST(PortsThroughProcess, ConfiguredPortWithoutSimulator) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  // A fixed port and a fixed family: the detected kind is expected to equal the configured one.
  ProcessRun run(Env{{"DEVICE_PORT", "/nonexistent"}, {"DEVICE_KIND", "korvane"}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();
  const auto answer = run.get("/ports");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  const json ports = sorted_compact_json(answer->body);
  EXPECT_EQ(keys_of(ports), kPortsKeys);
  expect_port_entries(ports["available"]);
  EXPECT_EQ(ports["configured"], "/nonexistent");
  // A configured port makes the configuration the selection source.
  EXPECT_EQ(ports["selection_source"], "configuration");
  EXPECT_EQ(ports["device_kind"], "korvane");
  EXPECT_EQ(ports["detected_device_kind"], "korvane");
  EXPECT_EQ(ports["detected_protocol"], nullptr);
  EXPECT_EQ(ports["last_opened_port"], nullptr);
  EXPECT_EQ(ports["last_response_at"], nullptr);
  EXPECT_EQ(ports["target_vid"], "03EB");
  EXPECT_EQ(ports["target_pid"], "6119");
  // Which ports exist depends on the machine, so only the type of detected is checked.
  EXPECT_TRUE(ports["detected"].is_null() || ports["detected"].is_string());
}

// A port of blanks is no port: detection by the USB ids, and /ports and /health say so.
TEST(PortsThroughProcess, APortOfBlanksIsNoPort) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  // Three blanks count as no port: configured becomes null and /health shows an empty string.
  ProcessRun run(Env{{"DEVICE_PORT", "   "}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();
  const auto answer = run.get("/ports");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  const json ports = sorted_compact_json(answer->body);
  EXPECT_EQ(ports["configured"], nullptr);
  EXPECT_EQ(ports["selection_source"], "usb_suggestion");
  const auto health = run.get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(sorted_compact_json(health->body)["device"]["port"], "");
}

// Before any device traffic the protocol and the answer time are null; one /info fills them in.
TEST(PortsThroughProcess, AutomaticSelectionWithSimulatorAfterAnAnswer) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  ProcessRun run(Env{{"MCF_MOCK", "1"}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();
  const auto before = run.get("/ports");
  ASSERT_TRUE(before);
  const json fresh = sorted_compact_json(before->body);
  EXPECT_EQ(keys_of(fresh), kPortsKeys);
  EXPECT_EQ(fresh["configured"], nullptr);
  EXPECT_EQ(fresh["selection_source"], "usb_suggestion");
  EXPECT_EQ(fresh["device_kind"], "auto");
  // With kind auto the simulator reports its family as the detected kind.
  EXPECT_EQ(fresh["detected_device_kind"], "korvane");
  EXPECT_EQ(fresh["detected_protocol"], nullptr);
  EXPECT_EQ(fresh["last_response_at"], nullptr);

  // Once the simulated device has answered, the protocol and the answer time show.
  const auto info = run.get("/info");
  ASSERT_TRUE(info);
  // The /info call is what makes the simulated device answer; the checks that follow depend on its
  // success.
  ASSERT_EQ(info->status, 200u);
  const auto after = run.get("/ports");
  ASSERT_TRUE(after);
  const json ports = sorted_compact_json(after->body);
  // The protocol is known only once the device has answered.
  EXPECT_EQ(ports["detected_protocol"], "burkina-sfe-mcf-bcc");
  EXPECT_TRUE(ports["last_response_at"].is_string());
  EXPECT_EQ(ports["last_opened_port"], nullptr) << "the simulator opens no port";
}

}  // namespace
}  // namespace eovanti::testing
