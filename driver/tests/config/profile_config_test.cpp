/*
 * Tests how load_env_config turns environment variables and the two environment files into profile
 * records. It covers the profile count from MCF_COUNT, the per-profile key rule, number parsing
 * and clamps, text settings, flags and device kinds, the tax map, default journal paths and the
 * process-wide list built once. Most tests use a MapEnvironment with no working directory and no
 * HOME, so no file is read. The two large-file tests require one pass over the file; the second
 * runs in a forked child, so the test runner's own environment is left alone.
 */
#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <functional>
#include <limits>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "driver/config/profile_config.hpp"
#include "driver/tests/config/temp_tree.hpp"

namespace eovanti {

// Declared in the namespace of TaxMapEntry so that gtest finds it by argument-dependent lookup and
// prints entries as (group, code) in failure messages.
void PrintTo(const TaxMapEntry& entry, std::ostream* os) { *os << "(" << entry.group << ", " << entry.code << ")"; }

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;
using Profiles = std::vector<DriverProfileConfig>;

// The tax map a profile gets when no tax map variable is set.
std::vector<TaxMapEntry> default_tax_map() { return {{"A", 'T'}, {"B", 'R'}, {"C", 'E'}}; }

Profiles load(Vars vars) {
  MapEnvironment env(std::move(vars));  // no working directory, no HOME: no file is read
  return load_env_config(env);
}

TEST(ProfileConfig, DefaultsWithoutVariablesOrFiles) {
  const Profiles profiles = load({});
  ASSERT_EQ(profiles.size(), 1u);
  const DriverProfileConfig& p = profiles[0];
  EXPECT_EQ(p.profile_number, 1u);
  EXPECT_EQ(p.name, "MCF 1");
  EXPECT_EQ(p.device_kind, DeviceKind::Auto);
  EXPECT_EQ(p.device_port, "");
  // The VID and PID defaults are upper-case hex text, the same case that set values are turned
  // into.
  EXPECT_EQ(p.device_vid, "03EB");
  EXPECT_EQ(p.device_pid, "6119");
  EXPECT_EQ(p.device_baud, 115200u);
  EXPECT_EQ(p.device_data_bits, 8);
  EXPECT_EQ(p.device_parity, "none");
  EXPECT_EQ(p.device_stop_bits, 1);
  EXPECT_EQ(p.device_flow_control, "none");
  EXPECT_EQ(p.device_dtr, "auto");
  EXPECT_EQ(p.device_write_timeout_ms, 3000u);
  EXPECT_EQ(p.device_auto_detect_timeout_ms, 1500u);
  EXPECT_EQ(p.datamega_client_type_format, ClientTypeFormat::Text);
  EXPECT_EQ(p.datamega_tax_map, default_tax_map());
  EXPECT_EQ(p.datamega_response_timeout_ms, 5000u);
  // Without HOME the default journal is relative to the working directory; JournalPathRule covers
  // the form under HOME.
  EXPECT_EQ(p.operation_journal_file, "./operations.json");
  EXPECT_EQ(p.driver_host, "127.0.0.1");
  // Profile 1's default HTTP port; profile 2 defaults to one higher, as the driver port cases
  // below show.
  EXPECT_EQ(p.driver_port, 38917);
  EXPECT_TRUE(p.cors_origins.empty());
  EXPECT_EQ(p.http_api_token, "");
  EXPECT_FALSE(p.allow_unauthenticated_remote);
  EXPECT_EQ(p.wss_url, "");
  EXPECT_EQ(p.api_key, "");
  EXPECT_FALSE(p.mcf_mock);
  EXPECT_EQ(p.mcf_mock_device_kind, DeviceKind::Korvane);
}

TEST(ProfileConfig, ProfileCountFromMcfCount) {
  // The table assumes a compiled capacity of one, so the rows past the capacity expect exactly two
  // records.
  static_assert(kCompiledProfileCapacity == 1);
  struct Case {
    std::string value;
    std::size_t expected;
  };
  // Only plain digits with an optional plus sign count; any other text, a leading or trailing
  // blank or a minus sign included, falls back to 1. Zero is taken as it is and builds no profile,
  // which validate_profiles then rejects.
  const Case cases[] = {
      {"+2", 2},
      {" 2", 1},
      {"2 ", 1},
      {"two", 1},
      {"0", 0},
      {"1", 1},
      {"", 1},
      {"+", 1},
      {"-1", 1},
      {"-0", 1},
      // Counts past the capacity build one record more than it, never more.
      {"3", 2},
      {"18446744073709551615", 2},
      {"18446744073709551616", 1},  // overflows: invalid, default 1
  };
  // A count above the capacity is cut to capacity + 1, so 3 and the largest 64-bit value both give
  // 2 and validation still sees one profile too many; one past the 64-bit maximum fails to parse
  // and gives 1.
  for (const Case& c : cases) {
    const Profiles profiles = load({{"MCF_COUNT", c.value}});
    ASSERT_EQ(profiles.size(), c.expected) << "'" << c.value << "'";
    // Profiles are numbered from 1 in list order.
    for (std::size_t i = 0; i < profiles.size(); ++i) EXPECT_EQ(profiles[i].profile_number, i + 1);
  }
}

TEST(ProfileConfig, McfCountIsNotPerProfile) {
  // MCF_COUNT is read only under its bare name; a prefixed form is just an unknown variable.
  EXPECT_EQ(load({{"MCF1_MCF_COUNT", "0"}}).size(), 1u);
}

// One case: the variables, then a check over the loaded list.
struct LoadCase {
  std::string_view what;
  Vars vars;
  std::function<void(const Profiles&)> check;
};

// Each case gets a fresh environment and a trace line naming it; an empty list fails the case
// before its check runs.
void run_cases(const std::vector<LoadCase>& cases) {
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    const Profiles profiles = load(c.vars);
    ASSERT_FALSE(profiles.empty());
    c.check(profiles);
  }
}

