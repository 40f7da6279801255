/*
 * Tests bcc_exchange over a scripted pseudo-terminal. Each test gives PtyPeer a script of expected
 * frames, replies, pauses or hang-ups and runs one exchange on a link to the pty. It then checks
 * the reply or the error kind and text, the sequence counter left in seq, the frames the device
 * received and the warnings held by LogCapture. The counter is passed by reference and, in every
 * case checked here, advances once per exchange, failures included, while NAK resends reuse the
 * same value. A last test covers is_semaphore_timeout on hand-built DriverError values.
 */
#include <gtest/gtest.h>

#include "driver/logging/log.hpp"
#include "driver/serial/bcc_exchange.hpp"
#include "driver/serial/korvane_frame.hpp"
#include "pty_fixture.hpp"
#include "reply_frames.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::PtyPeer;
using testing::expect_frame;
using testing::send;
using testing::pause_for;
using testing::reply_frame;

// Exact bytes expected on the wire for command 0xC1 with empty data and SEQ 0x20; later tests read
// index 2 as the sequence byte and index 1 as the LEN byte.
const Bytes kC1Request = {0x01, 0x24, 0x20, 0xC1, 0x05, 0x30, 0x31, 0x30, 0x3A, 0x03};

// Opens a fresh link with the fixture's default 20 ms timeout and runs one exchange with the given
// response timeout and resend count and a 500 ms write timeout; the link is destroyed on return,
// closing its duplicated descriptor.
Result<KorvaneReply> exchange(PtyPeer& peer, uint8_t& seq, uint8_t cmd = 0xC1, std::string_view data = "",
                              unsigned resends = 3, std::chrono::milliseconds response = 300ms) {
  auto link = peer.link();
  return bcc_exchange(*link, seq, cmd, data, response, resends, 500ms);
}

TEST(BccExchange, SendsTheGoldenFrameAndReadsTheReply) {
  PtyPeer peer({expect_frame(), send(reply_frame(0x20, 0xC1, "XX01,^x2c;"))});
  uint8_t seq = 0x20;
  LogCapture cap;
  auto reply = exchange(peer, seq);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  // The escaped sequence ^x2c; in the reply payload comes back as a comma in reply->data.
  EXPECT_EQ(reply->data, "XX01,,");
  EXPECT_EQ(seq, 0x21);
  EXPECT_EQ(peer.frames(), std::vector<Bytes>{kC1Request});
  // A clean exchange logs nothing.
  EXPECT_TRUE(cap.lines().empty());
}

TEST(BccExchange, WritesUnderTheWriteTimeoutAndRestoresTheReadTimeout) {
  PtyPeer peer({expect_frame(), send(reply_frame(0x20, 0xC1, "OK"))});
  uint8_t seq = 0x20;
  auto link = peer.link(15ms);
  auto reply = bcc_exchange(*link, seq, 0xC1, "", 300ms, 3, 777ms);
  ASSERT_TRUE(reply.has_value());
  // write_all appends the link timeout each time it runs, so this single 777 ms entry shows
  // exactly one write made under the write timeout; the next check shows the link's own 15 ms put
  // back afterwards.
  EXPECT_EQ(link->timeouts_seen, std::vector<std::chrono::milliseconds>{777ms});
  EXPECT_EQ(link->timeout(), 15ms);
}

TEST(BccExchange, SkipsSynBytesBeforeTheReply) {
  // SYN bytes arriving in two bursts 30 ms apart, before any frame starts, are skipped rather than
  // ending the read.
  PtyPeer peer({expect_frame(), send({0x16, 0x16}), pause_for(30ms), send({0x16}),
                send(reply_frame(0x20, 0xC1, "OK"))});
  uint8_t seq = 0x20;
  auto reply = exchange(peer, seq);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->data, "OK");
}

TEST(BccExchange, NakAndSynInsideAFrameAreData) {
  // Once a frame has started, 0x15 and 0x16 are kept as payload and not taken as NAK or SYN.
  PtyPeer peer({expect_frame(), send(reply_frame(0x20, 0xC1, testing::Bytes{'a', 0x15, 0x16, 'b'}))});
  uint8_t seq = 0x20;
  auto reply = exchange(peer, seq);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->data, "a\x15\x16" "b");
}

