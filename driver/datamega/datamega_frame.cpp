/*
 * Builds Datamega request frames and checks reply frames, using a CRC-16/MODBUS computed through a
 * 256-entry table made at compile time. encode_request passes crc16_modbus to the shared frame
 * encoder. datamega_parse_frame checks a reply's framing bytes and LEN, then its check characters
 * (CRC first, then the shared additive check), then its layout, and finally that its DATA is valid
 * UTF-8. encode_request does not check DATA, so check_request_data has to run on it before the
 * frame is built.
 */
#include "driver/datamega/datamega_frame.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string>

#include "driver/common/unicode_text.hpp"
#include "driver/transport/frame_check.hpp"

namespace eovanti::datamega {

namespace {

// The standard table of the reflected polynomial 0xA001.
constexpr std::array<uint16_t, 256> make_crc_table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    // Eight reflected shift steps per byte value. For example, entry 1 works out to 0xC0C1 and
    // entry 0 stays 0.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrcTable = make_crc_table();

}  // namespace

uint16_t crc16_modbus(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  // Each byte costs one lookup: the low byte of the running CRC xor the input byte picks the
  // entry, which is xored into the CRC shifted right by 8. An empty span returns the initial
  // 0xFFFF.
  for (const uint8_t b : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ b) & 0xFF]);
  return crc;
}

std::vector<uint8_t> encode_request(uint8_t seq, uint8_t cmd, std::span<const uint8_t> data) {
  return encode_request_frame(seq, cmd, data, crc16_modbus);
}

Status check_request_data(std::string_view data) {
  if (data.size() > kMaxDataBytes)
    return fail(DriverError::validation(
        fmt::format("Datamega : DATA dépasse {} octets UTF-8 ({} octets)", kMaxDataBytes, data.size())));
  // The cast to uint8_t keeps UTF-8 lead and continuation bytes (0x80 and above) from counting as
  // controls where char is signed. Empty DATA passes both checks.
  const auto control = std::find_if(data.begin(), data.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20; });
  if (control != data.end())
    return fail(DriverError::validation(fmt::format("Datamega : DATA contient un caractère de contrôle (0x{:02X})",
                                                    static_cast<uint8_t>(*control))));
  return {};
}

}  // namespace eovanti::datamega

namespace eovanti {

Result<DatamegaReply> datamega_parse_frame(std::span<const uint8_t> p) {
  using namespace datamega;
  const std::size_t len = p.size();
  if (len < kMinFrame) return fail(DriverError::serial(fmt::format("Datamega : trame trop courte ({} octets)", len)));
  if (p[0] != SOH) return fail(DriverError::serial("Datamega : SOH absent en début de trame"));
  if (p[len - 1] != ETX) return fail(DriverError::serial("Datamega : ETX absent en fin de trame"));
  if (p[len - 6] != AMB) return fail(DriverError::serial("Datamega : délimiteur AMB absent"));
  // Wide arithmetic: a frame longer than kMaxFrame expects a LEN above 0xFF and can
  // never match a byte.
  const std::size_t expected_len = len + 26;
  // Example: the shortest accepted frame, 10 bytes, must carry LEN 36 (0x24).
  if (p[1] != expected_len)
    return fail(DriverError::serial(
        fmt::format("Datamega : LEN invalide (attendu 0x{:02X}, reçu 0x{:02X})", expected_len, p[1])));

  // The check covers LEN through AMB inclusive (indices 1 to len-6). The four check characters sit
  // between AMB and ETX.
  const auto covered = p.subspan(1, len - 6);
  const auto received = p.subspan(len - 5, 4);
  const auto crc = check_characters(crc16_modbus(covered));
  // The additive check is computed only when the CRC characters do not match. The error reports
  // both expected forms next to the received bytes.
  if (!std::equal(crc.begin(), crc.end(), received.begin())) {
    const auto sum = check_characters(additive_check(covered));
    if (!std::equal(sum.begin(), sum.end(), received.begin())) {
      return fail(DriverError::serial(fmt::format(
          "Datamega : contrôle de trame invalide (CRC16 attendu [{:02X}], BCC compatible attendu [{:02X}], reçu "
          "[{:02X}])",
          fmt::join(crc, ", "), fmt::join(sum, ", "), fmt::join(received, ", "))));
    }
  }

  std::span<const uint8_t> data;
  // Korvane layout: BRK at len-13 and six status bytes before AMB, so DATA runs from index 4 up to
  // BRK. The len >= 17 guard keeps that range from going negative. At exactly 17 bytes DATA is
  // empty and is refused.
  if (len >= 17 && p[len - 13] == BRK) {
    data = p.subspan(4, len - 13 - 4);
    const bool result_digit = !data.empty() && (data[0] == '0' || data[0] == '1' || data[0] == '2');
    // DATA must start with 0, 1 or 2 followed by ',' or ':'. A lone digit is also accepted, except
    // when CMD is 0xC1.
    const bool accepted = result_digit && ((data.size() > 1 && (data[1] == ',' || data[1] == ':')) ||
                                           (data.size() == 1 && p[3] != 0xC1));
    if (!accepted)
      return fail(DriverError::serial(
          "Datamega : véritable réponse au format Korvane/BCC détectée (payload sans indicateur de résultat "
          "Datamega)"));
  } else {
    data = p.subspan(4, len - 6 - 4);
  }

  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // The DATA is returned still escaped, but only after the whole byte string has proved to be
  // valid UTF-8.
  const std::string description = utf8_error_description(text);
  if (!description.empty()) return fail(DriverError::serial(fmt::format("Datamega : DATA UTF-8 invalide : {}", description)));
  return DatamegaReply{std::string(text), p[2], p[3]};
}

}  // namespace eovanti