// A setting of profile n is looked up as MCF<n>_KEY first, then the bare KEY for profile 1 only,
// then the default. A prefixed key set to empty text counts as set, and one holding invalid UTF-8
// counts as unset. A prefixed number that does not parse goes to the default without trying the
// bare key.
TEST(ProfileConfig, PerProfileKeyRule) {
  run_cases({
      {"prefixed key wins over bare key",
       {{"MCF1_DEVICE_BAUD", "9600"}, {"DEVICE_BAUD", "19200"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].device_baud, 9600u); }},
      {"bare key for the first profile, never for the second",
       {{"MCF_COUNT", "2"}, {"DEVICE_BAUD", "19200"}, {"NAME", "bare"}},
       [](const Profiles& p) {
         // The bare keys apply to profile 1 only; profile 2 falls back to defaults, including the
         // name built from its number.
         ASSERT_EQ(p.size(), 2u);
         EXPECT_EQ(p[0].device_baud, 19200u);
         EXPECT_EQ(p[0].name, "bare");
         EXPECT_EQ(p[1].device_baud, 115200u);
         EXPECT_EQ(p[1].name, "MCF 2");
       }},
      {"second profile reads its own prefix",
       {{"MCF_COUNT", "2"}, {"MCF2_DEVICE_BAUD", "4800"}, {"MCF2_NAME", "Caisse 2"}},
       [](const Profiles& p) {
         EXPECT_EQ(p[0].device_baud, 115200u);
         EXPECT_EQ(p[1].device_baud, 4800u);
         EXPECT_EQ(p[1].name, "Caisse 2");
       }},
      {"empty prefixed value is a value",
       {{"MCF1_NAME", ""}, {"NAME", "bare"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].name, ""); }},
      {"prefixed value that is not valid text counts as absent",
       {{"MCF1_NAME", "\xFF"}, {"NAME", "bare"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].name, "bare"); }},
      {"invalid prefixed number takes the default, not the bare key",
       {{"MCF1_DEVICE_BAUD", "fast"}, {"DEVICE_BAUD", "19200"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].device_baud, 115200u); }},
  });
  MapEnvironment env(Vars{{"MCF2_X", "two"}, {"X", "bare"}});
  // profile_env_var takes a zero-based index: index 0 reads MCF1_ then the bare key, index 1 reads
  // MCF2_, and index 2 finds neither MCF3_X nor a bare fallback.
  EXPECT_EQ(profile_env_var(env, 0, "X"), "bare");
  EXPECT_EQ(profile_env_var(env, 1, "X"), "two");
  EXPECT_EQ(profile_env_var(env, 2, "X"), std::nullopt);
  // The narrow readers return the given default, here 9, when the value does not fit the type: 255
  // fits in 8 bits, 256 does not.
  EXPECT_EQ(profile_env_u8(MapEnvironment(Vars{{"K", "255"}}), 0, "K", 9), 255);
  EXPECT_EQ(profile_env_u8(MapEnvironment(Vars{{"K", "256"}}), 0, "K", 9), 9);
  // A leading plus is accepted even at the 64-bit maximum.
  EXPECT_EQ(profile_env_u64(MapEnvironment(Vars{{"K", "+18446744073709551615"}}), 0, "K", 9),
            std::numeric_limits<uint64_t>::max());
}