TEST(BccExchange, ResendsTheSameFrameAfterANak) {
  // One NAK causes one resend of identical bytes with the same SEQ 0x20; the counter still ends at
  // 0x21, advanced once for the whole exchange.
  PtyPeer peer({expect_frame(), send({0x15}), expect_frame(), send(reply_frame(0x20, 0xC1, "OK"))});
  uint8_t seq = 0x20;
  LogCapture cap;
  auto reply = exchange(peer, seq);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(peer.frames(), (std::vector<Bytes>{kC1Request, kC1Request}));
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
  // With 3 resends the device sees 4 NAKed frames: the first three NAKs each log a warning and the
  // fourth ends the exchange with McfNak. With 0 resends the first NAK ends it at once, without a
  // warning.
  for (const Case c : {Case{3, 4, 3}, Case{0, 1, 0}}) {
    std::vector<testing::PeerStep> script;
    // One expect-then-NAK pair per frame the device should receive.
    for (std::size_t i = 0; i < c.frames; ++i) {
      script.push_back(expect_frame());
      script.push_back(send({0x15}));
    }
    PtyPeer peer(std::move(script));
    uint8_t seq = 0x20;
    LogCapture cap;
    auto reply = exchange(peer, seq, 0xC1, "", c.resends);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), ErrorKind::McfNak);
    EXPECT_EQ(peer.frames().size(), c.frames);
    EXPECT_EQ(cap.count("NAK reçu"), c.warnings);
    if (c.warnings == 3) {
      EXPECT_TRUE(cap.contains("(tentative 3/3), relance avec SEQ=0x20"));
    }
  }
}

// With no byte at all after the request, the 120 ms response timeout ends as McfTimeout and
// nothing is logged.
TEST(BccExchange, SilenceIsATimeoutWithoutWarning) {
  PtyPeer peer({expect_frame()});
  uint8_t seq = 0x20;
  LogCapture cap;
  auto reply = exchange(peer, seq, 0xC1, "", 3, 120ms);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), ErrorKind::McfTimeout);
  EXPECT_TRUE(cap.lines().empty());
}

TEST(BccExchange, SynOnlyIsATimeoutWithAWarning) {
  // Only SYN bytes arrive: still McfTimeout, but a warning reports the byte count, the SYN count
  // and an empty partial frame.
  PtyPeer peer({expect_frame(), send({0x16, 0x16, 0x16})});
  uint8_t seq = 0x20;
  LogCapture cap;
  auto reply = exchange(peer, seq, 0xC1, "", 3, 120ms);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), ErrorKind::McfTimeout);
  EXPECT_EQ(cap.lines(), std::vector<std::string>{
                             "WARN e_ovanti_driver::driver::serial: [MCF] Pas de réponse complète à 0xC1 en 120 ms : 3 "
                             "octet(s) reçu(s), 3 SYN, trame partielle de 0 octet(s)"});
}

TEST(BccExchange, PartialFrameCountsItsSynBytes) {
  // The leading SYN is skipped and the other five bytes form the partial frame; the trailing 0x16
  // inside it counts both as a frame byte and as a SYN, giving 6 received, 2 SYN, partial frame of
  // 5.
  PtyPeer peer({expect_frame(), send({0x16, 0x01, 0x30, 0x20, 0xC1, 0x16})});
  uint8_t seq = 0x20;
  LogCapture cap;
  auto reply = exchange(peer, seq, 0xC1, "", 3, 120ms);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), ErrorKind::McfTimeout);
  EXPECT_TRUE(cap.contains("en 120 ms : 6 octet(s) reçu(s), 2 SYN, trame partielle de 5 octet(s)"));
}

TEST(BccExchange, CounterWrapsAndLengthIsCheckedAfterNumbering) {
  {
    // SEQ 0xFF is sent as is, then the counter wraps to 0x20, not to 0x00.
    PtyPeer peer({expect_frame(), send(reply_frame(0xFF, 0xC1, "OK"))});
    uint8_t seq = 0xFF;
    auto reply = exchange(peer, seq);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->seq, 0xFF);
    EXPECT_EQ(seq, 0x20);
    EXPECT_EQ(peer.frames().at(0).at(2), 0xFF);
  }
  {
    // An empty script: 201 data bytes exceed the 200-byte limit, so the exchange fails with
    // Validation before writing anything, yet the counter has already moved from 0x30 to 0x31.
    PtyPeer peer({});
    uint8_t seq = 0x30;
    auto reply = exchange(peer, seq, 0x31, std::string(201, 'x'));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), ErrorKind::Validation);
    EXPECT_EQ(reply.error().text(), "commande 0x31 : commande trop longue après encodage (201 octets, maximum 200)");
    EXPECT_EQ(seq, 0x31);
    EXPECT_TRUE(peer.unread().empty());  // nothing was written
  }
  {
    PtyPeer peer({expect_frame(), send(reply_frame(0x20, 0x31, "OK"))});
    uint8_t seq = 0x20;
    auto reply = exchange(peer, seq, 0x31, std::string(200, 'x'));
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    const auto frames = peer.frames();
    // 200 data bytes, the maximum, give a 210-byte frame whose LEN byte is 0xEC, that is 200 +
    // 0x24.
    EXPECT_EQ(frames.at(0).size(), 210u);
    EXPECT_EQ(frames.at(0).at(1), 0xEC);
  }
}

