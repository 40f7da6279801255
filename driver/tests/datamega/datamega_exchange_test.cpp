/*
 * Tests datamega_transact, the blocking step that sends one request and reads one reply, against a
 * scripted peer on a pty. Each test builds a DatamegaLine whose script turns every decoded request
 * into an answer. An answer can be DATA, raw bytes, a delay, silence or an overridden SEQ or CMD.
 * The tests check the returned reply or error, how the caller's sequence counter moves, and what
 * the peer received. The cases cover numbering and wrap-around, noise before the frame, checks
 * made before writing, echo mismatches, malformed replies, timeouts and the bound on how much of a
 * reply is read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "driver/datamega/datamega_exchange.hpp"
#include "driver/datamega/datamega_frame.hpp"
#include "driver/transport/posix_serial_link.hpp"
#include "tests/support/datamega_device_peer.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;
using testing::DatamegaPeerAnswer;
using testing::DatamegaRequest;
using testing::datamega_reply_frame;
using Bytes = std::vector<uint8_t>;

// A pty with a Datamega peer, and the driver's link opened on its slave side.
class DatamegaLine {
 public:
  // Opens the driver's POSIX link on the pty with a 20 ms link timeout. An open failure is
  // recorded as a test failure, and link_ then stays empty.
  explicit DatamegaLine(testing::DatamegaPeerScript script) : pty_(std::move(script)) {
    SerialLineSettings settings;
    settings.timeout = 20ms;
    auto link = open_posix_serial_link(pty_.path(), settings);
    if (!link) ADD_FAILURE() << link.error().text;
    if (link) link_ = std::move(*link);
  }
  SerialLink& link() { return *link_; }
  testing::DatamegaDevicePeer& peer() { return pty_.peer(); }

 private:
  // Declared before link_, so members are destroyed in reverse order and the link is closed while
  // the pty still exists.
  testing::DatamegaPtyDevice pty_;
  std::unique_ptr<SerialLink> link_;
};

DatamegaPeerAnswer answer(std::string data) {
  DatamegaPeerAnswer a;
  a.data = std::move(data);
  return a;
}

// Replies 1,echo: followed by the request DATA, so a test can see exactly what the driver sent.
DatamegaPeerAnswer echo(const DatamegaRequest& r) { return answer("1,echo:" + r.data); }

TEST(DatamegaExchange, RoundTripNumbersTheFrameAndAdvancesTheCounter) {
  DatamegaLine line(echo);
  uint8_t seq = 0x20;
  const auto reply = datamega_transact(line.link(), seq, 0x31, "abc", 1s);
  ASSERT_TRUE(reply) << error_display(reply.error());
  EXPECT_EQ(reply->data, "1,echo:abc");
  // The reply echoes the request's SEQ and CMD.
  EXPECT_EQ(reply->seq, 0x20);
  EXPECT_EQ(reply->cmd, 0x31);
  EXPECT_EQ(seq, 0x21);

  // seq is passed by reference: transact stamps the frame with it and then advances it, and 0xFF
  // wraps to 0x20.
  seq = 0xFF;
  ASSERT_TRUE(datamega_transact(line.link(), seq, 0xC1, "", 1s));
  EXPECT_EQ(seq, 0x20);
  const auto requests = line.peer().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].seq, 0xFF);
  EXPECT_EQ(line.peer().bad_frames(), 0u);
}

TEST(DatamegaExchange, NoiseBeforeTheFrameIsDroppedAndTheAdditiveCheckAccepted) {
  DatamegaLine line([](const DatamegaRequest& r) {
    // Stray bytes, an ETX among them, come before the real frame, and the reader must skip them.
    Bytes raw{0x03, 0x15, 0x16, 'x', 0x03};
    // The reply uses the additive check form, which is accepted alongside the CRC form.
    const auto frame = datamega_reply_frame(r.seq, r.cmd, "1", testing::DatamegaCheckForm::Additive);
    raw.insert(raw.end(), frame.begin(), frame.end());
    DatamegaPeerAnswer a;
    a.raw = raw;
    return a;
  });
  uint8_t seq = 0x20;
  const auto reply = datamega_transact(line.link(), seq, 0xC1, "", 1s);
  ASSERT_TRUE(reply) << error_display(reply.error());
  EXPECT_EQ(reply->data, "1");
}

TEST(DatamegaExchange, RefusedBeforeAnythingIsWritten) {
  DatamegaLine line(echo);
  struct Case {
    uint8_t seq;
    uint8_t cmd;
    std::string data;
    DriverError error;
  };
  // SEQ or CMD below 0x20 is a serial error. DATA over 200 bytes or holding a control byte is a
  // validation error.
  const std::vector<Case> cases = {
      {0x1F, 0x31, "", DriverError::serial("Datamega : SEQ hors plage : 0x1F")},
      {0x20, 0x1F, "", DriverError::serial("Datamega : CMD hors plage : 0x1F")},
      {0x20, 0x31, std::string(201, 'a'),
       DriverError::validation("Datamega : DATA dépasse 200 octets UTF-8 (201 octets)")},
      {0x20, 0x31, "a\x03" "b", DriverError::validation("Datamega : DATA contient un caractère de contrôle (0x03)")},
  };
  for (const auto& c : cases) {
    uint8_t seq = c.seq;
    const auto reply = datamega_transact(line.link(), seq, c.cmd, c.data, 1s);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error);
    // The counter advanced all the same.
    EXPECT_EQ(seq, datamega::next_seq(c.seq));
  }
  // None of the refused cases put a frame on the line.
  EXPECT_FALSE(line.peer().wait_for_requests(1, 100ms));
  EXPECT_EQ(line.peer().bad_frames(), 0u);
  // 200 bytes go through.
  uint8_t seq = 0x20;
  EXPECT_TRUE(datamega_transact(line.link(), seq, 0x31, std::string(200, 'a'), 1s));
}

TEST(DatamegaExchange, EchoMismatches) {
  struct Case {
    std::optional<uint8_t> seq;
    std::optional<uint8_t> cmd;
    std::string error;
  };
  // When both SEQ and CMD are wrong, only the SEQ mismatch is reported.
  const std::vector<Case> cases = {
      {0x25, std::nullopt, "Datamega : SEQ inattendu (attendu 0x20, reçu 0x25)"},
      {std::nullopt, 0x32, "Datamega : CMD inattendu (attendu 0x31, reçu 0x32)"},
      {0x25, 0x32, "Datamega : SEQ inattendu (attendu 0x20, reçu 0x25)"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh line and peer; the script reads the current case through its
    // reference capture.
    DatamegaLine line([&](const DatamegaRequest&) {
      DatamegaPeerAnswer a = answer("1");
      a.seq_override = c.seq;
      a.cmd_override = c.cmd;
      return a;
    });
    uint8_t seq = 0x20;
    const auto reply = datamega_transact(line.link(), seq, 0x31, "", 1s);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), DriverError::serial(c.error));
  }
}

TEST(DatamegaExchange, BadReplyFrameIsReturnedUnchanged) {
  DatamegaLine line([](const DatamegaRequest& r) {
    DatamegaPeerAnswer a;
    // A reply in the Korvane layout whose payload has no Datamega result indicator; the parser's
    // SerialError must come back from transact unchanged.
    a.raw = testing::datamega_korvane_layout_frame(r.seq, r.cmd, "E:12");
    return a;
  });
  uint8_t seq = 0x20;
  const auto reply = datamega_transact(line.link(), seq, 0x31, "", 1s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), ErrorKind::SerialError);
  EXPECT_NE(reply.error().text().find("format Korvane/BCC"), std::string::npos);
}

TEST(DatamegaExchange, NoReplyOrHalfAFrameIsATimeoutAfterTheLimit) {
  // A silent peer and a frame cut short by three bytes, so that its ETX never arrives, must both
  // end in the same timeout error.
  for (const bool half : {false, true}) {
    DatamegaLine line([half](const DatamegaRequest& r) {
      DatamegaPeerAnswer a;
      if (half) {
        auto frame = datamega_reply_frame(r.seq, r.cmd, "1,abc");
        frame.resize(frame.size() - 3);
        a.raw = frame;
      } else {
        a.silent = true;
      }
      return a;
    });
    uint8_t seq = 0x20;
    const auto start = std::chrono::steady_clock::now();
    const auto reply = datamega_transact(line.link(), seq, 0x38, "", 150ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), DriverError::datamega_timeout());
    EXPECT_EQ(error_display(reply.error()), "Timeout : pas de réponse du Datamega dans le délai configuré");
    // The call waits out the full 150 ms before it gives up.
    EXPECT_GE(waited, 150ms);
  }
}

// The reply is collected up to the largest frame the protocol allows (LEN in one byte:
// 229 bytes); a device that streams bytes without ETX is not read further, however long
// the response timeout.
TEST(DatamegaExchange, ReplyIsBoundedByTheLargestFrame) {
  struct Case {
    const char* name;
    Bytes raw;  // what the device sends after SOH
    std::string error;
  };
  // Both cases expect this text, because reading stops at 229 bytes whatever follows.
  const std::string too_long = "Datamega : réponse sans ETX après 229 octets (trame de 229 octets au plus)";
  const std::vector<Case> cases = {
      {"endless stream", Bytes(20000, 'z'), too_long},
      {"ETX one byte too late", [] {
         Bytes b(228, 'z');
         b.push_back(0x03);
         return b;
       }(),
       too_long},
  };
  for (const auto& c : cases) {
    DatamegaLine line([&](const DatamegaRequest&) {
      DatamegaPeerAnswer a;
      a.raw = Bytes{0x01};
      a.raw->insert(a.raw->end(), c.raw.begin(), c.raw.end());
      return a;
    });
    uint8_t seq = 0x20;
    // With a 60 s timeout, the failure can only come from the length bound, not from waiting.
    const auto reply = datamega_transact(line.link(), seq, 0xC1, "", 60s);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), DriverError::serial(c.error)) << c.name;
  }
  // The largest frame itself is read: 219 bytes of DATA make 229 bytes, LEN 0xFF.
  DatamegaLine line([](const DatamegaRequest&) { return answer("1," + std::string(217, 'z')); });
  uint8_t seq = 0x20;
  const auto largest = datamega_transact(line.link(), seq, 0x31, "", 5s);
  ASSERT_TRUE(largest) << error_display(largest.error());
  EXPECT_EQ(largest->data.size(), 219u);
}

TEST(DatamegaExchange, HugeResponseTimeoutStillWaitsForTheReply) {
  // datamega_response_timeout raises 0 to 1 ms and saturates a value too large for a milliseconds
  // count to that count's maximum.
  EXPECT_EQ(datamega_response_timeout(0), 1ms);
  EXPECT_EQ(datamega_response_timeout(5000), 5000ms);
  const auto huge = datamega_response_timeout(std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(huge.count(), std::numeric_limits<std::chrono::milliseconds::rep>::max());

  DatamegaLine line([](const DatamegaRequest&) {
    DatamegaPeerAnswer a = answer("1");
    a.delay = 60ms;
    return a;
  });
  uint8_t seq = 0x20;
  // Even the saturated timeout still waits normally: a reply delayed 60 ms is returned.
  const auto reply = datamega_transact(line.link(), seq, 0xC1, "", huge);
  ASSERT_TRUE(reply) << error_display(reply.error());
  EXPECT_EQ(reply->data, "1");
}

}  // namespace
}  // namespace eovanti
