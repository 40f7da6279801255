/*
 * Tests the C1h connectivity probe. check_c1h_reply decides whether a reply belongs to the
 * expected protocol. probe_c1h opens the runtime's configured port, runs one exchange numbered
 * from the runtime's shared sequence counter, and checks the reply. runtime_on builds an
 * McfRuntime for a port with a 500 ms write time-out. frame_seq reads the counter through its
 * lock.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "driver/context/mcf_runtime.hpp"
#include "driver/korvane/connectivity_probe.hpp"
#include "driver/korvane/korvane_frame.hpp"
#include "pty_link.hpp"
#include "reply_frames.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;
using test_support::PtyScript;
using test_support::ScriptedPty;
using testing::Bytes;
using testing::reply_frame;

const Bytes kC1Request = {0x01, 0x24, 0x20, 0xC1, 0x05, 0x30, 0x31, 0x30, 0x3A, 0x03};

std::shared_ptr<McfRuntime> runtime_on(const std::string& port) {
  DriverProfileConfig config;
  config.device_port = port;
  config.device_write_timeout_ms = 500;
  return std::make_shared<McfRuntime>(config);
}

uint8_t frame_seq(McfRuntime& rt) { return **rt.frame_seq.lock(); }

TEST(CheckC1hReply, AcceptsKorvaneRepliesOnly) {
  struct Case {
    uint8_t cmd;
    std::string data;
    std::string error;  // empty: accepted
  };
  const std::string datamega = "La réponse C1h utilise le résultat Datamega, pas le protocole legacy Korvane/BCC";
  // Any command other than 0xC1 is refused. Data that starts, after any leading whitespace, with 0
  // or 1 followed by ':' or ',' is refused as a Datamega result. Empty data, other digits, longer
  // numbers and other text pass.
  const std::vector<Case> cases = {
      {0xC1, "XX01000001-1,0000000000001", ""},
      {0xC1, "", ""},
      {0xC1, "0", ""},
      {0xC1, "10,abc", ""},
      {0xC1, "E:occupé", ""},
      {0xC1, "2:x", ""},
      {0xC1, " 1:ok", datamega},
      {0xC1, "\t\n0,1", datamega},
      {0xC1, "0:", datamega},
      {0xC1, "1,", datamega},
      {0xC2, "XX01", "commande C1h attendue, réponse 0xC2 reçue"},
      {0x0A, "1:ok", "commande C1h attendue, réponse 0x0A reçue"},
  };
  for (const auto& c : cases) {
    auto result = check_c1h_reply(KorvaneReply{c.data, {}, 0x20, c.cmd});
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.data;
    } else {
      ASSERT_FALSE(result.has_value()) << c.data;
      EXPECT_EQ(result.error(), DriverError::device_not_connected(c.error)) << c.data;
    }
  }
}

TEST(ProbeC1h, AnswersFromAKorvaneDevice) {
  struct Case {
    std::string data;
    bool accepted;
  };
  // Whether the reply is accepted or not, the probe uses sequence 0x20, leaves 0x21, and records
  // the port it opened.
  for (const auto& c : {Case{"XX01000001-1,0000000000001,20240101120000", true}, Case{" 1:OK", false}}) {
    ScriptedPty pty;
    pty.start(PtyScript().expect(kC1Request).send(reply_frame(0x20, 0xC1, c.data)));
    auto rt = runtime_on(pty.slave_path());
    auto result = probe_c1h(*rt, 500ms);
    EXPECT_EQ(result.has_value(), c.accepted) << c.data;
    EXPECT_TRUE(pty.finish()) << pty.report();
    EXPECT_EQ(frame_seq(*rt), 0x21);
    EXPECT_EQ(read_last_opened_port(*rt), pty.slave_path());
  }
}

TEST(ProbeC1h, SilentDeviceIsNotConnected) {
  ScriptedPty pty;
  // The device reads the request and never answers. The probe reports device_not_connected with
  // the wait in milliseconds rather than a time-out kind, and the counter still advances.
  pty.start(PtyScript().expect(kC1Request));
  auto rt = runtime_on(pty.slave_path());
  auto result = probe_c1h(*rt, 150ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DriverError::device_not_connected("aucune réponse MCF C1h dans les 150 ms"));
  EXPECT_TRUE(pty.finish()) << pty.report();
  EXPECT_EQ(frame_seq(*rt), 0x21);
}

TEST(ProbeC1h, NaksOnlyEndWithMcfNakAfterFourFrames) {
  ScriptedPty pty;
  PtyScript script;
  // The probe allows three resends, so four NAKs end it with McfNak.
  for (int i = 0; i < 4; ++i) script.expect(kC1Request).send({0x15});
  pty.start(std::move(script));
  auto rt = runtime_on(pty.slave_path());
  auto result = probe_c1h(*rt, 500ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::McfNak);
  EXPECT_TRUE(pty.finish()) << pty.report();
  EXPECT_TRUE(testing::pending_at_device(pty).empty());  // no fifth frame
}

TEST(ProbeC1h, FrameErrorsPassThrough) {
  ScriptedPty pty;
  // A command mismatch found by the exchange is returned unchanged, not turned into
  // device_not_connected.
  pty.start(PtyScript().expect(kC1Request).send(reply_frame(0x20, 0xC2, "x")));
  auto rt = runtime_on(pty.slave_path());
  auto result = probe_c1h(*rt, 500ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DriverError::serial("MCF : CMD inattendu (attendu 0xC1, reçu 0xC2)"));
}

TEST(ProbeC1h, PoisonedSequenceSendsNothing) {
  ScriptedPty pty;
  auto rt = runtime_on(pty.slave_path());
  // With the counter poisoned the probe fails with an internal error before writing anything.
  rt->frame_seq.poison();
  auto result = probe_c1h(*rt, 200ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DriverError::internal("Séquence MCF empoisonnée"));
  EXPECT_TRUE(testing::pending_at_device(pty).empty());
}

TEST(ProbeC1h, OpeningFailureIsReturnedUnchanged) {
  // A port that cannot be opened gives its own error, and the counter stays at 0x20.
  auto rt = runtime_on("/nonexistent/e-ovanti-tty");
  auto result = probe_c1h(*rt, 200ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().kind(), ErrorKind::McfTimeout);
  EXPECT_NE(result.error().kind(), ErrorKind::DeviceBusy);
  EXPECT_EQ(frame_seq(*rt), 0x20);  // nothing was numbered
}

TEST(ProbeC1h, StaleInputDoesNotReachTheProbe) {
  ScriptedPty pty;
  const Bytes stale = reply_frame(0x20, 0xC1, " 1:stale");
  // This reply sits in the port's input before the probe opens it. Its " 1:" data would be refused
  // as a Datamega result, so the probe must read past it to the fresh reply and succeed.
  ASSERT_EQ(::write(pty.master_fd(), stale.data(), stale.size()), static_cast<ssize_t>(stale.size()));
  pty.start(PtyScript().expect(kC1Request).send(reply_frame(0x20, 0xC1, "fresh")));
  auto rt = runtime_on(pty.slave_path());
  auto result = probe_c1h(*rt, 500ms);
  EXPECT_TRUE(result.has_value()) << result.error().text();
  EXPECT_TRUE(pty.finish()) << pty.report();
}

}  // namespace
}  // namespace eovanti