TEST(ProfileConfig, NumberRule) {
  struct Case {
    std::string_view text;
    uint64_t max;
    std::optional<uint64_t> expected;
  };
  // Only ASCII decimal digits are accepted, with leading zeros and at most one leading plus, up to
  // max inclusive. Blanks, a minus, a doubled plus, exponents, hex prefixes and non-ASCII digits
  // all give nullopt, as does an empty or sign-only text.
  const Case cases[] = {
      {"0", 255, 0},        {"+7", 255, 7},          {"007", 255, 7},        {"255", 255, 255},
      {"256", 255, std::nullopt}, {"", 255, std::nullopt}, {"+", 255, std::nullopt}, {"-", 255, std::nullopt},
      {"-1", 255, std::nullopt},  {" 1", 255, std::nullopt}, {"1 ", 255, std::nullopt}, {"++1", 255, std::nullopt},
      {"1e3", 255, std::nullopt}, {"0x10", 255, std::nullopt}, {"65535", 65535, 65535}, {"65536", 65535, std::nullopt},
      {"\xD9\xA3", 255, std::nullopt},  // Arabic-Indic digit three
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_setting_number(c.text, c.max), c.expected) << "'" << c.text << "'";
  }
}

TEST(ProfileConfig, NumbersAndClamps) {
  // An out-of-range value falls back to the default, not to the nearest bound: data bits 4 and 9
  // both give 8 while 5 and 7 are kept, and stop bits 0 and 3 give 1 while 2 is kept. The
  // auto-detect and response timeouts are raised from 0 to 1, but the write timeout keeps 0, which
  // validate_profiles later rejects as below 100.
  run_cases({
      {"data bits 9", {{"DEVICE_DATA_BITS", "9"}}, [](const Profiles& p) { EXPECT_EQ(p[0].device_data_bits, 8); }},
      {"data bits 300", {{"DEVICE_DATA_BITS", "300"}}, [](const Profiles& p) { EXPECT_EQ(p[0].device_data_bits, 8); }},
      {"data bits +7", {{"DEVICE_DATA_BITS", "+7"}}, [](const Profiles& p) { EXPECT_EQ(p[0].device_data_bits, 7); }},
      {"data bits 5", {{"DEVICE_DATA_BITS", "5"}}, [](const Profiles& p) { EXPECT_EQ(p[0].device_data_bits, 5); }},
      {"data bits 4", {{"DEVICE_DATA_BITS", "4"}}, [](const Profiles& p) { EXPECT_EQ(p[0].device_data_bits, 8); }},
      {"stop bits 0", {{"DEVICE_STOP_BITS", "0"}}, [](const Profiles& p) { EXPECT_EQ(p[0].device_stop_bits, 1); }},
      {"stop bits 2", {{"DEVICE_STOP_BITS", "2"}}, [](const Profiles& p) { EXPECT_EQ(p[0].device_stop_bits, 2); }},
      {"stop bits 3", {{"DEVICE_STOP_BITS", "3"}}, [](const Profiles& p) { EXPECT_EQ(p[0].device_stop_bits, 1); }},
      {"auto-detect 0 becomes 1",
       {{"DEVICE_AUTO_DETECT_TIMEOUT_MS", "0"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].device_auto_detect_timeout_ms, 1u); }},
      {"write timeout 0 stays 0",
       {{"DEVICE_WRITE_TIMEOUT_MS", "0"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].device_write_timeout_ms, 0u); }},
      {"Datamega response 0 becomes 1",
       {{"DATAMEGA_RESPONSE_TIMEOUT_MS", "0"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].datamega_response_timeout_ms, 1u); }},
      {"invalid timeouts take their defaults",
       {{"DEVICE_WRITE_TIMEOUT_MS", "-5"}, {"DEVICE_AUTO_DETECT_TIMEOUT_MS", "1.5"},
        {"DATAMEGA_RESPONSE_TIMEOUT_MS", " 10"}},
       [](const Profiles& p) {
         EXPECT_EQ(p[0].device_write_timeout_ms, 3000u);
         EXPECT_EQ(p[0].device_auto_detect_timeout_ms, 1500u);
         EXPECT_EQ(p[0].datamega_response_timeout_ms, 5000u);
       }},
      {"baud past 32 bits takes the default",
       {{"DEVICE_BAUD", "4294967296"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].device_baud, 115200u); }},
      {"baud at 32 bits", {{"DEVICE_BAUD", "4294967295"}}, [](const Profiles& p) {
         // 4294967295 is the largest 32-bit value; one more does not fit and gives the default
         // 115200.
         EXPECT_EQ(p[0].device_baud, 4294967295u);
       }},
      {"driver port 70000",
       {{"MCF_COUNT", "2"}, {"DRIVER_PORT", "70000"}, {"MCF2_DRIVER_PORT", "70000"}},
       [](const Profiles& p) {
         // An unparsable or out-of-range port gives the per-profile default: 38917 for profile 1
         // and 38917 + 1 = 38918 for profile 2.
         EXPECT_EQ(p[0].driver_port, 38917);
         EXPECT_EQ(p[1].driver_port, 38918);
       }},
      {"driver port letters",
       {{"MCF_COUNT", "2"}, {"MCF1_DRIVER_PORT", "http"}, {"MCF2_DRIVER_PORT", "http"}},
       [](const Profiles& p) {
         EXPECT_EQ(p[0].driver_port, 38917);
         EXPECT_EQ(p[1].driver_port, 38918);
       }},
      {"driver port set", {{"DRIVER_PORT", "+8080"}}, [](const Profiles& p) { EXPECT_EQ(p[0].driver_port, 8080); }},
  });
}