TEST(BccExchange, FrameErrorsAfterTheRead) {
  struct Case {
    const char* name;
    Bytes reply;
    std::string text;
  };
  // 4200 bytes starting with 0x01 and never terminated.
  Bytes endless = {0x01};
  endless.resize(4200, 'x');
  // A reply numbered 0x1F while 0x20 is expected, a SYN followed by a lone 0x03 read as a 1-byte
  // frame, and an endless frame: each fails as SerialError after the read, with the counter
  // already advanced.
  const std::vector<Case> cases = {
      {"late answer", reply_frame(0x1F, 0xC1, "OK"), "MCF : SEQ inattendu (attendu 0x20, reçu 0x1F)"},
      {"lone ETX", {0x16, 0x03}, "Trame trop courte : 1 octets (min 14)"},
      {"too long", endless, "Réponse MCF trop longue ou sans terminaison"},
  };
  for (const auto& c : cases) {
    PtyPeer peer({expect_frame(), send(c.reply)});
    uint8_t seq = 0x20;
    auto reply = exchange(peer, seq);
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error().kind(), ErrorKind::SerialError) << c.name;
    EXPECT_EQ(reply.error().text(), c.text) << c.name;
    EXPECT_EQ(seq, 0x21);
  }
}

TEST(BccExchange, LineErrorsAreSerialErrors) {
  {
    // The device side is gone before the frame is written.
    PtyPeer peer({testing::close_master()});
    // frames() waits for the script to end, so the master is already closed when the exchange
    // writes.
    peer.frames();
    uint8_t seq = 0x20;
    auto link = peer.link(15ms);
    auto reply = bcc_exchange(*link, seq, 0xC1, "", 200ms, 3, 100ms);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), ErrorKind::SerialError);
    EXPECT_TRUE(reply.error().text().starts_with("Erreur d'écriture : ")) << reply.error().text();
    // Even after a failed write, the link's 15 ms timeout is restored and SEQ has advanced.
    EXPECT_EQ(link->timeout(), 15ms);
    EXPECT_EQ(seq, 0x21);
  }
  {
    // The device side hangs up while the reply is awaited.
    PtyPeer peer({expect_frame(), testing::close_master()});
    uint8_t seq = 0x20;
    // A 2000 ms response timeout: the hang-up has to end the wait as SerialError, not McfTimeout.
    auto reply = exchange(peer, seq, 0xC1, "", 3, 2000ms);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind(), ErrorKind::SerialError);
    EXPECT_FALSE(reply.error().text().empty());
  }
}

TEST(BccExchange, ConsecutiveExchangesNumberOnFromEachOther) {
  PtyPeer peer({expect_frame(), send(reply_frame(0x20, 0xC1, "A")), expect_frame(),
                send(reply_frame(0x21, 0xC2, "B"))});
  uint8_t seq = 0x20;
  auto link = peer.link();
  auto a = bcc_exchange(*link, seq, 0xC1, "", 300ms, 3, 500ms);
  auto b = bcc_exchange(*link, seq, 0xC2, "", 300ms, 3, 500ms);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->data + b->data, "AB");
  // The second exchange starts from the 0x21 left by the first, so two exchanges leave 0x22.
  EXPECT_EQ(seq, 0x22);
}

TEST(SemaphoreTimeout, RecognisesTheTransientSerialTimeout) {
  struct Case {
    DriverError error;
    bool expected;
  };
  // The semaphore phrase matches regardless of case, in English or French, as does os error 121,
  // on serial and device-not-connected errors; os error 12 does not match, and neither do
  // mcf_timeout, internal or mcf_app errors, even when internal and mcf_app carry the phrase.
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
