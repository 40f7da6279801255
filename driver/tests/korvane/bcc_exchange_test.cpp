/*
 * Tests bcc_exchange against a scripted pseudo-terminal that expects exact bytes and answers with
 * chosen ones. bcc_exchange writes one request frame, waits for the reply frame and returns it as
 * a KorvaneReply. The caller passes a sequence counter by reference. Each call frames its request
 * with the counter's value and then advances it, wrapping from 0xFF to 0x20, even when the
 * exchange fails. Cases cover SYN bytes, NAK resends, time-outs and their log lines, the length
 * limit, reply checks, line errors, and the semaphore time-out test.
 */
#include <gtest/gtest.h>

#include "driver/logging/log.hpp"
#include "driver/korvane/bcc_exchange.hpp"
#include "driver/korvane/korvane_frame.hpp"
#include "pty_link.hpp"
#include "reply_frames.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;
using test_support::PtyScript;
using test_support::ScriptedPty;
using testing::Bytes;
using testing::open_pty_link;
using testing::reply_frame;

// The request for command 0xC1 with sequence 0x20 and no data, spelled out byte by byte so
// encode_request is checked against fixed bytes.
const Bytes kC1Request = {0x01, 0x24, 0x20, 0xC1, 0x05, 0x30, 0x31, 0x30, 0x3A, 0x03};

Bytes request(uint8_t seq, uint8_t cmd, std::string_view data = "") {
  return korvane::encode_request(seq, cmd, Bytes(data.begin(), data.end()));
}

// Runs one exchange against the scripted device and checks that the script completed.
Result<KorvaneReply> exchange(PtyScript script, uint8_t& seq, uint8_t cmd = 0xC1, std::string_view data = "",
                              unsigned resends = 3, std::chrono::milliseconds response = 300ms) {
  ScriptedPty pty;
  auto link = open_pty_link(pty);
  pty.start(std::move(script));
  // Arguments after the data are the reply time-out, the number of resends and the write time-out.
  auto reply = bcc_exchange(*link, seq, cmd, data, response, resends, 500ms);
  // finish fails if the script was not played to its end, for example when an expected resend
  // never came.
  EXPECT_TRUE(pty.finish()) << pty.report();
  return reply;
}

TEST(BccExchange, SendsTheGoldenFrameAndReadsTheReply) {
  uint8_t seq = 0x20;
  LogCapture cap;
  // The reply's data comes back in decoded form, not as the bytes sent on the wire. A clean
  // exchange logs nothing.
  auto reply = exchange(PtyScript().expect(kC1Request).send(reply_frame(0x20, 0xC1, "XX01,^x2c;")), seq);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->data, "XX01,,");
  EXPECT_EQ(reply->seq, 0x20);
  EXPECT_EQ(reply->cmd, 0xC1);
  EXPECT_EQ(seq, 0x21);
  EXPECT_TRUE(cap.lines().empty());
}

TEST(BccExchange, WritesUnderTheWriteTimeoutAndRestoresTheReadTimeout) {
  ScriptedPty pty;
  // The link's own time-out is 15 ms. The exchange must write under the 777 ms write time-out and
  // set the link back to 15 ms afterwards.
  testing::TimeoutRecordingLink link(open_pty_link(pty, 15ms));
  pty.start(PtyScript().expect(kC1Request).send(reply_frame(0x20, 0xC1, "OK")));
  uint8_t seq = 0x20;
  auto reply = bcc_exchange(link, seq, 0xC1, "", 300ms, 3, 777ms);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_TRUE(pty.finish()) << pty.report();
  EXPECT_EQ(link.write_timeouts, std::vector<std::chrono::milliseconds>{777ms});
  EXPECT_EQ(link.timeout(), 15ms);
}

TEST(BccExchange, SkipsSynBytesBeforeTheReply) {
  uint8_t seq = 0x20;
  // 0x16 bytes ahead of the frame are dropped, even when split by a 30 ms gap.
  auto reply = exchange(
      PtyScript().expect(kC1Request).send({0x16, 0x16}).delay(30ms).send({0x16}).send(reply_frame(0x20, 0xC1, "OK")),
      seq);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->data, "OK");
}

TEST(BccExchange, NakAndSynInsideAFrameAreData) {
  uint8_t seq = 0x20;
  // Once a frame has begun, 0x15 and 0x16 are ordinary data bytes.
  auto reply = exchange(PtyScript().expect(kC1Request).send(reply_frame(0x20, 0xC1, Bytes{'a', 0x15, 0x16, 'b'})), seq);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->data, "a\x15\x16" "b");
}