TEST(ProfileConfig, TextSettings) {
  // Case changes use full Unicode mappings, so one lower-case letter can become two upper-case
  // ones. Most text settings are stored verbatim with their blanks. The exceptions are a port of
  // blanks only, which becomes empty, the CORS list, and the client type format. That format is
  // trimmed and matched without case against numeric or code; any other word leaves the text
  // format.
  run_cases({
      {"vid and pid upper-cased, not trimmed",
       {{"DEVICE_VID", "03eb"}, {"DEVICE_PID", " 6119x "}},
       [](const Profiles& p) {
         EXPECT_EQ(p[0].device_vid, "03EB");
         EXPECT_EQ(p[0].device_pid, " 6119X ");
       }},
      {"vid upper-cased in the Unicode sense",
       {{"DEVICE_VID", "straße"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].device_vid, "STRASSE"); }},
      {"parity and flow control lower-cased, not trimmed",
       {{"DEVICE_PARITY", "Even"}, {"DEVICE_FLOW_CONTROL", " RTS/CTS "}},
       [](const Profiles& p) {
         EXPECT_EQ(p[0].device_parity, "even");
         EXPECT_EQ(p[0].device_flow_control, " rts/cts ");
       }},
      {"verbatim texts",
       {{"DEVICE_PORT", " /dev/ttyUSB0 "}, {"DEVICE_DTR", " TRUE "}, {"DRIVER_HOST", " 0.0.0.0"},
        {"DRIVER_API_TOKEN", " tok "}, {"DRIVER_WSS_URL", "wss://x"}, {"DRIVER_API_KEY", "k"},
        {"OPERATION_JOURNAL_FILE", " j.db "}, {"NAME", " Caisse "}},
       [](const Profiles& p) {
         EXPECT_EQ(p[0].device_port, " /dev/ttyUSB0 ");
         EXPECT_EQ(p[0].device_dtr, " TRUE ");
         EXPECT_EQ(p[0].driver_host, " 0.0.0.0");
         EXPECT_EQ(p[0].http_api_token, " tok ");
         EXPECT_EQ(p[0].wss_url, "wss://x");
         EXPECT_EQ(p[0].api_key, "k");
         EXPECT_EQ(p[0].operation_journal_file, " j.db ");
         EXPECT_EQ(p[0].name, " Caisse ");
       }},
      {"a port of blanks is no port",
       {{"DEVICE_PORT", " \t\xC2\xA0 "}},
       [](const Profiles& p) { EXPECT_EQ(p[0].device_port, ""); }},
      {"client type format numeric",
       {{"DATAMEGA_CLIENT_TYPE_FORMAT", " Numeric "}},
       [](const Profiles& p) { EXPECT_EQ(p[0].datamega_client_type_format, ClientTypeFormat::Numeric); }},
      {"client type format code",
       {{"DATAMEGA_CLIENT_TYPE_FORMAT", "CODE"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].datamega_client_type_format, ClientTypeFormat::Numeric); }},
      {"client type format numbers",
       {{"DATAMEGA_CLIENT_TYPE_FORMAT", "numbers"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].datamega_client_type_format, ClientTypeFormat::Text); }},
      {"CORS list",
       {{"DRIVER_CORS_ORIGINS", "a, ,b,"}},
       [](const Profiles& p) { EXPECT_EQ(p[0].cors_origins, (std::vector<std::string>{"a", "b"})); }},
      {"CORS list trimmed, order kept",
       {{"DRIVER_CORS_ORIGINS", " https://z.example ,\thttp://a.example\xC2\xA0"}},
       [](const Profiles& p) {
         // Origins are split at commas, each item is trimmed of Unicode blanks, empty items are
         // dropped, and the order is kept.
         EXPECT_EQ(p[0].cors_origins, (std::vector<std::string>{"https://z.example", "http://a.example"}));
       }},
  });
}

