/*
 * Checks the plain configuration records: the defaults a new profile and a new configuration start
 * from, how a single legacy driver record becomes a one-profile configuration, and how many
 * profiles count as active given the list length, mcf_count and capacity. The tests only build
 * values and compare them, so they touch no files and no environment.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "gui/config/gui_config.hpp"

namespace eovanti {
namespace {

TEST(GuiConfigRecords, DefaultProfileHoldsTheFreshInstallationValues) {
  const McfProfileConfig p;
  EXPECT_EQ(p.name, "MCF 1");
  EXPECT_EQ(p.device_kind, "auto");
  EXPECT_EQ(p.device_port, "");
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
  EXPECT_EQ(p.datamega_client_type_format, "text");
  EXPECT_EQ(p.datamega_tax_map, "A:T,B:R,C:E");
  EXPECT_EQ(p.datamega_response_timeout_ms, 5000u);
  EXPECT_EQ(p.operation_journal_file, "");
  EXPECT_EQ(p.driver_host, "127.0.0.1");
  EXPECT_EQ(p.driver_port, 38917);
  EXPECT_EQ(p.cors_origins, "");
  EXPECT_EQ(p.http_api_token, "");
  EXPECT_FALSE(p.allow_unauthenticated_remote);
  EXPECT_FALSE(p.mcf_mock);
  EXPECT_EQ(p.driver_mode, "local");
  EXPECT_EQ(p.wss_url, "");
  EXPECT_EQ(p.api_key, "");

  const GuiConfig config;
  EXPECT_EQ(config.mcf_count, 1u);
  EXPECT_EQ(config.capacity, 1u);
  ASSERT_EQ(config.profiles.size(), 1u);
  // A default configuration's single profile must equal a default-constructed profile, so the
  // record's defaults and the list's first entry cannot drift apart.
  EXPECT_EQ(config.profiles[0], McfProfileConfig{});
}

TEST(GuiConfigRecords, LegacyRecordBecomesOneProfileNamedMcf1) {
  LegacyDriverConfig legacy;
  legacy.device_port = "/dev/ttyACM0";
  legacy.driver_port = 40000;
  legacy.api_key = "k";
  const GuiConfig config = gui_config_from_legacy(legacy);
  EXPECT_EQ(config.mcf_count, 1u);
  EXPECT_EQ(config.capacity, 1u);
  ASSERT_EQ(config.profiles.size(), 1u);
  EXPECT_EQ(config.profiles[0].name, "MCF 1");
  // Both sides are cut down to their McfDeviceSettings base before comparing, so every device
  // field of the legacy record must reach the profile unchanged, while the name is set to "MCF 1"
  // on its own.
  EXPECT_EQ(static_cast<const McfDeviceSettings&>(config.profiles[0]), static_cast<const McfDeviceSettings&>(legacy));
  // A default legacy record must give exactly the default configuration, with nothing added or
  // changed.
  EXPECT_EQ(gui_config_from_legacy(LegacyDriverConfig{}), GuiConfig{});
}

TEST(GuiConfigRecords, ActiveProfileCountIsTheSmallestOfListCountAndCapacity) {
  struct Case {
    std::size_t profiles;
    std::uint64_t mcf_count;
    std::uint64_t capacity;
    std::size_t active;
  };
  // Each row is profiles, mcf_count, capacity and the expected active count, the smallest of the
  // three. For example {3, 2, 5, 2} gives min(3, 2, 5) = 2. The maximum uint64 row checks that a
  // huge mcf_count is still cut down to the list's 2.
  const Case cases[] = {
      {1, 1, 1, 1}, {0, 1, 1, 0}, {1, 0, 1, 0}, {3, 2, 1, 1},
      {3, 2, 5, 2}, {2, std::numeric_limits<std::uint64_t>::max(), 9, 2},
  };
  for (const Case& c : cases) {
    GuiConfig config;
    config.profiles.assign(c.profiles, McfProfileConfig{});
    config.mcf_count = c.mcf_count;
    config.capacity = c.capacity;
    EXPECT_EQ(active_profile_count(config), c.active) << c.profiles << " " << c.mcf_count << " " << c.capacity;
  }
}

}  // namespace
}  // namespace eovanti