TEST(BccExchange, ResendsTheSameFrameAfterANak) {
  uint8_t seq = 0x20;
  LogCapture cap;
  // A lone 0x15 makes the exchange resend the identical frame with the same SEQ. The counter still
  // advances only once, to 0x21.
  auto reply = exchange(
      PtyScript().expect(kC1Request).send({0x15}).expect(kC1Request).send(reply_frame(0x20, 0xC1, "OK")), seq);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(seq, 0x21);
  EXPECT_EQ(cap.lines(), std::vector<std::string>{
                             "WARN e_ovanti_driver::driver::serial: [MCF] NAK reçu (tentative 1/3), relance avec SEQ=0x20"});
}

TEST(BccExchange, TooManyNaksEndWithMcfNak) {
  struct Case {
    unsigned resends;
    std::size_t frames;
    std::size_t warnings;
  };
  // With 3 resends, four frames are sent (the first plus three resends) and three warnings logged.
  // With 0 resends, one frame and no warning. Both end in McfNak.
  for (const Case c : {Case{3, 4, 3}, Case{0, 1, 0}}) {
    PtyScript script;
    for (std::size_t i = 0; i < c.frames; ++i) script.expect(kC1Request).send({0x15});
    uint8_t seq = 0x20;
    LogCapture cap;
    auto reply = exchange(std::move(script), seq, 0xC1, "", c.resends);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), ErrorKind::McfNak);
    EXPECT_EQ(cap.count("NAK reçu"), c.warnings);
    if (c.warnings == 3) {
      EXPECT_TRUE(cap.contains("(tentative 3/3), relance avec SEQ=0x20"));
    }
  }
}

TEST(BccExchange, TimeoutsAndTheirWarning) {
  struct Case {
    const char* name;
    Bytes sent;
    std::string warning;  // empty: no log line
  };
  // Silence logs nothing. Otherwise the warning gives the total bytes, the 0x16 count and the
  // partial frame. In the last case that is six bytes, two of them 0x16, and a five-byte frame
  // from 0x01 onward.
  const std::vector<Case> cases = {
      {"silence", {}, ""},
      {"SYN only", {0x16, 0x16, 0x16},
       "WARN e_ovanti_driver::driver::serial: [MCF] Pas de réponse complète à 0xC1 en 120 ms : 3 octet(s) reçu(s), 3 "
       "SYN, trame partielle de 0 octet(s)"},
      {"partial frame", {0x16, 0x01, 0x30, 0x20, 0xC1, 0x16},
       "WARN e_ovanti_driver::driver::serial: [MCF] Pas de réponse complète à 0xC1 en 120 ms : 6 octet(s) reçu(s), 2 "
       "SYN, trame partielle de 5 octet(s)"},
  };
  for (const auto& c : cases) {
    PtyScript script;
    script.expect(kC1Request);
    if (!c.sent.empty()) script.send(c.sent);
    uint8_t seq = 0x20;
    LogCapture cap;
    auto reply = exchange(std::move(script), seq, 0xC1, "", 3, 120ms);
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error().kind(), ErrorKind::McfTimeout) << c.name;
    EXPECT_EQ(cap.lines(), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.name;
  }
}

TEST(BccExchange, CounterWrapsAndLengthIsCheckedAfterNumbering) {
  {
    // The counter wraps from 0xFF to 0x20, not to 0.
    uint8_t seq = 0xFF;
    auto reply = exchange(PtyScript().expect(request(0xFF, 0xC1)).send(reply_frame(0xFF, 0xC1, "OK")), seq);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->seq, 0xFF);
    EXPECT_EQ(seq, 0x20);
  }
  {
    ScriptedPty pty;
    auto link = open_pty_link(pty);
    uint8_t seq = 0x30;
    // 201 data bytes exceed the 200-byte limit. The error is Validation, yet the counter has
    // already advanced and nothing reaches the device.
    auto reply = bcc_exchange(*link, seq, 0x31, std::string(201, 'x'), 300ms, 3, 500ms);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), ErrorKind::Validation);
    EXPECT_EQ(reply.error().text(), "commande 0x31 : commande trop longue après encodage (201 octets, maximum 200)");
    EXPECT_EQ(seq, 0x31);
    EXPECT_TRUE(testing::pending_at_device(pty).empty());  // nothing was written
  }
  {
    // Exactly 200 data bytes are allowed and make a 210-byte frame.
    const std::string data(200, 'x');
    const Bytes frame = request(0x20, 0x31, data);
    ASSERT_EQ(frame.size(), 210u);
    ASSERT_EQ(frame[1], 0xEC);
    uint8_t seq = 0x20;
    auto reply = exchange(PtyScript().expect(frame).send(reply_frame(0x20, 0x31, "OK")), seq, 0x31, data);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
  }
}

