/*
 * Tests open_serial_port, which turns a profile into an open SerialLink. It takes the configured
 * port after trimming, or detects one through the facility's port lister. It opens the port with
 * line settings taken from the profile, applies the DTR/RTS policy, and records the path as the
 * last opened port on success. RecordingFacility wraps the real opener with an optional hook and
 * records every path opened and every wait, instead of sleeping. Refused-access errors are retried
 * with 250ms waits up to the attempt count; other open failures and listing failures are returned
 * at once.
 */
#include <gtest/gtest.h>

#include <termios.h>

#include "driver/logging/log.hpp"
#include "driver/transport/serial_port.hpp"
#include "driver/transport/termios2_baud.hpp"
#include "tests/support/scripted_pty.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedPty;

// The real opener and listing, with the waits recorded instead of slept.
struct RecordingFacility {
  // Each pause open_serial_port asked for, in order; nothing actually sleeps.
  std::vector<std::chrono::milliseconds> waits;
  // Every path passed to open, the refused ones included.
  std::vector<std::string> opened;
  SerialFacility facility;

  // By default the lister finds no ports, so detection can only succeed when a lister is given.
  explicit RecordingFacility(std::function<SerialIo<std::unique_ptr<SerialLink>>(const std::string&)> open_hook = {},
                             PortLister lister = [] { return PortListing(std::vector<PortListEntry>{}); }) {
    facility.list_ports = std::move(lister);
    // The lambdas capture this, so a RecordingFacility must stay where it was built. A copy or
    // move would keep recording into the old object.
    facility.open = [this, hook = std::move(open_hook)](const std::string& path, const SerialLineSettings& settings)
        -> SerialIo<std::unique_ptr<SerialLink>> {
      opened.push_back(path);
      if (hook) {
        // The hook's error, or a non-null link from it, is returned as is. A null link falls
        // through to the system opener.
        if (auto r = hook(path); !r || *r) return r;
      }
      return system_serial_facility().open(path, settings);
    };
    facility.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
  }
};

// The EACCES text, which is_refused_access accepts, so open_serial_port retries after it.
SerialIo<std::unique_ptr<SerialLink>> refused(const std::string&) {
  return std::unexpected(SerialIoError{false, "Permission denied (os error 13)"});
}

// The blanks around the path check that the port is trimmed before opening. The Korvane kind keeps
// the line out of the Datamega rule that drives both lines.
DriverProfileConfig pty_config(const ScriptedPty& pty) {
  DriverProfileConfig c;
  c.device_port = "  " + pty.slave_path() + " ";
  c.device_kind = DeviceKind::Korvane;
  return c;
}

TEST(OpenSerialPort, ConfiguredPortAtAnyRateWithTwoStopBits) {
  ScriptedPty pty;
  auto config = pty_config(pty);
  config.device_baud = 250000;
  config.device_stop_bits = 2;
  McfRuntime rt{config};
  RecordingFacility rec;
  // 3 is the number of open attempts. The baud is one with no classic termios constant, and there
  // are two stop bits.
  auto link = open_serial_port(rt, 3, rec.facility);
  ASSERT_TRUE(link) << error_display(link.error());
  EXPECT_EQ((*link)->timeout(), 100ms);
  // Checked through the fixture's slave descriptor, so the settings are on the terminal itself.
  EXPECT_EQ(read_termios2_baud(pty.slave_fd()), 250000u);
  termios tio{};
  ASSERT_EQ(::tcgetattr(pty.slave_fd(), &tio), 0);
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(rec.opened, std::vector<std::string>{pty.slave_path()});  // trimmed
  EXPECT_EQ(read_last_opened_port(rt), pty.slave_path());
}

TEST(OpenSerialPort, ExplicitDtrFailureOnAPseudoTerminal) {
  ScriptedPty pty;
  auto config = pty_config(pty);
  config.device_dtr = "true";
  McfRuntime rt{config};
  // An explicit DTR=true makes the pty's ioctl failure fatal, and it is reported as
  // device_not_connected.
  auto link = open_serial_port(rt, 3);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), DriverError::device_not_connected("Configuration DTR=true sur " + pty.slave_path() +
                                                            " : Inappropriate ioctl for device (os error 25)"));
  EXPECT_EQ(read_last_opened_port(rt), std::nullopt);  // recorded only on success
}

// A Datamega line with no flow control drives both lines, RTS before DTR, so an explicit false
// fails at RTS and DTR is never tried.
TEST(OpenSerialPort, ExplicitFalseOnADatamegaLineStopsAtRts) {
  ScriptedPty pty;
  auto config = pty_config(pty);
  config.device_kind = DeviceKind::Datamega;
  config.device_dtr = "false";
  McfRuntime rt{config};
  auto link = open_serial_port(rt, 1);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(),
            "Configuration RTS=false sur " + pty.slave_path() + " : Inappropriate ioctl for device (os error 25)");
}

