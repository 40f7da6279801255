/*
 * Checks the Datamega frame layer without any I/O: the CRC16 Modbus routine, request encoding
 * against fixed byte sequences, the sequence counter and request DATA validation. It also runs
 * datamega_parse_frame over a table of good and malformed replies. The test peer's own encoder and
 * its bit-by-bit CRC serve as independent references, so any change that makes the driver and the
 * peer disagree fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/datamega/datamega_frame.hpp"
#include "driver/transport/frame_check.hpp"
#include "tests/support/datamega_device_peer.hpp"

namespace eovanti {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::DatamegaCheckForm;
using testing::datamega_korvane_layout_frame;
using testing::datamega_reply_frame;

// Raw bytes of a text, used as CRC input.
Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(DatamegaFrame, CrcCheckValueAndCharacters) {
  // 0x4B37 is the published check value of CRC-16/MODBUS over the ASCII digits 1 to 9.
  EXPECT_EQ(datamega::crc16_modbus(ascii("123456789")), 0x4B37);
  EXPECT_EQ(testing::reference_crc16_modbus(ascii("123456789")), 0x4B37);
  // check_characters turns a 16-bit check into four frame bytes; this pins the exact bytes for
  // 0x8D9A.
  EXPECT_EQ(check_characters(0x8D9A), (std::array<uint8_t, 4>{0x38, 0x3D, 0x39, 0x3A}));
  // The table-driven and the bit-by-bit forms agree on every single byte and on a run.
  for (unsigned b = 0; b < 256; ++b) {
    const Bytes one{static_cast<uint8_t>(b)};
    ASSERT_EQ(datamega::crc16_modbus(one), testing::reference_crc16_modbus(one)) << b;
  }
  Bytes run;
  // A 300-byte run checks the running CRC state across many bytes, not just single-byte results.
  for (unsigned i = 0; i < 300; ++i) run.push_back(static_cast<uint8_t>(i * 7 + 3));
  EXPECT_EQ(datamega::crc16_modbus(run), testing::reference_crc16_modbus(run));
}

TEST(DatamegaFrame, GoldenRequestFrames) {
  // A request with empty DATA is ten bytes long; its LEN and check bytes are pinned exactly.
  EXPECT_EQ(datamega::encode_request(0x20, 0xC1, {}), (Bytes{0x01, 0x24, 0x20, 0xC1, 0x05, 0x38, 0x3D, 0x39, 0x3A, 0x03}));
  EXPECT_EQ(datamega::encode_request(0x20, 0x38, {}), (Bytes{0x01, 0x24, 0x20, 0x38, 0x05, 0x3D, 0x3D, 0x3D, 0x38, 0x03}));
  // The peer's own encoder agrees.
  EXPECT_EQ(testing::datamega_request_frame(0x20, 0xC1, ""), datamega::encode_request(0x20, 0xC1, {}));
  const Bytes data(200, 'x');
  // 200 bytes of DATA, the most the request check allows, give a 210-byte frame with LEN 0xEC.
  const auto full = datamega::encode_request(0x21, 0x31, data);
  EXPECT_EQ(full.size(), 210u);
  EXPECT_EQ(full[1], 0xEC);
  EXPECT_EQ(full, testing::datamega_request_frame(0x21, 0x31, std::string(200, 'x')));
}

TEST(DatamegaFrame, SequenceCounterWraps) {
  EXPECT_EQ(datamega::next_seq(0x20), 0x21);
  EXPECT_EQ(datamega::next_seq(0xFE), 0xFF);
  // After 0xFF the counter goes back to 0x20 rather than to 0x00.
  EXPECT_EQ(datamega::next_seq(0xFF), 0x20);
}

TEST(DatamegaFrame, RequestDataChecks) {
  // The limit is counted in UTF-8 bytes, not in characters.
  EXPECT_TRUE(datamega::check_request_data(std::string(200, 'a')));
  // 100 two-byte letters fill the limit exactly; one more byte is refused.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "é";
  EXPECT_TRUE(datamega::check_request_data(accents));
  const auto long_data = datamega::check_request_data(accents + "a");
  ASSERT_FALSE(long_data);
  EXPECT_EQ(long_data.error(), DriverError::validation("Datamega : DATA dépasse 200 octets UTF-8 (201 octets)"));
  // Tab is refused as well as the bytes the frame itself uses; each must be reported as a control
  // character.
  for (const char control : {'\x03', '\x05', '\x01', '\t'}) {
    const auto refused = datamega::check_request_data(std::string("ab") + control + "c");
    ASSERT_FALSE(refused) << int(control);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Validation);
    EXPECT_NE(refused.error().text().find("caractère de contrôle"), std::string::npos);
  }
}

// An empty error means the frame must parse and yield data; otherwise parsing must fail with
// exactly that text.
struct ParseCase {
  const char* name;
  Bytes frame;
  std::string error;  // empty: accepted
  std::string data;
};

// Copy of frame with one byte replaced; at() throws if the index is out of range.
Bytes with(Bytes frame, std::size_t index, uint8_t value) {
  frame.at(index) = value;
  return frame;
}

TEST(DatamegaFrame, ParseTable) {
  const auto ok = datamega_reply_frame(0x20, 0xC1, "1:A,B");
  // 220 bytes of DATA make a 230-byte frame whose LEN would need 0x100, which wraps to 0x00 in one
  // byte.
  Bytes long_frame = datamega_reply_frame(0x20, 0x31, std::string(220, 'z'));  // 230 bytes, LEN wraps to 0x00
  // 219 bytes of DATA give the 229-byte maximum.
  Bytes exactly_229 = datamega_reply_frame(0x20, 0x31, std::string(219, 'z'));
  // Each row exercises one rule. A frame needs a minimum size, SOH first, ETX last and the AMB
  // delimiter. LEN must match the size, and the check must match either the CRC16 or the additive
  // form. DATA must be valid UTF-8. A frame in the Korvane layout is accepted only if its payload
  // starts with a Datamega result; a lone digit is not enough for C1h.
  const std::vector<ParseCase> cases = {
      {"crc", ok, "", "1:A,B"},
      {"additive check", datamega_reply_frame(0x20, 0xC1, "1", DatamegaCheckForm::Additive), "", "1"},
      {"additive golden", Bytes{0x01, 0x25, 0x20, 0xC1, '1', 0x05, '0', '1', '3', '<', 0x03}, "", "1"},
      {"crc golden", Bytes{0x01, 0x25, 0x20, 0xC1, '1', 0x05, '6', '8', '>', '6', 0x03}, "", "1"},
      {"nine bytes", Bytes(ok.begin(), ok.begin() + 9), "Datamega : trame trop courte (9 octets)", ""},
      {"no SOH", with(ok, 0, 0x02), "Datamega : SOH absent en début de trame", ""},
      {"no ETX", with(ok, ok.size() - 1, 0x04), "Datamega : ETX absent en fin de trame", ""},
      {"no AMB", with(ok, ok.size() - 6, 0x06), "Datamega : délimiteur AMB absent", ""},
      {"bad LEN", with(ok, 1, 0x2A), "Datamega : LEN invalide (attendu 0x29, reçu 0x2A)", ""},
      {"229 bytes", exactly_229, "", std::string(219, 'z')},
      {"over 229 bytes", long_frame, "Datamega : LEN invalide (attendu 0x100, reçu 0x00)", ""},
      {"bad check", with(ok, ok.size() - 2, '0'),
       "Datamega : contrôle de trame invalide (CRC16 attendu [3C, 37, 3D, 32], BCC compatible attendu [30, 32, 32, "
       "39], reçu [3C, 37, 3D, 30])",
       ""},
      {"korvane layout with result", datamega_korvane_layout_frame(0x20, 0x31, "1,ABC"), "", "1,ABC"},
      {"korvane layout with colon", datamega_korvane_layout_frame(0x20, 0xC1, "0:refus"), "", "0:refus"},
      {"korvane layout additive", datamega_korvane_layout_frame(0x20, 0x35, "1", DatamegaCheckForm::Additive), "",
       "1"},
      {"korvane layout E:", datamega_korvane_layout_frame(0x20, 0x31, "E:12"),
       "Datamega : véritable réponse au format Korvane/BCC détectée (payload sans indicateur de résultat Datamega)",
       ""},
      {"korvane layout empty", datamega_korvane_layout_frame(0x20, 0x31, ""),
       "Datamega : véritable réponse au format Korvane/BCC détectée (payload sans indicateur de résultat Datamega)",
       ""},
      {"korvane layout lone digit for C1h", datamega_korvane_layout_frame(0x20, 0xC1, "1"),
       "Datamega : véritable réponse au format Korvane/BCC détectée (payload sans indicateur de résultat Datamega)",
       ""},
      {"bad utf-8", datamega_reply_frame(0x20, 0x31, "1,\xC3("),
       "Datamega : DATA UTF-8 invalide : invalid utf-8 sequence of 1 bytes from index 2", ""},
      {"truncated utf-8", datamega_reply_frame(0x20, 0x31, "1,\xE2\x82"),
       "Datamega : DATA UTF-8 invalide : incomplete utf-8 byte sequence from index 2", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = datamega_parse_frame(c.frame);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().text();
      EXPECT_EQ(parsed->data, c.data) << c.name;
      // On success, the parsed SEQ and CMD are bytes 2 and 3 of the frame.
      EXPECT_EQ(parsed->seq, c.frame[2]) << c.name;
      EXPECT_EQ(parsed->cmd, c.frame[3]) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().kind(), ErrorKind::SerialError) << c.name;
      EXPECT_EQ(parsed.error().text(), c.error) << c.name;
    }
  }
}

TEST(DatamegaFrame, RepliesKeepTheirEscapes) {
  // Escapes such as ^amp; and ^x2c; are kept exactly as they were sent; the invoice layer decodes
  // them.
  const auto parsed = datamega_parse_frame(datamega_reply_frame(0x22, 0x38, "1,R-1,?sign=A^amp;b=^x2c;"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->data, "1,R-1,?sign=A^amp;b=^x2c;");
}

}  // namespace
}  // namespace eovanti
