/*
 * Tests the window's configuration JSON in both directions. Text is parsed by parse_json, then
 * gui_config_from_json turns the value into a GuiConfig or an error text, and gui_config_to_json
 * writes one back, compared with golden texts. Reading covers strict typing and ranges per
 * profile, the current form with a "profiles" key against the legacy single-profile form, and
 * repeated keys. Writing covers the fixed default form, escaping and round trips.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "driver/json/json_reader.hpp"
#include "gui/config/gui_config_json.hpp"
#include "gui/tests/config/golden_files.hpp"

namespace eovanti {
namespace {

// Test text that is not JSON fails the calling test, with the text in the message, yet a default
// JsonValue is still returned so the caller always has a value to pass on.
JsonValue parse(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : JsonValue{};
}

// Chains both stages, so every case below checks the configuration reader on JSON that already
// parsed.
std::expected<GuiConfig, std::string> read(std::string_view text) { return gui_config_from_json(parse(text)); }

TEST(GuiConfigJson, ProfileRecordsReadStrictly) {
  // readable is what the whole wrapped file must give. The rows probe each integer width at its
  // edge: 65535 fits driver_port but 65536 does not, 4294967295 fits device_baud, 255 fits both
  // bit counts, and 18446744073709551615 fits the write timeout. A whole value written as 38917.0,
  // 3e4 or -0 is still refused. For a repeated key only the last value is judged. An array profile
  // is read by position: 26 entries pass and 27 fail.
  struct Case {
    std::string_view profile;
    bool readable;
  };
  // Each profile sits in {"profiles":[...]}: one unreadable profile spoils the whole file.
  const Case cases[] = {
      {R"({})", true},
      {R"([])", true},
      {R"({"driver_port":65535})", true},
      {R"({"driver_port":65536})", false},
      {R"({"driver_port":-1})", false},
      {R"({"driver_port":38917.0})", false},
      {R"({"driver_port":3e4})", false},
      {R"({"driver_port":-0})", false},
      {R"({"driver_port":"38917"})", false},
      {R"({"driver_port":null})", false},
      {R"({"device_baud":921600})", true},
      {R"({"device_baud":4294967295})", true},
      {R"({"device_baud":4294967296})", false},
      {R"({"device_data_bits":255,"device_stop_bits":255})", true},
      {R"({"device_data_bits":256})", false},
      {R"({"device_stop_bits":256})", false},
      {R"({"device_write_timeout_ms":18446744073709551615})", true},
      {R"({"device_write_timeout_ms":18446744073709551616})", false},
      {R"({"name":null})", false},
      {R"({"name":""})", true},
      {R"({"name":5})", false},
      {R"({"mcf_mock":1})", false},
      {R"({"mcf_mock":"true"})", false},
      {R"({"allow_unauthenticated_remote":true})", true},
      {R"({"unknown":[1,2,{"x":null}]})", true},
      {R"({"driver_port":"x","driver_port":1})", true},
      {R"({"driver_port":1,"driver_port":"x"})", false},
      {R"(["A","korvane"])", true},
      {R"(["A",5])", false},
      {R"(["","","","","",1,1,"",1,"","",1,1,"","",1,"","",1,"","",true,true,"","",""])", true},
      {R"(["","","","","",1,1,"",1,"","",1,1,"","",1,"","",1,"","",true,true,"","","",""])", false},
      {R"(null)", false},
      {R"("MCF 1")", false},
      {R"(7)", false},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"profiles":[)") + std::string(c.profile) + "]}";
    EXPECT_EQ(read(text).has_value(), c.readable) << text;
  }
}

TEST(GuiConfigJson, RootFormsAndTheirValues) {
  // An empty object or array as a profile is the default profile, default name included.
  auto empty = read(R"({"profiles":[{},[]]})");
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->profiles.size(), 2u);
  EXPECT_EQ(empty->profiles[0], McfProfileConfig{});
  EXPECT_EQ(empty->profiles[1], McfProfileConfig{});
  // Two empty profiles still leave mcf_count at its default of 1, because the key is absent.
  EXPECT_EQ(empty->mcf_count, 1u);

  auto none = read(R"({"profiles":[]})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->profiles.empty());
  EXPECT_EQ(none->mcf_count, 1u);

  // A repeated key keeps its last value.
  auto twice = read(R"({"mcf_count":1,"profiles":[],"mcf_count":2})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->mcf_count, 2u);

  // "profiles" of any value makes the current form; a non-array value is then unreadable.
  EXPECT_FALSE(read(R"({"profiles":null,"device_port":"/dev/x"})"));
  EXPECT_FALSE(read(R"({"profiles":[],"mcf_count":-1})"));
  EXPECT_FALSE(read(R"({"profiles":[],"mcf_count":1.5})"));
  // The largest 64-bit value is accepted here; checking mcf_count against the capacity is left to
  // validation at save.
  auto big = read(R"({"profiles":[],"mcf_count":18446744073709551615})");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->mcf_count, 18446744073709551615u);
  // The key is matched exactly, case included.
  auto upper = read(R"({"Profiles":[{"name":"x"}],"device_port":"/dev/y"})");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->profiles.at(0).device_port, "/dev/y");

  // Legacy: one profile named "MCF 1" with the file's settings; its name is ignored.
  auto legacy = read(R"({"device_port":"/dev/ttyACM0","name":"Caisse","driver_port":40000,"mcf_count":4})");
  ASSERT_TRUE(legacy);
  // A default GuiConfig already holds one profile, so index 0 exists. The legacy file's mcf_count
  // of 4 is not kept, since expected leaves it at its default.
  GuiConfig expected;
  expected.profiles[0].device_port = "/dev/ttyACM0";
  expected.profiles[0].driver_port = 40000;
  EXPECT_EQ(*legacy, expected);
  EXPECT_EQ(read("{}"), GuiConfig{});
  EXPECT_FALSE(read(R"({"driver_port":"1"})"));
  // Only an object is a root: null, scalars and arrays are refused, even an array that would read
  // as a profile.
  for (std::string_view root : {"null", "7", "true", R"("x")", "[]", R"(["/dev/x"])"}) {
    EXPECT_FALSE(read(root)) << root;
  }

  // Values of every type land in their fields.
  auto full = read(R"({"profiles":[{"name":" Caisse ","device_kind":"KX450","device_baud":9600,
      "device_data_bits":7,"device_stop_bits":2,"device_write_timeout_ms":100,
      "allow_unauthenticated_remote":true,"mcf_mock":true,"driver_mode":"saas","api_key":"k"}]})");
  ASSERT_TRUE(full);
  const McfProfileConfig& p = full->profiles.at(0);
  EXPECT_EQ(p.name, " Caisse ");
  EXPECT_EQ(p.device_kind, "KX450");
  EXPECT_EQ(p.device_baud, 9600u);
  EXPECT_EQ(p.device_data_bits, 7);
  EXPECT_EQ(p.device_stop_bits, 2);
  EXPECT_EQ(p.device_write_timeout_ms, 100u);
  EXPECT_TRUE(p.allow_unauthenticated_remote);
  EXPECT_TRUE(p.mcf_mock);
  EXPECT_EQ(p.driver_mode, "saas");
  EXPECT_EQ(p.api_key, "k");
}

TEST(GuiConfigJson, WritesTheDefaultConfigurationInItsFixedForm) {
  // Compared byte for byte, so any change to key order, indentation or spacing in the writer needs
  // the golden text changed too.
  EXPECT_EQ(gui_config_to_json(GuiConfig{}), testing::kDefaultConfigJson);
}

TEST(GuiConfigJson, WritesSecretsAndEscapesAndReadsBackUnchanged) {
  const GuiConfig config = testing::configured_gui_config();
  const std::string text = gui_config_to_json(config);
  EXPECT_EQ(text, testing::kConfiguredConfigJson);
  auto back = read(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, config);

  // Several profiles, control characters and non-ASCII text.
  GuiConfig two;
  two.mcf_count = 2;
  two.profiles.resize(2);
  two.profiles[1].name = "Caisse \"2\" \\ \t\x01\x7f é €";
  const std::string two_text = gui_config_to_json(two);
  EXPECT_NE(two_text.find(R"("name": "Caisse \"2\" \\ \t\u0001)" "\x7f é €\""), std::string::npos) << two_text;
  auto two_back = read(two_text);
  ASSERT_TRUE(two_back);
  EXPECT_EQ(*two_back, two);

  // Keys outside the table are dropped on the way back.
  auto extra = read(R"({"mcf_count":1,"profiles":[{"extra":1}],"other":true})");
  ASSERT_TRUE(extra);
  // Unknown keys at the root and in profiles are not kept, so writing what was read gives the
  // default text.
  EXPECT_EQ(gui_config_to_json(*extra), testing::kDefaultConfigJson);

  GuiConfig empty;
  empty.profiles.clear();
  // With no profile the array is written as [] on one line, after mcf_count, with two-space
  // indentation.
  EXPECT_EQ(gui_config_to_json(empty), "{\n  \"mcf_count\": 1,\n  \"profiles\": []\n}");
}

}  // namespace
}  // namespace eovanti