TEST(ProfileConfig, FlagsAndKinds) {
  struct Case {
    std::string value;
    bool flag;
  };
  // A flag is true only for the exact texts 1 and true; another case, a blank or another word such
  // as yes gives false.
  const Case flags[] = {{"1", true}, {"true", true}, {"TRUE", false}, {"yes", false},
                        {" 1", false}, {"0", false}, {"", false}};
  for (const Case& c : flags) {
    const Profiles p = load({{"MCF_MOCK", c.value}, {"ALLOW_UNAUTHENTICATED_REMOTE", c.value}});
    EXPECT_EQ(p[0].mcf_mock, c.flag) << "'" << c.value << "'";
    EXPECT_EQ(p[0].allow_unauthenticated_remote, c.flag) << "'" << c.value << "'";
  }

  struct KindCase {
    std::string value;
    DeviceKind kind;
    DeviceKind mock_kind;
  };
  // Device kinds are trimmed and matched without case, and a model name also maps to a kind. An
  // unknown or empty value gives the automatic kind for the device, but the mock kind falls back
  // to its default, also for auto.
  const KindCase kinds[] = {
      {" KX450 ", DeviceKind::Korvane, DeviceKind::Korvane},
      {"Fis-Nano", DeviceKind::Datamega, DeviceKind::Datamega},
      {"datamega", DeviceKind::Datamega, DeviceKind::Datamega},
      {"auto", DeviceKind::Auto, DeviceKind::Korvane},
      {"other", DeviceKind::Auto, DeviceKind::Korvane},
      {"", DeviceKind::Auto, DeviceKind::Korvane},
  };
  for (const KindCase& c : kinds) {
    const Profiles p = load({{"DEVICE_KIND", c.value}, {"MCF_MOCK_DEVICE_KIND", c.value}});
    EXPECT_EQ(p[0].device_kind, c.kind) << "'" << c.value << "'";
    EXPECT_EQ(p[0].mcf_mock_device_kind, c.mock_kind) << "'" << c.value << "'";
  }
}