TEST(OpenSerialPort, AutoDtrGoesOnWithDebugLines) {
  ScriptedPty pty;
  auto config = pty_config(pty);
  config.device_kind = DeviceKind::Datamega;  // both lines driven high, RTS first
  config.device_dtr = "auto";
  McfRuntime rt{config};
  LogCapture cap;
  auto link = open_serial_port(rt, 3);
  ASSERT_TRUE(link) << error_display(link.error());
  const std::string tail = " non appliqué sur " + pty.slave_path() + " : Inappropriate ioctl for device (os error 25)";
  // Under auto, both failures are only DEBUG lines, RTS then DTR, and the port is still recorded.
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                             "DEBUG e_ovanti_driver::driver::transport: [MCF] RTS=true" + tail,
                             "DEBUG e_ovanti_driver::driver::transport: [MCF] DTR=true" + tail,
                         }));
  EXPECT_EQ(read_last_opened_port(rt), pty.slave_path());
}

TEST(OpenSerialPort, MissingPortFailsAtOnce) {
  DriverProfileConfig config;
  config.device_port = "/tmp/eovanti-no-such-port";
  McfRuntime rt{config};
  RecordingFacility rec;
  auto link = open_serial_port(rt, 3, rec.facility);
  ASSERT_FALSE(link);
  // A missing device is not a refused access: one opening, no wait. The error lists the effective
  // line settings, here the defaults of 115200 bauds, 8 bits, no parity, one stop bit and no flow.
  EXPECT_EQ(link.error(),
            DriverError::device_not_connected(
                "Ouverture/configuration série /tmp/eovanti-no-such-port à 115200 bauds (8 bits, parité none, stop 1, "
                "flux none) : No such file or directory (os error 2). Vérifiez le propriétaire du port et la "
                "configuration effective de /health."));
  EXPECT_EQ(rec.opened.size(), 1u);
  EXPECT_TRUE(rec.waits.empty());
}

TEST(OpenSerialPort, RefusedAccessIsRetried) {
  struct Row {
    unsigned attempts;
    std::size_t openings;
  };
  // Zero attempts still opens once. Each failure except the last is followed by one 250ms wait, so
  // n openings give n-1 waits: 3 attempts give 3 openings and 2 waits.
  for (const Row row : {Row{3, 3}, Row{1, 1}, Row{0, 1}, Row{2, 2}}) {
    SCOPED_TRACE(row.attempts);
    DriverProfileConfig config;
    config.device_port = "/dev/ttyACM7";
    // The non-default parity, flow and data bits must show up in the error text.
    config.device_parity = "even";
    config.device_flow_control = "hardware";
    config.device_data_bits = 7;
    McfRuntime rt{config};
    RecordingFacility rec(refused);
    auto link = open_serial_port(rt, row.attempts, rec.facility);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().text(),
              "Ouverture/configuration série /dev/ttyACM7 à 115200 bauds (7 bits, parité even, stop 1, flux hardware) : "
              "Permission denied (os error 13). Vérifiez le propriétaire du port et la configuration effective de "
              "/health.");
    EXPECT_EQ(rec.opened.size(), row.openings);
    EXPECT_EQ(rec.waits, std::vector<std::chrono::milliseconds>(row.openings - 1, 250ms));
  }
}

TEST(OpenSerialPort, RefusedOnceThenOpened) {
  ScriptedPty pty;
  McfRuntime rt{pty_config(pty)};
  int calls = 0;
  // The first call is refused and the second falls through to the real opener, which gives two
  // openings and one 250ms wait.
  RecordingFacility rec([&](const std::string& path) -> SerialIo<std::unique_ptr<SerialLink>> {
    if (++calls == 1) return refused(path);
    return std::unique_ptr<SerialLink>();  // fall through to the real opener
  });
  auto link = open_serial_port(rt, 3, rec.facility);
  ASSERT_TRUE(link) << error_display(link.error());
  EXPECT_EQ(rec.opened.size(), 2u);
  EXPECT_EQ(rec.waits, std::vector<std::chrono::milliseconds>{250ms});
}

TEST(OpenSerialPort, RefusedAccessTexts) {
  const std::pair<const char*, bool> rows[] = {
      {"Permission denied (os error 13)", true},
      {"PERMISSION DENIED", true},
      {"Accès refusé. (os error 5)", true},
      {"ACCÈS REFUSÉ", false},
      {"Access is denied. (os error 5)", true},
      {"access is denied", false},
      {"Device or resource busy (os error 16)", false},
  };
  // Only "Permission denied" is matched without regard to case. The two other phrases must appear
  // with their case as written, so "ACCÈS REFUSÉ" and "access is denied" are not refusals.
  for (const auto& [text, expected] : rows) EXPECT_EQ(is_refused_access(text), expected) << text;
}

