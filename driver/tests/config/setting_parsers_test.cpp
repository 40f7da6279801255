/*
 * Table-driven checks of the configuration text parsers: the DTR setting, device-kind lookup in a
 * two-record catalogue, 16-bit hex parsing and serial-port name normalization. Each test pairs
 * input text with its expected result and loops over the table. Failures stream the input between
 * quotes, so a failing row and any stray whitespace in it show in the output.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "driver/config/setting_parsers.hpp"

namespace eovanti {
namespace {

// Surrounding spaces, tabs and newlines are trimmed and case is ignored, but only true, auto and
// false are accepted. Near-synonyms such as 1, yes and on are rejected, as are empty text and a
// word with an inner space. The row with escaped bytes around true also expects On.
TEST(DtrSetting, ParsesTheThreeWordsOnly) {
  struct Case {
    std::string_view text;
    std::optional<DtrSetting> expected;
  };
  const Case cases[] = {
      {" True ", DtrSetting::On},  {"AUTO", DtrSetting::Auto}, {"auto", DtrSetting::Auto},
      {"false", DtrSetting::Off},  {"\tFALSE\n", DtrSetting::Off}, {"1", std::nullopt},
      {"yes", std::nullopt},       {"on", std::nullopt},       {"", std::nullopt},
      {"tru e", std::nullopt},     {"\xC2\xA0true\xE3\x80\x80", DtrSetting::On},
  };
  for (const Case& c : cases) {
    const auto result = parse_dtr_setting(c.text);
    if (c.expected) {
      // ASSERT rather than EXPECT stops the row before the empty result is dereferenced on the
      // next line.
      ASSERT_TRUE(result.has_value()) << "'" << c.text << "'";
      EXPECT_EQ(*result, *c.expected) << "'" << c.text << "'";
    } else {
      ASSERT_FALSE(result.has_value()) << "'" << c.text << "'";
      // Every rejected input gives this one fixed message, so the error never repeats the bad
      // text.
      EXPECT_EQ(result.error(), "DEVICE_DTR : utilisez auto, true ou false");
    }
  }
}

// A match is found by id or alias after trimming and ignoring ASCII case. Separators are not
// folded: fis-nano and fis_nano pass only because both are listed aliases, while fis nano and kx
// 450 fail. auto is rejected because Auto has no catalogue record.
TEST(DeviceKindParser, FindsCatalogueRecordsByIdOrAlias) {
  struct Case {
    std::string_view text;
    std::optional<DeviceKind> expected;
  };
  const Case cases[] = {
      {" KX450 ", DeviceKind::Korvane}, {"Korvane", DeviceKind::Korvane},  {"kx450", DeviceKind::Korvane},
      {"FIS_NANO", DeviceKind::Datamega}, {"Fis-Nano", DeviceKind::Datamega}, {"datamega", DeviceKind::Datamega},
      {"fis nano", std::nullopt},        {"auto", std::nullopt},            {"", std::nullopt},
      {"   ", std::nullopt},             {"kx 450", std::nullopt},          {"KORVANÉ", std::nullopt},
  };
  for (const Case& c : cases) {
    const DeviceKindInfo* info = parse_device_kind(c.text);
    if (c.expected) {
      ASSERT_NE(info, nullptr) << "'" << c.text << "'";
      EXPECT_EQ(info->kind, *c.expected) << "'" << c.text << "'";
      // The parser returns a pointer into the catalogue itself, the same address device_kind_info
      // gives, so records can be compared by pointer.
      EXPECT_EQ(info, device_kind_info(*c.expected));
    } else {
      EXPECT_EQ(info, nullptr) << "'" << c.text << "'";
    }
  }
}

// Record order is pinned: device_kind_info must return the address of element 0 for Korvane and
// element 1 for Datamega. Auto has no record, which gives nullptr, yet it still has the id auto.
TEST(DeviceCatalogue, HoldsKorvaneThenDatamega) {
  // The address checks below hold only if device_catalogue returns a view of shared storage, not a
  // copy of the records.
  const auto catalogue = device_catalogue();
  ASSERT_EQ(catalogue.size(), 2u);

  const DeviceKindInfo& korvane = catalogue[0];
  EXPECT_EQ(korvane.kind, DeviceKind::Korvane);
  EXPECT_EQ(korvane.id, "korvane");
  EXPECT_EQ(korvane.display_name, "Korvane KX450");
  EXPECT_EQ(korvane.protocol_id, "burkina-sfe-mcf-bcc");
  EXPECT_EQ(korvane.aliases, (std::vector<std::string_view>{"kx450"}));
  EXPECT_EQ(korvane.usb_ids, (std::vector<UsbId>{{0x03EB, 0x6119}}));

  const DeviceKindInfo& datamega = catalogue[1];
  EXPECT_EQ(datamega.kind, DeviceKind::Datamega);
  EXPECT_EQ(datamega.id, "datamega");
  EXPECT_EQ(datamega.display_name, "Datamega FIS-NANO");
  EXPECT_EQ(datamega.protocol_id, "burkina-sfe-mcf-bcc");
  EXPECT_EQ(datamega.aliases, (std::vector<std::string_view>{"fis-nano", "fis_nano"}));
  EXPECT_EQ(datamega.usb_ids, (std::vector<UsbId>{{0x05C6, 0x9018}}));

  EXPECT_EQ(device_kind_info(DeviceKind::Auto), nullptr);
  EXPECT_EQ(device_kind_info(DeviceKind::Korvane), &catalogue[0]);
  EXPECT_EQ(device_kind_info(DeviceKind::Datamega), &catalogue[1]);
  EXPECT_EQ(device_kind_id(DeviceKind::Auto), "auto");
  EXPECT_EQ(device_kind_id(DeviceKind::Korvane), "korvane");
  EXPECT_EQ(device_kind_id(DeviceKind::Datamega), "datamega");
}

// The 0x or 0X prefix is optional, and one plus sign may follow it ("0x+3eb") but may not come
// before it ("+0x3eb"). Leading zeros are unlimited, so the limit is the value: 10000 is 0x10000 =
// 65536, one past the 16-bit maximum of FFFF.
TEST(HexU16Parser, AcceptsOptionalPrefixAndPlus) {
  struct Case {
    std::string_view text;
    std::optional<uint16_t> expected;
  };
  const Case cases[] = {
      {"03eb", 0x03EB},     {"0x03EB", 0x03EB},       {" 0X3eb ", 0x03EB},   {"+3EB", 0x03EB},
      {"0x+3eb", 0x03EB},   {"000003EB", 0x03EB},     {"FFFF", 65535},       {"0", 0},
      {"0x0", 0},           {"00000000000000000000ffff", 65535},            {"0x", std::nullopt},
      {"+", std::nullopt},  {"-", std::nullopt},      {"+0x3eb", std::nullopt}, {"-1", std::nullopt},
      {"0x-1", std::nullopt}, {"1_0", std::nullopt},  {"10000", std::nullopt}, {"", std::nullopt},
      {"++1", std::nullopt}, {"0x+", std::nullopt},   {"3eb h", std::nullopt}, {"g", std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing the optionals directly checks both the parsed value and a rejection in one
    // assertion.
    EXPECT_EQ(parse_hex_u16(c.text), c.expected) << "'" << c.text << "'";
  }
}

TEST(PortNameKey, FoldsComNamesAndLowerCasesOthers) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"COM3", "com3"},
      {" com3 ", "com3"},
      {"\\\\.\\COM3", "com3"},
      {"\\\\.\\com12", "com12"},
      {"COM10", "com10"},
      {"COM", "com"},
      {"COM3a", "com3a"},
      {"/dev/CU.UsbModem1", "/dev/cu.usbmodem1"},
      {"\\\\.\\A", "\\\\.\\a"},
      {"\\\\.\\COM", "\\\\.\\com"},
      {"\\\\.\\Port", "\\\\.\\port"},
      {"", ""},
      {"  ", ""},
      {"CÔM3", "cÔm3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_port_name(c.text), c.expected) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace eovanti