TEST(BccExchange, FrameErrorsAfterTheRead) {
  struct Case {
    const char* name;
    Bytes reply;
    std::string text;
  };
  // 0x01 followed by 4199 bytes that never end the frame.
  Bytes endless = {0x01};
  endless.resize(4200, 'x');
  // A reply numbered 0x1F does not match the 0x20 that was sent. All three failures are
  // SerialError and still advance the counter.
  const std::vector<Case> cases = {
      {"late answer", reply_frame(0x1F, 0xC1, "OK"), "MCF : SEQ inattendu (attendu 0x20, reçu 0x1F)"},
      {"lone ETX", {0x16, 0x03}, "Trame trop courte : 1 octets (min 14)"},
      {"too long", endless, "Réponse MCF trop longue ou sans terminaison"},
  };
  for (const auto& c : cases) {
    uint8_t seq = 0x20;
    auto reply = exchange(PtyScript().expect(kC1Request).send(c.reply), seq);
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error().kind(), ErrorKind::SerialError) << c.name;
    EXPECT_EQ(reply.error().text(), c.text) << c.name;
    EXPECT_EQ(seq, 0x21);
  }
}

TEST(BccExchange, LineErrorsAreSerialErrors) {
  {
    // The device side is gone before the frame is written.
    ScriptedPty pty;
    auto link = open_pty_link(pty, 15ms);
    // The device side closes before anything is written: the write fails, and the link's 15 ms
    // time-out is still restored.
    pty.start(PtyScript().close_master());
    ASSERT_TRUE(pty.finish());
    uint8_t seq = 0x20;
    auto reply = bcc_exchange(*link, seq, 0xC1, "", 200ms, 3, 100ms);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), ErrorKind::SerialError);
    EXPECT_TRUE(reply.error().text().starts_with("Erreur d'écriture : ")) << reply.error().text();
    EXPECT_EQ(link->timeout(), 15ms);
    EXPECT_EQ(seq, 0x21);
  }
  {
    // The device side hangs up while the reply is awaited: an error, not a time-out.
    uint8_t seq = 0x20;
    // The hang-up must give SerialError, not McfTimeout, although 2000 ms would still be left to
    // wait.
    auto reply = exchange(PtyScript().expect(kC1Request).close_master(), seq, 0xC1, "", 3, 2000ms);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), ErrorKind::SerialError);
    EXPECT_FALSE(reply.error().text().empty());
  }
}

TEST(BccExchange, ConsecutiveExchangesNumberOnFromEachOther) {
  ScriptedPty pty;
  auto link = open_pty_link(pty);
  // The second request is numbered 0x21, continuing from the first exchange on the same counter.
  pty.start(PtyScript()
                .expect(request(0x20, 0xC1))
                .send(reply_frame(0x20, 0xC1, "A"))
                .expect(request(0x21, 0x2B, "I0"))
                .send(reply_frame(0x21, 0x2B, "B")));
  uint8_t seq = 0x20;
  auto a = bcc_exchange(*link, seq, 0xC1, "", 300ms, 3, 500ms);
  auto b = bcc_exchange(*link, seq, 0x2B, "I0", 300ms, 3, 500ms);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_TRUE(pty.finish()) << pty.report();
  EXPECT_EQ(a->data + b->data, "AB");
  EXPECT_EQ(seq, 0x22);
}

TEST(SemaphoreTimeout, RecognisesTheTransientSerialTimeout) {
  struct Case {
    DriverError error;
    bool expected;
  };
  // The check matches the message text, ignoring ASCII case and including the accented wording, or
  // "os error 121". It does so only for serial and device_not_connected errors, and "os error 12"
  // does not match.
  const std::vector<Case> cases = {
      {DriverError::serial("The SEMAPHORE TIMEOUT period has expired"), true},
      {DriverError::serial("x (os error 121)"), true},
      {DriverError::device_not_connected("Le délai de temporisation du sémaphore a expiré"), true},
      {DriverError::device_not_connected("LE DéLAI DE TEMPORISATION DU SéMAPHORE"), true},
      {DriverError::serial("os error 12"), false},
      {DriverError::mcf_timeout(), false},
      {DriverError::internal("semaphore timeout"), false},
      {DriverError::mcf_app("semaphore timeout"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_semaphore_timeout(c.error), c.expected) << c.error.text();
}

}  // namespace
}  // namespace eovanti
