/*
 * Tests Korvane frame encoding and reply parsing. It pins the exact bytes of requests, the
 * sequence number cycle, and every block check form a reply may carry. It also covers the
 * unescaping of data, recovery from a false break byte, and the exact error text for each refused
 * frame. Replies are built with reply_frame and reply_sum, so each case varies one part of an
 * otherwise valid frame.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "driver/korvane/korvane_frame.hpp"
#include "reply_frames.hpp"

namespace eovanti {
namespace {

using testing::Bytes;
using testing::BccForm;
using testing::reply_frame;
using testing::reply_sum;

Bytes data_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The four check characters are the nibbles of the sum from LEN to AMB, each added to 0x30. Here
// 0x24 + 0x20 + 0xC1 + 0x05 = 0x10A, which gives 0x30 0x31 0x30 0x3A. LEN is 0x20 plus the four
// bytes from LEN to AMB.
TEST(KorvaneFrame, EncodesTheStatusRequest) {
  EXPECT_EQ(korvane::encode_request(0x20, 0xC1, {}),
            (Bytes{0x01, 0x24, 0x20, 0xC1, 0x05, 0x30, 0x31, 0x30, 0x3A, 0x03}));
}

TEST(KorvaneFrame, EncodesDataAndTheLongestFrame) {
  const Bytes d = data_of("I0");
  // LEN 0x26, SEQ 0x21, CMD 0x2B, 'I' 0x49, '0' 0x30, AMB: sum 0x0F0.
  EXPECT_EQ(korvane::encode_request(0x21, 0x2B, d),
            (Bytes{0x01, 0x26, 0x21, 0x2B, 'I', '0', 0x05, 0x30, 0x30, 0x3F, 0x30, 0x03}));
  // With 200 data bytes, LEN is 0x24 + 200 = 0xEC, and the frame is 10 framing bytes plus the
  // data, 210 in all.
  const Bytes full(200, 'x');
  const Bytes frame = korvane::encode_request(0x20, 0x31, full);
  EXPECT_EQ(frame.size(), 210u);
  EXPECT_EQ(frame[1], 0xEC);
  EXPECT_EQ(frame.back(), 0x03);
}

TEST(KorvaneFrame, SequenceCyclesFrom0x20To0xFF) {
  // Numbers stay within 0x20 to 0xFF; after 0xFF the cycle restarts at 0x20, never at 0.
  EXPECT_EQ(korvane::next_seq(0x20), 0x21);
  EXPECT_EQ(korvane::next_seq(0xFE), 0xFF);
  EXPECT_EQ(korvane::next_seq(0xFF), 0x20);
}

struct AcceptCase {
  const char* name;
  std::string data;
  BccForm form;
};

TEST(KorvaneFrame, AcceptsEveryCheckForm) {
  const std::vector<AcceptCase> cases = {
      {"nibbles", "OK", BccForm::Nibbles},
      {"hex upper", "Z", BccForm::HexUpper},
      {"hex lower", "Z", BccForm::HexLower},
      {"plus and three digits", "Z", BccForm::PlusHex},
      {"sum + SEQ", "OK", BccForm::PlusSeq},
      {"sum + CMD", "OK", BccForm::PlusCmd},
      {"sum + SEQ + CMD", "OK", BccForm::PlusSeqCmd},
      {"sum + 0xE1", "OK", BccForm::PlusE1},
      {"empty DATA", "", BccForm::Nibbles},
  };
  // The status bytes are non-zero, so a parser that mixed them into DATA or left them out of the
  // sum would fail.
  const std::array<uint8_t, 6> status = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35};
  // Every form carries the same SEQ, CMD and status. The parser must return the data and the
  // status unchanged, whichever form the check uses.
  for (const auto& c : cases) {
    const Bytes frame = reply_frame(0x2A, 0xC1, data_of(c.data), c.form, status);
    auto reply = korvane::parse_reply(frame, 0x2A, 0xC1);
    ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error().text();
    EXPECT_EQ(reply->data, c.data) << c.name;
    EXPECT_EQ(reply->status, status) << c.name;
    EXPECT_EQ(reply->seq, 0x2A);
    EXPECT_EQ(reply->cmd, 0xC1);
  }
}

TEST(KorvaneFrame, HexChecksReallyUseLetters) {
  // The hexadecimal cases above only test the text path when the sum has a letter digit.
  const uint16_t sum = reply_sum(0x2A, 0xC1, data_of("Z"), {0x30, 0x31, 0x32, 0x33, 0x34, 0x35});
  // Guards the cases above: at least one hex digit of this sum is a letter, and the sum stays
  // below 0x1000.
  EXPECT_NE(fmt::format("{:04X}", sum).find_first_of("ABCDEF"), std::string::npos);
  EXPECT_LT(sum, 0x1000);
}

TEST(KorvaneFrame, UnescapesData) {
  // "^x2c;" becomes a comma and "^amp;" becomes "&". Unescaping is done once only, so "^amp;lt;"
  // yields "&lt;" and not "<".
  auto reply = korvane::parse_reply(reply_frame(0x20, 0x2B, data_of("a^x2c;b ^amp;lt;")), 0x20, 0x2B);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->data, "a,b &lt;");
}

TEST(KorvaneFrame, SkipsAFalseBreakBeforeTheRealOne) {
  // 0x04 at DATA[0] with 0x05 seven bytes later and a nibble check that does not match.
  Bytes data = {0x04, 'a', 'b', 'c', 'd', 'e', 'f', 0x05, '0', '0', '0', '0', 'g'};
  auto reply = korvane::parse_reply(reply_frame(0x20, 0xC1, data), 0x20, 0xC1);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->data, std::string(data.begin(), data.end()));
  // The same with a check that is no number at all.
  data = {0x04, 'a', 'b', 'c', 'd', 'e', 'f', 0x05, 'z', 'z', 'z', 'z'};
  reply = korvane::parse_reply(reply_frame(0x20, 0xC1, data), 0x20, 0xC1);
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->data.size(), data.size());
}

struct RejectCase {
  const char* name;
  Bytes frame;
  uint8_t seq;
  uint8_t cmd;
  std::string text;
};

TEST(KorvaneFrame, RejectsBadFrames) {
  Bytes bad_soh = reply_frame(0x20, 0xC1, data_of("OK"));
  bad_soh[0] = 0x02;
  Bytes bad_bcc = reply_frame(0x20, 0xC1, data_of("OK"));
  const uint16_t sum = reply_sum(0x20, 0xC1, data_of("OK"), {0x30, 0x30, 0x30, 0x30, 0x30, 0x30});
  // at points at the first of the four check characters, five bytes before the end. The overwrite
  // makes the check read 0x0001.
  const std::size_t at = bad_bcc.size() - 5;
  bad_bcc[at] = 0x30;
  bad_bcc[at + 1] = 0x30;
  bad_bcc[at + 2] = 0x30;
  bad_bcc[at + 3] = 0x31;
  Bytes no_number = reply_frame(0x20, 0xC1, data_of("OK"));
  no_number[at] = 'z';
  // Fifteen bytes pass the length minimum but still hold no usable break, AMB and check.
  Bytes fifteen = {0x01, 0x30, 0x20, 0xC1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0x03};

  // As the "SEQ before CMD" case shows, SEQ is compared before CMD when both are wrong. DATA must
  // be valid UTF-8, and the error gives the offset of the first bad sequence.
  const std::vector<RejectCase> cases = {
      {"lone ETX", {0x03}, 0x20, 0xC1, "Trame trop courte : 1 octets (min 14)"},
      {"13 bytes", Bytes{0x01, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x03}, 0x20, 0xC1, "Trame trop courte : 13 octets (min 14)"},
      {"bad SOH", bad_soh, 0x20, 0xC1, "SOH attendu, reçu : 0x02"},
      {"15 bytes", fifteen, 0x20, 0xC1, "BRK/AMB/BCC introuvables dans la trame"},
      {"check not a number", no_number, 0x20, 0xC1, "BRK/AMB/BCC introuvables dans la trame"},
      {"wrong check", bad_bcc, 0x20, 0xC1, fmt::format("BCC invalide : attendu 0x{:04X}, reçu 0x0001", sum)},
      {"previous SEQ", reply_frame(0x20, 0xC1, data_of("OK")), 0x21, 0xC1,
       "MCF : SEQ inattendu (attendu 0x21, reçu 0x20)"},
      {"other CMD", reply_frame(0x20, 0xC2, data_of("OK")), 0x20, 0xC1,
       "MCF : CMD inattendu (attendu 0xC1, reçu 0xC2)"},
      {"SEQ before CMD", reply_frame(0x20, 0xC2, data_of("OK")), 0x21, 0xC1,
       "MCF : SEQ inattendu (attendu 0x21, reçu 0x20)"},
      {"invalid byte", reply_frame(0x20, 0xC1, Bytes{'a', 0xFF}), 0x20, 0xC1,
       "Données DATA non-UTF8 : invalid utf-8 sequence of 1 bytes from index 1"},
      {"truncated sequence", reply_frame(0x20, 0xC1, Bytes{'a', 0xC3}), 0x20, 0xC1,
       "Données DATA non-UTF8 : incomplete utf-8 byte sequence from index 1"},
      {"bad continuation", reply_frame(0x20, 0xC1, Bytes{0xE2, 0x82, 'x'}), 0x20, 0xC1,
       "Données DATA non-UTF8 : invalid utf-8 sequence of 2 bytes from index 0"},
  };
  // Every refusal is a SerialError with exactly the listed text.
  for (const auto& c : cases) {
    auto reply = korvane::parse_reply(c.frame, c.seq, c.cmd);
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error().kind(), ErrorKind::SerialError) << c.name;
    EXPECT_EQ(reply.error().text(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace eovanti
