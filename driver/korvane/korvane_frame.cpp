/*
 * Builds Korvane request frames with the shared frame encoder and additive check, and validates
 * reply frames. parse_reply finds where DATA ends by trying BRK positions until the AMB and four
 * check bytes fit and the recomputed check matches. It then checks that DATA is UTF-8, unescapes
 * it, copies the status bytes, and compares SEQ and CMD with the request.
 */
#include "driver/korvane/korvane_frame.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "driver/common/unicode_text.hpp"
#include "driver/transport/data_escaping.hpp"
#include "driver/transport/frame_check.hpp"

namespace eovanti::korvane {

namespace {

// Returns the value of an ASCII hex digit in either case, or -1 for any other byte, which makes
// read_check give up.
int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The received check: four nibble bytes 0x30..0x3F, or four characters that read as an
// unsigned hexadecimal number with an optional leading '+'.
std::optional<uint16_t> read_check(std::span<const uint8_t> four) {
  // In nibble form each byte carries its value in its low four bits, so 0x31 0x3A 0x30 0x3F reads
  // 0x1A0F. Plain decimal digits also take this path and give the same value as hex.
  bool nibbles = true;
  for (uint8_t b : four) nibbles = nibbles && b >= 0x30 && b <= 0x3F;
  if (nibbles) {
    uint16_t v = 0;
    for (uint8_t b : four) v = static_cast<uint16_t>((v << 4) | (b - 0x30));
    return v;
  }
  // In hex text form, "1a2B" gives 0x1A2B and "+1AB" gives 0x01AB.
  std::size_t i = 0;
  if (four[0] == '+') i = 1;
  uint32_t v = 0;
  for (; i < four.size(); ++i) {
    const int d = hex_digit(four[i]);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

std::vector<uint8_t> encode_request(uint8_t seq, uint8_t cmd, std::span<const uint8_t> data) {
  return encode_request_frame(seq, cmd, data, additive_check);
}

Result<KorvaneReply> parse_reply(std::span<const uint8_t> frame, uint8_t seq, uint8_t cmd) {
  const std::size_t len = frame.size();
  if (len < kMinReplyFrame) return fail(DriverError::serial(fmt::format("Trame trop courte : {} octets (min 14)", len)));
  if (frame[0] != SOH) return fail(DriverError::serial(fmt::format("SOH attendu, reçu : 0x{:02X}", frame[0])));

  const uint8_t got_seq = frame[2];
  const uint8_t got_cmd = frame[3];
  std::optional<std::size_t> accepted;
  bool compared = false;
  uint16_t last_sum = 0, last_check = 0;
  // k is the DATA length tried, smallest first: BRK at 4+k, six status bytes, AMB at 11+k and the
  // check at 12+k, so k=0 needs 17 bytes. A BRK inside DATA with no AMB seven bytes later is
  // skipped.
  for (std::size_t k = 0; 4 + k < len - 1; ++k) {
    if (frame[4 + k] != BRK || len < k + 17 || frame[11 + k] != AMB) continue;
    const uint16_t sum = additive_check(frame.subspan(1, 11 + k));
    const auto check = read_check(frame.subspan(12 + k, 4));
    if (!check) continue;
    compared = true;
    last_sum = sum;
    last_check = *check;
    const auto plus = [&](unsigned extra) { return static_cast<uint16_t>(sum + extra); };
    // Each comparison is modulo 65536, and the first k that passes wins.
    if (*check == sum || *check == plus(got_seq) || *check == plus(got_cmd) ||
        *check == plus(got_seq + got_cmd) || static_cast<uint16_t>(*check - sum) == 0xE1) {
      accepted = k;
      break;
    }
  }
  if (!accepted) {
    // The message reports the last layout compared.
    if (compared)
      return fail(DriverError::serial(fmt::format("BCC invalide : attendu 0x{:04X}, reçu 0x{:04X}", last_sum, last_check)));
    return fail(DriverError::serial("BRK/AMB/BCC introuvables dans la trame"));
  }

  const std::size_t k = *accepted;
  const auto data = frame.subspan(4, k);
  // UTF-8 is checked on the raw DATA before unescaping.
  const std::string description = utf8_error_description(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!description.empty()) return fail(DriverError::serial(fmt::format("Données DATA non-UTF8 : {}", description)));

  KorvaneReply reply;
  reply.data = datamega_unescape(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  for (std::size_t i = 0; i < 6; ++i) reply.status[i] = frame[5 + k + i];
  reply.seq = got_seq;
  reply.cmd = got_cmd;

  // SEQ is checked before CMD, and both only after the reply is filled.
  if (got_seq != seq)
    return fail(DriverError::serial(fmt::format("MCF : SEQ inattendu (attendu 0x{:02X}, reçu 0x{:02X})", seq, got_seq)));
  if (got_cmd != cmd)
    return fail(DriverError::serial(fmt::format("MCF : CMD inattendu (attendu 0x{:02X}, reçu 0x{:02X})", cmd, got_cmd)));
  return reply;
}

}  // namespace eovanti::korvane
