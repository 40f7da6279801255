/*
 * Tests `query_status_fields` and `korvane_read_info` against a scripted `transact` callback that
 * answers fixed (command, data) pairs and records every call. The C1h reply is split on commas and
 * its fields are copied by index, with missing fields left empty. `korvane_read_info` then issues
 * C2h and five 2Bh "I0".."I4" queries in a fixed order, trims the 2Bh texts, and stops at the
 * first failed transfer. `device_info_json` renders the result as 35 string keys in a fixed order.
 */
#include <gtest/gtest.h>

#include <map>

#include "driver/korvane/korvane_status.hpp"

namespace eovanti {
namespace {

// A device that answers each (command, DATA) pair from a table, and records the calls.
struct ScriptedDevice {
  // Keyed by command byte and the exact DATA text, so "I1" and " I1" are different entries.
  std::map<std::pair<uint8_t, std::string>, Result<KorvaneReply>> answers;
  // Every call in arrival order, including calls that had no scripted answer.
  std::vector<std::pair<uint8_t, std::string>> calls;

  // A scripted success with empty status bytes, sequence 0x20 and the command echoed back. A later
  // call for the same pair replaces the earlier answer.
  void answer(uint8_t cmd, std::string data, std::string reply) {
    answers.insert_or_assign({cmd, std::move(data)}, KorvaneReply{std::move(reply), {}, 0x20, cmd});
  }
  // Scripts a failed transfer (timeout, serial error) rather than a device refusal.
  void refuse_transfer(uint8_t cmd, std::string data, DriverError e) {
    answers.insert_or_assign({cmd, std::move(data)}, fail(std::move(e)));
  }
  // The lambda captures `this`, so the device must outlive the returned callable. Any pair that
  // was not scripted yields an internal error, which makes an unexpected extra command fail the
  // test.
  KorvaneTransact transact() {
    return [this](uint8_t cmd, std::string_view data) -> Result<KorvaneReply> {
      calls.emplace_back(cmd, std::string(data));
      auto it = answers.find({cmd, std::string(data)});
      if (it == answers.end()) return fail(DriverError::internal("unexpected command"));
      return it->second;
    };
  }
};

// fields(3) is "f0,f1,f2", so each value names its own index and a test can see which index ended
// up in which member.
std::string fields(int n, const std::string& prefix = "f") {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + prefix + std::to_string(i);
  return out;
}

// The C2h reply has a fifth field that is ignored. The 2Bh texts carry spaces, CR, tab and newline
// that the reader trims away.
void standard_device(ScriptedDevice& d, std::string c1) {
  d.answer(0xC1, "", std::move(c1));
  d.answer(0xC2, "", "5,2,20240102,none,extra");
  d.answer(0x2B, "I0", "  SOCIETE  ");
  d.answer(0x2B, "I1", "rue 1\r");
  d.answer(0x2B, "I2", "\tquartier\n");
  d.answer(0x2B, "I3", "+226");
  d.answer(0x2B, "I4", "a@b.c");
}

// Index map checked here: mid = 0, settlement_bill_counter = 5, tax_a.. start at 11 (so
// `tax_rate('B')` is field 12), tax_p = 26, psvb_a..psvb_d = 27..30. An unknown group letter gives
// nullptr, and exactly one command is sent.
TEST(KorvaneStatusFields, CopiesTheKeptFields) {
  ScriptedDevice d;
  d.answer(0xC1, "", fields(33));
  auto s = query_status_fields(d.transact());
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->mid, "f0");
  EXPECT_EQ(s->settlement_bill_counter, "f5");
  EXPECT_EQ(s->tax_a, "f11");
  EXPECT_EQ(s->tax_p, "f26");
  EXPECT_EQ(s->psvb_a, "f27");
  EXPECT_EQ(s->psvb_d, "f30");
  EXPECT_EQ(*s->tax_rate('B'), "f12");
  EXPECT_EQ(s->tax_rate('Q'), nullptr);
  EXPECT_EQ(d.calls, (std::vector<std::pair<uint8_t, std::string>>{{0xC1, ""}}));
}

TEST(KorvaneStatusFields, ShortRepliesGiveEmptyTexts) {
  struct Case {
    std::string data;
    std::string mid;
    std::string tax_a;
  };
  // An empty reply, a reply of only 6 fields, and a reply with spaces around fields: missing
  // fields come back empty, and status fields are not trimmed (" a " stays as is).
  for (const auto& c : {Case{"", "", ""}, Case{fields(6), "f0", ""}, Case{" a , b", " a ", ""}}) {
    ScriptedDevice d;
    d.answer(0xC1, "", c.data);
    auto s = query_status_fields(d.transact());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->mid, c.mid);
    EXPECT_EQ(s->tax_a, c.tax_a);
    EXPECT_EQ(s->psvb_d, "");
  }
}