TEST(ProfileConfig, TaxMapRule) {
  struct Case {
    std::string_view text;
    std::vector<TaxMapEntry> expected;
  };
  // Items are split at commas; within an item, whichever of = or : comes first separates group
  // from code, and both are trimmed and upper-cased. Items without a group, without a separator or
  // with a code longer than one letter are dropped, and so is X:Q, while codes T, R and E are
  // kept. A group given twice keeps both entries.
  const Case cases[] = {
      {"a = t, b:r ,X:Q,:E,C", {{"A", 'T'}, {"B", 'R'}}},
      {"", {}},
      {",,,", {}},
      {"A:T,B:R,C:E", default_tax_map()},
      {"A=T,a:t", {{"A", 'T'}, {"A", 'T'}}},
      {"tva=e", {{"TVA", 'E'}}},
      {"r=t:x", {}},                    // "=" comes first: code "T:X"
      {"g:e=x", {}},                    // ":" comes first: code "E=X"
      {"AB:TT,C: ", {}},
      {"\xC2\xA0" "d\xC2\xA0:\xC2\xA0r", {{"D", 'R'}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_tax_map(c.text), c.expected) << "'" << c.text << "'";
  }

  // next_tax_map_entry skips invalid items and yields the next valid one; once the items run out,
  // it keeps returning nullopt.
  TaxMapItems items("x,b:r,y");
  const auto first = next_tax_map_entry(items);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (TaxMapEntry{"B", 'R'}));
  EXPECT_EQ(next_tax_map_entry(items), std::nullopt);
  EXPECT_EQ(next_tax_map_entry(items), std::nullopt);

  // An empty or fully invalid tax map setting gives an empty map, not the default one.
  EXPECT_TRUE(load({{"DATAMEGA_TAX_MAP", ""}})[0].datamega_tax_map.empty());
  EXPECT_TRUE(load({{"DATAMEGA_TAX_MAP", "X:Q"}})[0].datamega_tax_map.empty());
  EXPECT_EQ(load({{"MCF1_DATAMEGA_TAX_MAP", "v:t"}})[0].datamega_tax_map, (std::vector<TaxMapEntry>{{"V", 'T'}}));
}

TEST(ProfileConfig, JournalPathRule) {
  // Profile 1 uses operations.json and later profiles add -<number> before the extension, whether
  // the path is relative to the working directory or under the application directory of HOME.
  const Profiles without_home = load({{"MCF_COUNT", "2"}});
  EXPECT_EQ(without_home[0].operation_journal_file, "./operations.json");
  EXPECT_EQ(without_home[1].operation_journal_file, "./operations-2.json");

  // HOME need not exist: the default path is built from its text alone.
  const Profiles with_home = load({{"MCF_COUNT", "2"}, {"HOME", "/nonexistent-home"}});
  EXPECT_EQ(with_home[0].operation_journal_file,
            "/nonexistent-home/Library/Application Support/com.korvane.mcf-driver/operations.json");
  EXPECT_EQ(with_home[1].operation_journal_file,
            "/nonexistent-home/Library/Application Support/com.korvane.mcf-driver/operations-2.json");

  // A set journal file is used as given, whatever HOME holds.
  const Profiles set = load({{"OPERATION_JOURNAL_FILE", "/tmp/j.sqlite3"}, {"HOME", "/nonexistent-home"}});
  EXPECT_EQ(set[0].operation_journal_file, "/tmp/j.sqlite3");
}

