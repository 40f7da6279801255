/*
 * Tests how Datamega replies are parsed: fields are split on commas with escape sequences decoded,
 * a command's result code is checked, and a status reply is turned into an identity. Scripted
 * transacts replay expected command and answer pairs and check that all of them were used. The
 * simulator's replies are also checked against the expected DeviceInfo.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/datamega/datamega_commands.hpp"
#include "driver/datamega/datamega_simulator.hpp"
#include "tests/support/scripted_transact.hpp"

namespace eovanti {
namespace {

using ScriptedDatamegaTransact = testing::ScriptedTransact<DatamegaReply>;
// Step builders for the script: dm_answer gives a reply for a command with its expected payload,
// and dm_failure makes that command fail with the given error.
constexpr auto dm_answer = &testing::scripted_answer<DatamegaReply>;
constexpr auto dm_failure = &testing::scripted_failure<DatamegaReply>;
using Fields = std::vector<std::string>;

// Splitting happens before unescaping, so an escaped comma stays inside its field. An empty string
// gives one empty field, and n commas give n+1 fields.
TEST(DatamegaCommands, SplitFields) {
  EXPECT_EQ(datamega_split_fields("1,A,,B"), (Fields{"1", "A", "", "B"}));
  EXPECT_EQ(datamega_split_fields("1,A^x2c;B"), (Fields{"1", "A,B"}));
  EXPECT_EQ(datamega_split_fields(""), (Fields{""}));
  EXPECT_EQ(datamega_split_fields(",,"), (Fields{"", "", ""}));
  EXPECT_EQ(datamega_split_fields("1,x^amp;y^lt;z"), (Fields{"1", "x&y<z"}));
  EXPECT_EQ(default_refusal_reason(), "raison non fournie");
}

TEST(DatamegaCommands, ResultFieldTable) {
  struct Case {
    uint8_t cmd;
    std::string data;
    std::optional<Fields> fields;
    std::string display;
  };
  // Result 1 returns all fields. Result 0 is a refusal whose reason is the second field, or the
  // default reason when there is no second field; "0," gives an empty reason. Any other first
  // field, including an empty reply or "10", is a serial error that quotes that first field.
  const std::vector<Case> cases = {
      {0x31, "1", Fields{"1"}, ""},
      {0x31, "1,a,b^x2c;c", Fields{"1", "a", "b,c"}, ""},
      {0x31, "0", std::nullopt, "Erreur Datamega : commande 0x31 refusée : raison non fournie"},
      {0x31, "0,", std::nullopt, "Erreur Datamega : commande 0x31 refusée : "},
      {0x33, "0,Stock insuffisant^x2c; article 3", std::nullopt,
       "Erreur Datamega : commande 0x33 refusée : Stock insuffisant, article 3"},
      {0x35, "", std::nullopt, "Erreur série : Datamega : résultat inattendu pour 0x35 : réponse vide"},
      {0x35, "2,finish", std::nullopt, "Erreur série : Datamega : résultat inattendu pour 0x35 : 2"},
      {0x35, "10", std::nullopt, "Erreur série : Datamega : résultat inattendu pour 0x35 : 10"},
      {0x35, ",x", std::nullopt, "Erreur série : Datamega : résultat inattendu pour 0x35 : "},
      {0xC0, "E", std::nullopt, "Erreur série : Datamega : résultat inattendu pour 0xC0 : E"},
  };
  for (const auto& c : cases) {
    const auto result = datamega_check_result(DatamegaReply{c.data, 0x20, c.cmd});
    if (c.fields) {
      ASSERT_TRUE(result) << c.data;
      EXPECT_EQ(*result, *c.fields);
    } else {
      ASSERT_FALSE(result) << c.data;
      EXPECT_EQ(error_display(result.error()), c.display) << c.data;
    }
  }
}

TEST(DatamegaCommands, StatusQueryTable) {
  const DatamegaIdentity identity{"NIU", "ID", "18", "5", "0", "https://v.example.invalid/q?x="};
  struct Case {
    std::string data;
    std::optional<DatamegaIdentity> identity;
    std::string display;
  };
  // The result code is followed by a colon or a comma. Six fields are needed and extra ones are
  // ignored, and with fewer the error counts them (3 or 1 of 6). Any result other than 1, or an
  // empty reply, is a refusal whose reason is the unescaped remainder.
  const std::vector<Case> cases = {
      {"1:NIU,ID,18,5,0,https://v.example.invalid/q?x=", identity, ""},
      {"1:NIU,ID,18,5,0,https://v.example.invalid/q?x=,extra,more", identity, ""},
      {"1:A^x2c;B,ID,18,5,0,", DatamegaIdentity{"A,B", "ID", "18", "5", "0", ""}, ""},
      {"1,NIU,ID,18,5,0,PREFIX", DatamegaIdentity{"NIU", "ID", "18", "5", "0", "PREFIX"}, ""},
      {"1:A,B,C", std::nullopt, "Erreur série : Datamega : réponse C1h incomplète (3 champs, 6 attendus)"},
      {"1", std::nullopt, "Erreur série : Datamega : réponse C1h incomplète (1 champs, 6 attendus)"},
      {"0:occupé", std::nullopt, "Erreur Datamega : commande 0xC1 refusée : occupé"},
      {"", std::nullopt, "Erreur Datamega : commande 0xC1 refusée : "},
      {"2:a^amp;b", std::nullopt, "Erreur Datamega : commande 0xC1 refusée : a&b"},
      // A comma after the result and a colon later (a URL): cut at that colon, refused.
      {"1,NIU,ID,18,5,0,https://v.example.invalid/q", std::nullopt,
       "Erreur Datamega : commande 0xC1 refusée : //v.example.invalid/q"},
  };
  for (const auto& c : cases) {
    // Each case is a single step that expects command 0xC1 with an empty payload; expect_done
    // checks that the step was consumed.
    ScriptedDatamegaTransact script({dm_answer(0xC1, "", c.data)});
    const auto result = datamega_query_status(script.function());
    script.expect_done();
    if (c.identity) {
      ASSERT_TRUE(result) << c.data << ": " << error_display(result.error());
      EXPECT_EQ(*result, *c.identity) << c.data;
    } else {
      ASSERT_FALSE(result) << c.data;
      EXPECT_EQ(error_display(result.error()), c.display) << c.data;
    }
  }
  // A transport error from the query is passed through unchanged.
  ScriptedDatamegaTransact silent({dm_failure(0xC1, "", DriverError::datamega_timeout())});
  EXPECT_EQ(datamega_query_status(silent.function()).error(), DriverError::datamega_timeout());
}

TEST(DatamegaCommands, InfoOfTheSimulatedDevice) {
  uint64_t article_sent = 0;
  // The simulator answers each command from datamega_mock_reply, sharing the article counter.
  const DatamegaTransact simulator = [&](uint8_t cmd, std::string_view) { return datamega_mock_reply(cmd, article_sent); };
  const auto info = datamega_get_info(simulator);
  ASSERT_TRUE(info) << error_display(info.error());
  // The identity fields fill mid, ifu and the three tax rates; the other DeviceInfo fields keep
  // their default values.
  DeviceInfo expected;
  expected.mid = "MOCK-DATAMEGA";
  expected.ifu = "MOCK-NIU";
  expected.tax_a = "18";
  expected.tax_b = "5";
  expected.tax_c = "0";
  EXPECT_EQ(*info, expected);
  EXPECT_TRUE(datamega_check_status(simulator));

  // A refused status query makes get_info fail with that same refusal.
  ScriptedDatamegaTransact refused({dm_answer(0xC1, "", "0:occupé")});
  EXPECT_EQ(error_display(datamega_get_info(refused.function()).error()),
            "Erreur Datamega : commande 0xC1 refusée : occupé");
}

}  // namespace
}  // namespace eovanti