TEST(KorvaneReadInfo, ReadsSevenCommandsInOrder) {
  ScriptedDevice d;
  // Only 31 fields are supplied, one short of the 33 used above, and the read still succeeds.
  standard_device(d, fields(31));
  auto info = korvane_read_info(d.transact());
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(d.calls, (std::vector<std::pair<uint8_t, std::string>>{
                         {0xC1, ""}, {0xC2, ""}, {0x2B, "I0"}, {0x2B, "I1"}, {0x2B, "I2"}, {0x2B, "I3"}, {0x2B, "I4"}}));
  EXPECT_EQ(info->counter, "f3");
  EXPECT_EQ(info->tax_b, "f12");
  EXPECT_EQ(info->sent_count, "5");
  EXPECT_EQ(info->pending_count, "2");
  EXPECT_EQ(info->last_sync_date, "20240102");
  EXPECT_EQ(info->last_error, "none");
  EXPECT_EQ(info->company_name, "SOCIETE");
  EXPECT_EQ(info->address_line1, "rue 1");
  EXPECT_EQ(info->address_line2, "quartier");
  EXPECT_EQ(info->phone, "+226");
  EXPECT_EQ(info->email, "a@b.c");

  // The key positions below pin the order: mid first, tax_a at 6, psvb_a at 22, the C2h values
  // from 26, and email last.
  const auto json = device_info_json(*info);
  ASSERT_EQ(json.size(), 35u);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.front(), "mid");
  EXPECT_EQ(keys[6], "tax_a");
  EXPECT_EQ(keys[22], "psvb_a");
  EXPECT_EQ(keys[26], "sent_count");
  EXPECT_EQ(keys.back(), "email");
  for (const auto& item : json) {
    ASSERT_TRUE(item.is_string());
  }
  // Fields 6 to 10 never appear.
  EXPECT_EQ(json.dump().find("\"f6\""), std::string::npos);
  EXPECT_EQ(json.dump().find("\"f10\""), std::string::npos);
}

TEST(KorvaneReadInfo, EmptyTransmissionStateAndRefusalsAreStored) {
  ScriptedDevice d;
  // A reply that looks like a refusal is not rejected. The whole "E:occupé" text lands in `mid`,
  // and an empty C2h reply leaves its four members empty.
  standard_device(d, "E:occupé");
  d.answer(0xC2, "", "");
  auto info = korvane_read_info(d.transact());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->mid, "E:occupé");
  EXPECT_EQ(info->sent_count, "");
  EXPECT_EQ(info->last_error, "");
}

TEST(KorvaneReadInfo, FirstFailureEndsTheRead) {
  ScriptedDevice d;
  standard_device(d, fields(31));
  // A timeout on the sixth command ends the read with that error kind, and the seventh command is
  // never sent.
  d.refuse_transfer(0x2B, "I3", DriverError::mcf_timeout());
  auto info = korvane_read_info(d.transact());
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().kind(), ErrorKind::McfTimeout);
  EXPECT_EQ(d.calls.size(), 6u);

  ScriptedDevice e;
  standard_device(e, fields(31));
  // A serial failure on the very first command is returned unchanged after a single call.
  e.refuse_transfer(0xC1, "", DriverError::serial("x"));
  info = korvane_read_info(e.transact());
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), DriverError::serial("x"));
  EXPECT_EQ(e.calls.size(), 1u);
}

}  // namespace
}  // namespace eovanti
