// The pure rules of the status poll: USB id texts, device presence, the comparison of
// applied settings, the debounce step and the targets of a configuration.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/status/applied_config.hpp"
#include "gui/status/device_presence.hpp"
#include "gui/status/probe_targets.hpp"
#include "gui/status/status_worker.hpp"
#include "gui/tests/status/driver_replies.hpp"

namespace eovanti::testing {
namespace {

// Table-driven checks of the status poll's pure functions: reading a USB id text into a 16-bit
// value, deciding whether the configured device appears in a port listing, comparing the settings
// a driver reports with the saved target, the debounce step that holds a healthy status through
// short outages, and turning a GUI configuration into probe targets. Each row starts from
// matching_target(1) or healthy_status() and changes only the fields under test, so any other
// difference from a known match points at the rule itself. A failure names its row through the
// streamed case name or input text.
TEST(ParseUsbId, Table) {
  // These rows fix the accepted forms. Surrounding blanks are trimmed and hex case does not
  // matter. One leading plus is allowed, even after the prefix. "0x" alone, "+" alone, a minus, a
  // doubled plus, inner blanks, non-hex characters and anything above 0xFFFF ("10000") give
  // nullopt. Leading zeros are not limited, so "0000000001" is 1. The three doubled-prefix rows
  // pin down exactly how the prefix is stripped.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases{
      {"03EB", 0x03EB},   {" 0x03eb ", 0x03EB}, {"0X6119", 0x6119}, {"0x0x12", 0x12},  {"0x0X12", 0x12},
      {"0X0x12", std::nullopt}, {"+ff", 0xFF},  {"0x+ff", 0xFF},    {"FFFF", 0xFFFF},  {"10000", std::nullopt},
      {"", std::nullopt}, {"0x", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {"++1", std::nullopt},
      {"12 34", std::nullopt}, {"g1", std::nullopt}, {"0000000001", 1},
  };
  // The input is streamed between brackets so that leading or trailing blanks show in a failure
  // message.
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_usb_id(text), value) << "[" << text << "]";
}

// Builds a listing entry with USB vendor and product ids and its other three optional fields
// empty.
PortListEntry usb(const char* path, std::uint16_t vid, std::uint16_t pid) {
  return {path, UsbPortInfo{vid, pid, std::nullopt, std::nullopt, std::nullopt}};
}
// Builds a listing entry with no USB information, so it can only match by its path.
PortListEntry plain(const char* path) { return {path, std::nullopt}; }

TEST(DevicePresent, Table) {
  struct Case {
    const char* name;
    std::string port, vid, pid;
    // nullopt stands for a listing that could not be read.
    std::optional<std::vector<PortListEntry>> ports;
    // The number of active targets passed to device_present. It matters only when the ids cannot
    // be read.
    std::size_t targets;
    bool present;
  };
  // Mixes a port without USB information with two USB ports that carry different id pairs.
  const std::vector<PortListEntry> several{plain("/dev/ttyS0"), usb("/dev/ttyACM0", 0x03EB, 0x6119),
                                           usb("/dev/ttyUSB0", 0x0403, 0x6001)};
  // Rules shown by these rows. With no listing, the device is absent. A named port is found by
  // path, ignoring case and surrounding blanks, and the ids are not needed. A blank port means
  // automatic, matched by USB ids. When the ids cannot be read, the device counts as present only
  // if there is exactly one listed port and one target.
  const std::vector<Case> cases{
      {"no_listing", "/dev/ttyACM0", "03EB", "6119", std::nullopt, 1, false},
      {"named_port_listed", "/dev/ttyACM0", "", "", several, 1, true},
      {"named_port_missing", "/dev/ttyACM9", "03EB", "6119", several, 1, false},
      {"com_name_case_and_blanks", "  COM3 ", "", "", std::vector<PortListEntry>{plain("com3")}, 1, true},
      {"auto_port_by_usb_ids", "", "0x03EB", "6119", several, 2, true},
      {"auto_port_ids_not_listed", "", "05C6", "9018", several, 1, false},
      {"unreadable_ids_one_port_one_target", "", "zz", "6119", std::vector<PortListEntry>{plain("/dev/ttyS0")}, 1,
       true},
      {"unreadable_ids_two_ports", "", "zz", "6119",
       std::vector<PortListEntry>{plain("/dev/ttyS0"), plain("/dev/ttyS1")}, 1, false},
      {"unreadable_ids_one_port_two_targets", "", "zz", "", std::vector<PortListEntry>{plain("/dev/ttyS0")}, 2, false},
      {"blank_port_is_automatic", "  ", "03EB", "6119", several, 1, true},
      {"no_port_at_all", "", "03EB", "6119", std::vector<PortListEntry>{}, 1, false},
  };
  for (const Case& c : cases) {
    // Only the port and the ids come from the row; every other field keeps its matching value.
    ProbeTarget target = matching_target(1);
    target.device_port = c.port;
    target.device_vid = c.vid;
    target.device_pid = c.pid;
    EXPECT_EQ(device_present(target, c.ports, c.targets), c.present) << c.name;
  }
}

TEST(CompareAppliedConfig, Table) {
  struct Case {
    const char* name;
    // Captureless lambdas in the table convert to these plain function pointers. One pointer
    // mutates the saved target, the other the reported status.
    void (*saved)(ProbeTarget&);
    void (*reported)(ProfileStatus&);
    bool differs;
  };
  // Rows show these rules. DTR differing only in case is not a mismatch, and an unreadable saved
  // DTR is not compared at all. A readable one must equal the reported value. Ports are compared
  // by a key that ignores case and surrounding blanks. MCF id, baud and write timeout must be
  // reported and equal.
  const std::vector<Case> cases{
      {"same", [](ProbeTarget&) {}, [](ProfileStatus&) {}, false},
      {"dtr_case", [](ProbeTarget&) {}, [](ProfileStatus& s) { s.dtr = "AUTO"; }, false},
      {"dtr_unreadable_both", [](ProbeTarget& t) { t.device_dtr = "peut-être"; }, [](ProfileStatus& s) { s.dtr.reset(); },
       false},
      {"dtr_unreadable_and_garbage", [](ProbeTarget& t) { t.device_dtr = "x"; }, [](ProfileStatus& s) { s.dtr = "y"; },
       false},
      {"dtr_true_none", [](ProbeTarget& t) { t.device_dtr = "true"; }, [](ProfileStatus& s) { s.dtr.reset(); }, true},
      {"dtr_true_false", [](ProbeTarget& t) { t.device_dtr = "true"; }, [](ProfileStatus& s) { s.dtr = "false"; },
       true},
      {"port_by_key", [](ProbeTarget& t) { t.device_port = " COM3 "; }, [](ProfileStatus& s) { s.port = "com3"; },
       false},
      {"port_differs", [](ProbeTarget&) {}, [](ProfileStatus& s) { s.port = "/dev/ttyUSB1"; }, true},
      {"port_both_empty", [](ProbeTarget& t) { t.device_port = ""; }, [](ProfileStatus& s) { s.port = ""; }, false},
      {"mcf_id_other", [](ProbeTarget&) {}, [](ProfileStatus& s) { s.mcf_id = 2; }, true},
      {"mcf_id_absent", [](ProbeTarget&) {}, [](ProfileStatus& s) { s.mcf_id.reset(); }, true},
      {"baud_absent", [](ProbeTarget&) {}, [](ProfileStatus& s) { s.baud.reset(); }, true},
      {"baud_other", [](ProbeTarget& t) { t.device_baud = 9600; }, [](ProfileStatus&) {}, true},
      {"write_timeout_other", [](ProbeTarget&) {}, [](ProfileStatus& s) { s.write_timeout_ms = 2999; }, true},
      {"write_timeout_absent", [](ProbeTarget&) {}, [](ProfileStatus& s) { s.write_timeout_ms.reset(); }, true},
  };
  for (const Case& c : cases) {
    ProbeTarget target = matching_target(1);
    c.saved(target);
    ProfileStatus status = healthy_status();
    c.reported(status);
    // The copy is taken after the row's change, so a matching row must leave the status exactly as
    // reported, with no message added.
    ProfileStatus expected = status;
    compare_applied_config(status, target);
    EXPECT_EQ(status.mismatch, c.differs) << c.name;
    if (!c.differs) {
      EXPECT_EQ(status, expected) << c.name;
    } else {
      ASSERT_TRUE(status.message.has_value()) << c.name;
      EXPECT_TRUE(status.message->starts_with("Configuration non appliquée ou mauvais backend : MCF 1 attendu sur "))
          << *status.message;
    }
  }
}

TEST(CompareAppliedConfig, MessageWritesReportedValuesAsOptionals) {
  ProbeTarget target = matching_target(1);
  target.device_port = "COM3";
  target.device_dtr = "tru\"e";
  ProfileStatus status = healthy_status();
  status.mcf_id.reset();
  status.port = "/dev/tty\"x";
  status.baud = 9600;
  status.dtr = "a\"\\b\n\x01\xC3\xA9";
  status.write_timeout_ms.reset();
  compare_applied_config(status, target);
  EXPECT_TRUE(status.mismatch);
  // Saved values are written as they are, even with a quote in them. Reported values use an
  // optional notation: None when absent, Some(...) when present, with strings quoted and their
  // quote, backslash, newline and control byte escaped.
  EXPECT_EQ(status.message,
            "Configuration non appliquée ou mauvais backend : MCF 1 attendu sur COM3 à 115200 bauds, DTR=tru\"e, "
            "écriture=3000 ms ; API MCF None sur /dev/tty\"x à Some(9600) bauds, DTR=Some(\"a\\\"\\\\b\\n\\u{1}é\"), "
            "écriture=None ms. Redémarrage explicite du service requis après vérification.");
}

TEST(CompareAppliedConfig, UnidentifiedBackendNotCompared) {
  // Only health_ok is set: the status has none of the other fields healthy_status() fills, yet it
  // is left unchanged. By contrast, rows mcf_id_absent and baud_absent show that absent fields do
  // count as a mismatch once the backend is identified.
  ProfileStatus status;
  status.health_ok = true;
  const ProfileStatus before = status;
  compare_applied_config(status, matching_target(1));
  EXPECT_EQ(status, before);
}

TEST(Debounce, Steps) {
  ProfileStatus healthy = healthy_status();
  ProfileStatus down;
  down.message = "Driver injoignable : x";
  down.device_present = true;
  std::uint8_t failures = 0;

  // First failure after a healthy status: the counter becomes 1, and the result is the previous
  // healthy status carrying the new message and the new device presence.
  ProfileStatus held = debounce_status(down, healthy, failures);
  EXPECT_EQ(failures, 1);
  ProfileStatus expected = healthy;
  expected.message = down.message;
  expected.device_present = true;
  EXPECT_EQ(held, expected);
  // Second failure: the previous status is the held one, which still reads healthy, so it is held
  // again and the counter reaches 2.
  EXPECT_EQ(debounce_status(down, held, failures), expected);
  EXPECT_EQ(failures, 2);
  // Third failure: the hold is used up and the failing status is shown as it is.
  EXPECT_EQ(debounce_status(down, expected, failures), down);
  EXPECT_EQ(failures, 3);

  // Saturates at 255 while the previous status still reads healthy.
  failures = 255;
  // At 255 the counter stays put instead of wrapping to 0, which would restart the hold, so the
  // failing status still shows.
  EXPECT_EQ(debounce_status(down, healthy, failures), down);
  EXPECT_EQ(failures, 255);

  // An answer (health_ok) or a mismatch is shown at once and clears the counter.
  ProfileStatus answered;
  answered.health_ok = true;
  failures = 1;
  EXPECT_EQ(debounce_status(answered, healthy, failures), answered);
  EXPECT_EQ(failures, 0);
  ProfileStatus mismatch = down;
  mismatch.mismatch = true;
  failures = 1;
  EXPECT_EQ(debounce_status(mismatch, healthy, failures), mismatch);
  EXPECT_EQ(failures, 0);
  // A previous status that was not healthy: shown at once.
  failures = 1;
  // A default ProfileStatus does not count as healthy, so there is nothing to hold.
  EXPECT_EQ(debounce_status(down, ProfileStatus{}, failures), down);
  EXPECT_EQ(failures, 0);
}

TEST(BuildProbeTargets, ActiveProfilesInOrder) {
  GuiConfig config;
  McfProfileConfig second;
  second.name = "Caisse 2";
  second.device_dtr = "false";
  second.driver_host = "0.0.0.0";
  second.http_api_token = " jeton ";
  second.device_port = "/dev/ttyUSB1";
  second.device_vid = "05C6";
  second.device_pid = "9018";
  second.device_write_timeout_ms = 1234;
  second.device_baud = 9600;
  second.driver_port = 38918;
  config.profiles.push_back(second);
  // GuiConfig already holds one default profile, so profiles are now default, second, default.
  config.profiles.push_back(McfProfileConfig{});

  config.mcf_count = 2;
  // mcf_count 2 takes the first two profiles in list order, numbering them from 1.
  const ProbeTargetList targets = build_probe_targets(config);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0], (ProbeTarget{"auto", "127.0.0.1", "", "", "03EB", "6119", 1, 3000, 115200, 38917}));
  // The token keeps its blanks: it is copied, not trimmed.
  EXPECT_EQ(targets[1], (ProbeTarget{"false", "0.0.0.0", " jeton ", "/dev/ttyUSB1", "05C6", "9018", 2, 1234, 9600,
                                     38918}));

  config.mcf_count = 7;
  // A count above the number of profiles is capped at the 3 that exist.
  EXPECT_EQ(build_probe_targets(config).size(), 3u);
  config.mcf_count = 0;
  EXPECT_TRUE(build_probe_targets(config).empty());
  config.mcf_count = 1;
  config.profiles.clear();
  // No profiles give no targets, even with an active count of 1.
  EXPECT_TRUE(build_probe_targets(config).empty());
}

}  // namespace
}  // namespace eovanti::testing
