/*
 * Drives line_control_policy through a table of device kinds, USB ids, flow-control words and DTR
 * words. It checks the DTR and RTS levels the policy picks, and the validation error it returns
 * for a DTR word it cannot read. It then checks apply_line_control: a failed modem-line call is an
 * error only when the level was set explicitly. Otherwise the failure becomes a single DEBUG line
 * and the call still succeeds.
 */
#include <gtest/gtest.h>

#include "driver/logging/log.hpp"
#include "driver/transport/line_control.hpp"

namespace eovanti {
namespace {

using L = LineLevel;

// Builds a profile from the five settings under test; all other fields keep their defaults.
DriverProfileConfig line_config(DeviceKind kind, std::string vid, std::string pid, std::string flow, std::string dtr) {
  DriverProfileConfig c;
  c.device_kind = kind;
  c.device_vid = std::move(vid);
  c.device_pid = std::move(pid);
  c.device_flow_control = std::move(flow);
  c.device_dtr = std::move(dtr);
  return c;
}

TEST(LineControlPolicy, Table) {
  struct Row {
    DeviceKind kind;
    const char* vid;
    const char* pid;
    const char* flow;
    const char* dtr;
    // The pair is ordered DTR then RTS: in the rows with flow control on, only the second level,
    // RTS, is always Leave.
    LineControl expected;
  };
  const DeviceKind K = DeviceKind::Korvane, D = DeviceKind::Datamega, A = DeviceKind::Auto;
  // The DTR word is trimmed and compared without regard to case. "true" and "false" force the
  // level, and "auto" leaves the line unless it is a Datamega line. A flow word the policy does
  // not take as flow control, such as "rts" or an empty word, counts as none.
  const Row rows[] = {
      // Flow control on: RTS is left alone whatever the line.
      {D, "05C6", "9018", "hardware", "auto", {L::Leave, L::Leave}},
      {D, "05C6", "9018", "software", "true", {L::On, L::Leave}},
      {K, "03EB", "6119", "hardware", "false", {L::Off, L::Leave}},
      {A, "05C6", "9018", " Hardware ", "true", {L::On, L::Leave}},  // trimmed and lower-cased here
      // Not a Datamega line.
      {K, "03EB", "6119", "none", "auto", {L::Leave, L::Leave}},
      {K, "03EB", "6119", "", "true", {L::On, L::Leave}},
      {A, "03EB", "6119", "none", "false", {L::Off, L::Leave}},
      {K, "05C6", "9018", "none", "auto", {L::Leave, L::Leave}},  // the kind wins over the ids
      // A Datamega line without flow control drives both lines.
      {D, "03EB", "6119", "none", "auto", {L::On, L::On}},
      {A, "05C6", "9018", "none", "auto", {L::On, L::On}},
      {A, "0x05c6", "9018", "", "true", {L::On, L::On}},
      {D, "", "", "rts", " FALSE ", {L::Off, L::Off}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.vid) + ":" + row.pid + " flow='" + row.flow + "' dtr='" + row.dtr + "'");
    const auto got = line_control_policy(line_config(row.kind, row.vid, row.pid, row.flow, row.dtr));
    // ASSERT stops the row before *got is dereferenced when the policy returned an error.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, row.expected);
  }
}

TEST(LineControlPolicy, UnreadableDtrSetting) {
  // Empty text, synonyms such as "yes" or "1", and a valid word with extra letters all fail. The
  // Datamega kind with no flow control makes the DTR word the deciding input.
  for (const char* dtr : {"", "yes", "1", "autox"}) {
    const auto got = line_control_policy(line_config(DeviceKind::Datamega, "", "", "none", dtr));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), DriverError::validation("DEVICE_DTR : utilisez auto, true ou false"));
  }
}

TEST(ApplyLineControl, Outcomes) {
  const SerialIo<void> ok;
  const SerialIo<void> failed = std::unexpected(SerialIoError{false, "Inappropriate ioctl for device (os error 25)"});
  // A successful call passes whether or not the level was explicit.
  EXPECT_TRUE(apply_line_control(true, "/dev/ttyACM0", "DTR", true, ok));
  EXPECT_TRUE(apply_line_control(false, "/dev/ttyACM0", "DTR", true, ok));

  // With the explicit flag set, the failure becomes device_not_connected, and its text names the
  // line, the level and the path.
  const auto explicit_failure = apply_line_control(true, "/dev/ttyACM0", "RTS", false, failed);
  ASSERT_FALSE(explicit_failure);
  EXPECT_EQ(explicit_failure.error(),
            DriverError::device_not_connected(
                "Configuration RTS=false sur /dev/ttyACM0 : Inappropriate ioctl for device (os error 25)"));

  // With the flag unset, the same failure leaves exactly one DEBUG line in the capture and the
  // call still returns success.
  LogCapture cap;
  EXPECT_TRUE(apply_line_control(false, "/dev/ttyACM0", "DTR", true, failed));
  EXPECT_EQ(cap.lines(), std::vector<std::string>{
                             "DEBUG e_ovanti_driver::driver::transport: [MCF] DTR=true non appliqué sur /dev/ttyACM0 "
                             ": Inappropriate ioctl for device (os error 25)"});
}

}  // namespace
}  // namespace eovanti
