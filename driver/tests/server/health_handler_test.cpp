/*
 * Tests the health reply built from an McfRuntime: health_reply returns the JSON object,
 * health_body its serialised text, and the endpoint test fetches it over loopback HTTP. Each test
 * takes a configuration from loopback_config, changes some fields and wraps it in a shared
 * McfRuntime. It then checks the keys, fixed values and device fields. Some tests first change the
 * runtime state with record_last_opened_port, apply_device_outcome or mark_device_busy.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "driver/context/mcf_runtime.hpp"
#include "driver/server/health_handler.hpp"
#include "driver/tests/server/loopback_http.hpp"

namespace eovanti {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Keys in iteration order; nlohmann::json objects keep keys sorted, so the expected lists below
// are alphabetical and compare the exact key set.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

std::shared_ptr<McfRuntime> runtime_with(DriverProfileConfig config) {
  return std::make_shared<McfRuntime>(std::move(config));
}

TEST(HealthReply, KeysTypesAndFixedValuesOfAFreshDriver) {
  // The port given here is echoed under server.
  auto config = testing::loopback_config(38917);
  config.profile_number = 1;
  const auto reply = health_reply(runtime_with(config));

  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"device", "driver_id", "health_schema", "mcf_capacity", "mcf_id",
                                                      "mcf_name", "mock", "mode", "process_id", "server", "status",
                                                      "timestamp", "version"}));
  const json& device = reply["device"];
  EXPECT_EQ(keys_of(device),
            (std::vector<std::string>{"baud", "connection", "connection_confirmed", "control_lines", "data_bits",
                                      "detected_kind", "dtr", "flow_control", "kind", "last_opened_port",
                                      "last_response_at", "parity", "pid", "port", "protocol", "status_monitor",
                                      "stop_bits", "vid", "write_timeout_ms"}));
  EXPECT_EQ(keys_of(reply["server"]), (std::vector<std::string>{"host", "port"}));
  EXPECT_EQ(keys_of(device["control_lines"]), (std::vector<std::string>{"dtr", "rts"}));

  EXPECT_EQ(reply["status"], "ok");
  EXPECT_EQ(reply["version"], "1.0.0");
  EXPECT_EQ(reply["mode"], "saas");
  EXPECT_EQ(reply["driver_id"], "e-ovanti-multi-mcf");
  EXPECT_TRUE(reply["health_schema"].is_number_unsigned());
  // dump() checks the literal serialised form, so a float or a string value would fail even if
  // equal in meaning.
  EXPECT_EQ(reply["health_schema"].dump(), "1");
  EXPECT_TRUE(reply["process_id"].is_number_integer());
  // The reply carries the id of the process that built it, here the test process itself.
  EXPECT_EQ(reply["process_id"].get<long long>(), static_cast<long long>(::getpid()));
  EXPECT_EQ(reply["mcf_capacity"].dump(), "1");
  EXPECT_EQ(reply["mcf_id"].dump(), "1");
  EXPECT_EQ(reply["mcf_name"], "Caisse principale");
  EXPECT_EQ(reply["mock"], false);
  EXPECT_EQ(reply["server"].dump(), R"({"host":"127.0.0.1","port":38917})");
  EXPECT_TRUE(reply["timestamp"].is_string());
  // The timestamp is written with an explicit +00:00 offset.
  EXPECT_TRUE(reply["timestamp"].get<std::string>().ends_with("+00:00"));

  EXPECT_EQ(device["status_monitor"], true);
  EXPECT_EQ(device["kind"], "auto");
  // A fresh runtime has no detected kind, protocol or response time until the device answers.
  EXPECT_TRUE(device["detected_kind"].is_null());
  EXPECT_TRUE(device["protocol"].is_null());
  EXPECT_EQ(device["connection"], "unknown");
  EXPECT_EQ(device["vid"], "03EB");
  EXPECT_EQ(device["pid"], "6119");
  EXPECT_EQ(device["port"], "");
  EXPECT_EQ(device["baud"].dump(), "115200");
  EXPECT_EQ(device["data_bits"].dump(), "8");
  EXPECT_EQ(device["parity"], "none");
  EXPECT_EQ(device["stop_bits"].dump(), "1");
  EXPECT_EQ(device["flow_control"], "none");
  EXPECT_EQ(device["dtr"], "auto");
  EXPECT_EQ(device["write_timeout_ms"].dump(), "3000");
  EXPECT_TRUE(device["last_response_at"].is_null());
  EXPECT_TRUE(device["last_opened_port"].is_null());
  EXPECT_EQ(device["connection_confirmed"], false);
}

TEST(HealthReply, KindsAndControlLines) {
  struct Case {
    std::string name;
    DeviceKind kind;
    bool mock;
    DeviceKind mock_kind;
    std::string dtr;
    std::string expected_kind;
    json detected;
    std::string control_lines;
  };
  // Control lines are null for both lines except for a Datamega with DTR auto, where both are
  // true; unreadable DTR text yields an error object instead. detected_kind is null for auto
  // without simulation, the simulated kind when auto is mocked, and the configured kind otherwise.
  const std::vector<Case> cases = {
      {"auto without simulation", DeviceKind::Auto, false, DeviceKind::Korvane, "auto", "auto", nullptr,
       R"({"dtr":null,"rts":null})"},
      {"auto simulating datamega", DeviceKind::Auto, true, DeviceKind::Datamega, "auto", "auto", "datamega",
       R"({"dtr":null,"rts":null})"},
      {"korvane", DeviceKind::Korvane, false, DeviceKind::Korvane, "auto", "korvane", "korvane",
       R"({"dtr":null,"rts":null})"},
      {"datamega with dtr auto", DeviceKind::Datamega, false, DeviceKind::Korvane, "auto", "datamega", "datamega",
       R"({"dtr":true,"rts":true})"},
      {"dtr as configured", DeviceKind::Korvane, false, DeviceKind::Korvane, " TRUE ", "korvane", "korvane", ""},
      {"unreadable dtr", DeviceKind::Korvane, false, DeviceKind::Korvane, "peut-être", "korvane", "korvane",
       R"({"error":"Validation : DEVICE_DTR : utilisez auto, true ou false"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = testing::loopback_config(1);
    config.device_kind = c.kind;
    config.mcf_mock = c.mock;
    config.mcf_mock_device_kind = c.mock_kind;
    config.device_dtr = c.dtr;
    const auto reply = health_reply(runtime_with(config));
    const json& device = reply["device"];
    EXPECT_EQ(reply["mock"], c.mock);
    EXPECT_EQ(device["kind"], c.expected_kind);
    EXPECT_EQ(device["detected_kind"], c.detected);
    // The DTR text is echoed exactly as configured, spaces and case included.
    EXPECT_EQ(device["dtr"], c.dtr);
    // An empty expectation, as in the " TRUE " case, skips the control-line check.
    if (!c.control_lines.empty()) {
      EXPECT_EQ(device["control_lines"].dump(), c.control_lines);
    }
  }
}

TEST(HealthReply, DeviceStateAfterAnAnswer) {
  auto runtime = runtime_with(testing::loopback_config(1));
  record_last_opened_port(*runtime, "/dev/ttyUSB0");
  // A default DeviceOutcome applied at the current time counts as an answer: the connection
  // becomes connected and confirmed, the protocol is set and last_response_at equals the value the
  // runtime stores.
  apply_device_outcome(*runtime, DeviceOutcome(), std::chrono::steady_clock::now());
  const auto device = health_reply(runtime)["device"];
  EXPECT_EQ(device["connection"], "connected");
  EXPECT_EQ(device["connection_confirmed"], true);
  EXPECT_EQ(device["protocol"], "burkina-sfe-mcf-bcc");
  EXPECT_TRUE(device["last_response_at"].is_string());
  EXPECT_EQ(device["last_response_at"], *read_last_response_at(*runtime));
  EXPECT_EQ(device["last_opened_port"], "/dev/ttyUSB0");

  // Busy replaces connected in the reported connection.
  mark_device_busy(*runtime);
  EXPECT_EQ(health_reply(runtime)["device"]["connection"], "busy");
}

TEST(HealthReply, BodyIsTheCompactDumpWhateverTheTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // the value read back
  };
  // Each text is placed in four fields; it comes back unchanged, except that the invalid bytes
  // 0xFF and 0xFE each become U+FFFD.
  const std::vector<Case> cases = {
      {"plain", "Caisse 2", "Caisse 2"},
      {"quote and backslash", "Caisse \"A\" \\ B", "Caisse \"A\" \\ B"},
      {"control characters", "a\tb\nc\x01\x1f", "a\tb\nc\x01\x1f"},
      {"accents and symbols", "Boutique d\u2019\u00e9t\u00e9 \u2192 \U0001F600", "Boutique d\u2019\u00e9t\u00e9 \u2192 \U0001F600"},
      {"delete", "x\x7fy", "x\x7fy"},
      {"invalid UTF-8", "ab\xff\xfe", "ab\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = testing::loopback_config(38917);
    config.name = c.text;
    config.device_port = c.text;
    config.device_dtr = c.text;
    auto runtime = runtime_with(config);
    record_last_opened_port(*runtime, c.text);
    const std::string body = health_body(runtime);
    const json parsed = json::parse(body);
    // Equality with the re-dump means the body is compact, with sorted keys and escaping identical
    // to what nlohmann::json's dump produces.
    EXPECT_EQ(body, parsed.dump());  // compact, keys in order, escaped as the dump escapes
    EXPECT_EQ(parsed["mcf_name"], c.expected);
    EXPECT_EQ(parsed["device"]["port"], c.expected);
    EXPECT_EQ(parsed["device"]["dtr"], c.expected);
    EXPECT_EQ(parsed["device"]["last_opened_port"], c.expected);
  }
}

TEST(HealthEndpoint, AnswersCompactJsonWithTheSameProcessAndNewTimestamps) {
  const uint16_t port = testing::free_loopback_port();
  testing::EndpointRunner runner(testing::loopback_config(port), {}, {});
  // Requests are made only once the endpoint reports ready.
  ASSERT_TRUE(runner.wait_ready()->ready());
  const auto first = testing::fetch(port, "GET", "/health");
  // The pause lets the clock move, so the two timestamps can differ.
  std::this_thread::sleep_for(2ms);
  const auto second = testing::fetch(port, "GET", "/health");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 200u);
  EXPECT_EQ(first->header("content-type").value_or(""), "application/json");
  const auto a = json::parse(first->body);
  const auto b = json::parse(second->body);
  // The served body is the compact dump, keys in order, like health_body.
  EXPECT_EQ(first->body, a.dump());  // compact, keys in order
  EXPECT_EQ(a["process_id"], b["process_id"]);
  EXPECT_NE(a["timestamp"], b["timestamp"]);
  EXPECT_EQ(a["server"]["port"], port);
}

}  // namespace
}  // namespace eovanti