TEST(ProfileConfig, LoadsFromBothEnvFiles) {
  TempTree tree;
  // The export prefix and the double quotes are removed by the dotenv rules. This file is read
  // first, so its MCF_COUNT, MCF1_DEVICE_BAUD, MCF1_DRIVER_HOST and MCF1_DEVICE_KIND win over the
  // application file's.
  tree.write(".env",
             "# working directory settings\n"
             "export MCF_COUNT=1\n"
             "MCF1_DEVICE_BAUD=9600\n"
             "DEVICE_BAUD=19200\n"
             "MCF1_DRIVER_HOST=\"cwd host\"\n"
             "MCF1_DEVICE_KIND=datamega\n");
  // The application file's MCF_COUNT of 2 loses to the 1 already set, its first MCF1_NAME wins
  // over the second, and the mismatched quotes around COM3 stay in the value.
  tree.write(kAppEnvUnderHome,
             "MCF_COUNT=2\n"
             "MCF1_NAME='  Caisse centrale  '\n"
             "MCF1_NAME=second value\n"
             "MCF1_DRIVER_HOST=app host\n"
             "MCF1_DRIVER_API_TOKEN=tok#en\n"
             "MCF1_DEVICE_PORT=\"COM3'\n"
             "MCF1_OPERATION_JOURNAL_FILE=\"/tmp/journal.sqlite3\"\n"
             "MCF1_DEVICE_KIND=korvane\n"
             "MCF1_DRIVER_CORS_ORIGINS=https://a.example,,https://b.example\n"
             "MCF1_DATAMEGA_TAX_MAP=A:E\n");
  // HOME leads to the application file, and the working directory two levels below the tree root
  // leads the upward search to the root .env.
  MapEnvironment env(Vars{{"HOME", (tree.root() / "home").string()}, {"MCF1_DEVICE_DTR", "false"}},
                     tree.dir("projects/shop").string());
  const Profiles profiles = load_env_config(env);
  ASSERT_EQ(profiles.size(), 1u);
  const DriverProfileConfig& p = profiles[0];
  // 9600 comes from the prefixed key; the bare DEVICE_BAUD of the same file is not used for
  // profile 1 because the prefixed one is set.
  EXPECT_EQ(p.device_baud, 9600u);
  EXPECT_EQ(p.driver_host, "cwd host");
  EXPECT_EQ(p.device_kind, DeviceKind::Datamega);
  EXPECT_EQ(p.device_dtr, "false");
  EXPECT_EQ(p.name, "  Caisse centrale  ");
  // The # inside an unquoted application-file value is part of the token, not a comment.
  EXPECT_EQ(p.http_api_token, "tok#en");
  EXPECT_EQ(p.device_port, "\"COM3'");
  EXPECT_EQ(p.operation_journal_file, "/tmp/journal.sqlite3");
  EXPECT_EQ(p.cors_origins, (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(p.datamega_tax_map, (std::vector<TaxMapEntry>{{"A", 'E'}}));
  // The variables read from the files stay in the environment.
  EXPECT_EQ(env.get("DEVICE_BAUD"), "19200");
  EXPECT_EQ(env.get("MCF_COUNT"), "1");
}

TEST(ProfileConfig, AppDirFileAloneAndDefaultJournalUnderHome) {
  TempTree tree;
  // The file as the desktop application writes it.
  tree.write(kAppEnvUnderHome,
             "MCF_COUNT=1\n"
             "MCF1_NAME=MCF 1\n"
             "MCF1_DEVICE_BAUD=57600\n"
             "NAME=MCF 1\n"
             "DEVICE_BAUD=57600\n");
  // With no working directory only the application file under HOME is read, and the default
  // journal lands beside it.
  const std::string home = (tree.root() / "home").string();
  MapEnvironment env(Vars{{"HOME", home}});
  const Profiles profiles = load_env_config(env);
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].device_baud, 57600u);
  EXPECT_EQ(profiles[0].operation_journal_file,
            home + "/Library/Application Support/com.korvane.mcf-driver/operations.json");
}

TEST(ProfileConfig, ProcessWideListIsBuiltOnce) {
  // Reading the real environment must not change it: only run where no .env file would
  // be read.
  const auto cwd = process_environment().current_dir();
  // The upward search from the working directory means a .env in any ancestor would be read into
  // the process environment.
  if (cwd && find_working_dir_env_file(*cwd)) GTEST_SKIP() << "a .env file lies above the working directory";
  if (const auto app = driver_app_dir(process_environment()); app && read_env_file(std::filesystem::path(*app) / ".env")) {
    GTEST_SKIP() << "the application directory holds a .env file";
  }
  // Four threads ask for the list at once and each must get the same object, so it is built a
  // single time.
  std::vector<const Profiles*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &driver_profile_configs(); });
  }
  for (std::thread& t : threads) t.join();
  for (const Profiles* list : seen) EXPECT_EQ(list, &driver_profile_configs());
  // Whatever the real environment holds, the list never exceeds capacity + 1 records, the same cut
  // applied to MCF_COUNT.
  EXPECT_LE(driver_profile_configs().size(), kCompiledProfileCapacity + 1);
}