TEST(OpenSerialPort, DetectionFailures) {
  DriverProfileConfig config;
  // A blank port means detection. With ids that match no listed port, the error quotes the raw
  // port and ids as configured, and nothing is opened.
  config.device_port = "   ";
  config.device_vid = "03eb";
  config.device_pid = "0x6119";
  McfRuntime rt{config};
  RecordingFacility none;
  auto link = open_serial_port(rt, 3, none.facility);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), DriverError::device_not_connected("Module fiscal introuvable (port='   ', VID=03eb PID=0x6119)"));
  EXPECT_TRUE(none.opened.empty());

  int listings = 0;
  // A failing lister is called once even with three attempts, and the result still ends as
  // DeviceNotConnected.
  RecordingFacility broken({}, [&] {
    ++listings;
    return PortListing(std::unexpected(std::string("sysfs absent")));
  });
  EXPECT_EQ(open_serial_port(rt, 3, broken.facility).error().kind(), ErrorKind::DeviceNotConnected);
  EXPECT_EQ(listings, 1);  // not retried
}

TEST(OpenSerialPort, DetectedPortIsOpened) {
  ScriptedPty pty;
  DriverProfileConfig config;
  config.device_port = "";
  McfRuntime rt{config};
  const std::string path = pty.slave_path();
  // The empty port and default ids select the pty path, which is the only entry carrying
  // 03EB:6119.
  RecordingFacility rec({}, [path] {
    return PortListing(std::vector<PortListEntry>{
        {path, UsbPortInfo{0x03EB, 0x6119, std::nullopt, std::nullopt, std::nullopt}},
        {"/dev/ttyS4", std::nullopt},
    });
  });
  auto link = open_serial_port(rt, 3, rec.facility);
  ASSERT_TRUE(link) << error_display(link.error());
  EXPECT_EQ(read_last_opened_port(rt), path);
}

TEST(OpenSerialPort, UnreadableDtrSettingAfterOpening) {
  ScriptedPty pty;
  auto config = pty_config(pty);
  // The DTR word is only checked after the port has opened, so this validation error comes from
  // the line policy, not from opening.
  config.device_dtr = "peut-être";
  McfRuntime rt{config};
  auto link = open_serial_port(rt, 1);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), DriverError::validation("DEVICE_DTR : utilisez auto, true ou false"));
}

TEST(OpenSerialPort, PoisonedLastOpenedPortDoesNotFailTheOpening) {
  ScriptedPty pty;
  McfRuntime rt{pty_config(pty)};
  // A poisoned last_opened_port lock does not fail the opening; the port simply goes unrecorded.
  rt.last_opened_port.poison();
  EXPECT_TRUE(open_serial_port(rt, 1));
  EXPECT_EQ(read_last_opened_port(rt), std::nullopt);
}

TEST(LineSettings, FromConfiguration) {
  struct Row {
    uint8_t data_bits;
    std::string parity;
    uint8_t stop_bits;
    std::string flow;
    SerialLineSettings expected;
  };
  using P = SerialParity;
  using F = SerialFlowControl;
  // The baud passes through and the timeout is always 100ms. Data bits 5, 7 and 8 are kept, while
  // 4 and 9 become 8. Stop bits other than 1 or 2 become 1. Parity and flow words with blanks,
  // other case or unknown spelling fall back to None.
  const std::vector<Row> rows = {
      {8, "none", 1, "none", {9600, 8, P::None, 1, F::None, 100ms}},
      {5, "odd", 2, "software", {9600, 5, P::Odd, 2, F::Software, 100ms}},
      {7, "even", 3, "hardware", {9600, 7, P::Even, 1, F::Hardware, 100ms}},
      {9, " odd", 0, " hardware", {9600, 8, P::None, 1, F::None, 100ms}},  // compared as stored
      {4, "Odd", 2, "xon", {9600, 8, P::None, 2, F::None, 100ms}},
  };
  for (const auto& row : rows) {
    DriverProfileConfig c;
    c.device_baud = 9600;
    c.device_data_bits = row.data_bits;
    c.device_parity = row.parity;
    c.device_stop_bits = row.stop_bits;
    c.device_flow_control = row.flow;
    EXPECT_EQ(line_settings_from_config(c), row.expected) << row.parity << "/" << row.flow;
  }
}

}  // namespace
}  // namespace eovanti