// A .env file of many distinct variables, with the driver's own settings last.
std::string large_env_file(std::size_t count) {
  std::string text;
  text.reserve(count * 32);
  for (std::size_t i = 0; i < count; ++i) text += fmt::format("GENERATED_KEY_{}=value {}\n", i, i);
  // A second definition of the first key, to check that the first one wins.
  text += "GENERATED_KEY_0=second value\n";
  // The driver's settings come after all generated keys, so the profile values only appear if
  // every line was read.
  text += "MCF1_DRIVER_PORT=40123\n";
  text += "MCF1_NAME=Caisse 2\n";
  return text;
}

constexpr std::size_t kLargeEnvVariables = 200000;

// Filling the environment takes one look-up per line: a file of 200,000 variables (which
// would take minutes with a scan of the whole environment per variable) loads at once.
TEST(ProfileConfig, LargeEnvFileLoadsInOnePass) {
  TempTree tree;
  tree.write(".env", large_env_file(kLargeEnvVariables));
  // GENERATED_KEY_7 is set before reading, so the file's value must not replace it.
  MapEnvironment env(Vars{{"GENERATED_KEY_7", "from the environment"}}, tree.root().string());
  const Profiles profiles = load_env_config(env);
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].driver_port, 40123u);
  EXPECT_EQ(profiles[0].name, "Caisse 2");
  EXPECT_EQ(env.get("GENERATED_KEY_0"), "value 0");  // the first definition wins
  EXPECT_EQ(env.get("GENERATED_KEY_7"), "from the environment");
  // The last generated key shows that the reader reached the end of the file.
  EXPECT_EQ(env.get(fmt::format("GENERATED_KEY_{}", kLargeEnvVariables - 1)),
            fmt::format("value {}", kLargeEnvVariables - 1));
}

// The same through the real process environment, in a child process so that the test's
// own environment is left alone.
TEST(ProfileConfig, LargeEnvFileFillsTheProcessEnvironment) {
  TempTree tree;
  tree.write(".env", large_env_file(kLargeEnvVariables));
  // Flushes stdio buffers so that output buffered before the fork is not written twice, by parent
  // and child.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child records each failed check as one bit of its exit status and leaves with _Exit, which
  // skips the destructors and exit handlers copied from the test process.
  if (child == 0) {
    int status = 0;
    // Status 10 marks a failed change to the tree root, where the generated .env lies; unsetting
    // the port and count variables keeps the runner's own values from hiding the file's.
    if (::chdir(tree.root().c_str()) != 0) std::_Exit(10);
    ::unsetenv("MCF1_DRIVER_PORT");
    ::unsetenv("DRIVER_PORT");
    ::unsetenv("MCF_COUNT");
    ::setenv("GENERATED_KEY_7", "from the environment", 1);
    ::setenv("GENERATED_KEY_8", "\xFF", 1);  // not text: counts as unset
    const Profiles profiles = load_env_config(process_environment());
    auto is = [](const char* key, const std::string& expected) {
      const char* value = std::getenv(key);
      return value != nullptr && expected == value;
    };
    if (profiles.empty() || profiles[0].driver_port != 40123) status |= 1;
    if (!is("GENERATED_KEY_0", "value 0") || !is("GENERATED_KEY_7", "from the environment")) status |= 2;
    // GENERATED_KEY_8 held invalid UTF-8, which counts as unset, so the file's value replaces it.
    if (!is("GENERATED_KEY_8", "value 8")) status |= 4;
    if (!is(fmt::format("GENERATED_KEY_{}", kLargeEnvVariables - 1).c_str(),
            fmt::format("value {}", kLargeEnvVariables - 1))) {
      status |= 8;
    }
    // The environment stays usable by the C library afterwards.
    ::setenv("AFTER_LOADING", "yes", 1);
    ::unsetenv("GENERATED_KEY_1");
    // After loading, setenv, unsetenv and getenv still agree with each other, also on keys the
    // loader set.
    if (!is("AFTER_LOADING", "yes") || std::getenv("GENERATED_KEY_1") != nullptr || !is("GENERATED_KEY_2", "value 2")) {
      status |= 16;
    }
    std::_Exit(status);
  }
  int status = 0;
  // The parent waits for the child and requires a normal exit with status 0, that is, no failed
  // bit.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace eovanti
