/*
 * Builds Korvane reply frames as bytes for the tests. reply_body lays out the length, sequence,
 * command, DATA and status block. reply_sum adds the body bytes into a 16-bit value. reply_frame
 * puts a start byte, the body, that sum written in one BccForm, and an end byte.
 */
#pragma once
// Builders of Korvane reply frames for the tests, in every check form a device may use.

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace eovanti::testing {

using Bytes = std::vector<uint8_t>;

enum class BccForm { Nibbles, HexUpper, HexLower, PlusHex, PlusSeq, PlusCmd, PlusSeqCmd, PlusE1 };

inline constexpr std::array<uint8_t, 6> kZeroStatus = {0x30, 0x30, 0x30, 0x30, 0x30, 0x30};

inline Bytes reply_body(uint8_t seq, uint8_t cmd, const Bytes& data, const std::array<uint8_t, 6>& status) {
  // The first byte is the DATA length plus 0x2B, cast to a byte: three DATA bytes give 0x2E.
  Bytes b = {static_cast<uint8_t>(data.size() + 0x2B), seq, cmd};
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(0x04);
  b.insert(b.end(), status.begin(), status.end());
  b.push_back(0x05);
  return b;
}

inline uint16_t reply_sum(uint8_t seq, uint8_t cmd, const Bytes& data, const std::array<uint8_t, 6>& status) {
  uint16_t sum = 0;
  for (uint8_t x : reply_body(seq, cmd, data, status)) sum = static_cast<uint16_t>(sum + x);
  return sum;
}

inline Bytes reply_frame(uint8_t seq, uint8_t cmd, const Bytes& data, BccForm form = BccForm::Nibbles,
                         const std::array<uint8_t, 6>& status = kZeroStatus) {
  Bytes f = {0x01};
  const Bytes body = reply_body(seq, cmd, data, status);
  f.insert(f.end(), body.begin(), body.end());
  uint16_t v = reply_sum(seq, cmd, data, status);
  std::string text;
  switch (form) {
    // The Plus forms other than PlusHex change the value first and then fall through to the nibble
    // text below; each addition wraps at 16 bits.
    case BccForm::PlusSeq: v = static_cast<uint16_t>(v + seq); break;
    case BccForm::PlusCmd: v = static_cast<uint16_t>(v + cmd); break;
    case BccForm::PlusSeqCmd: v = static_cast<uint16_t>(v + seq + cmd); break;
    case BccForm::PlusE1: v = static_cast<uint16_t>(v + 0xE1); break;
    default: break;
  }
  switch (form) {
    case BccForm::HexUpper: text = fmt::format("{:04X}", v); break;
    case BccForm::HexLower: text = fmt::format("{:04x}", v); break;
    // Width 3 is only a minimum: 0x1A2 gives "+1A2", but 0x1A2F gives five characters, "+1A2F".
    case BccForm::PlusHex: text = fmt::format("+{:03X}", v); break;
    default:
      // Each nibble, most significant first, is added to 0x30, so 0x1A2F becomes 0x31 0x3A 0x32
      // 0x3F rather than hex digit text.
      for (int shift = 12; shift >= 0; shift -= 4) text.push_back(static_cast<char>(0x30 + ((v >> shift) & 0xF)));
  }
  f.insert(f.end(), text.begin(), text.end());
  f.push_back(0x03);
  return f;
}

// Uses the nibble form and the all-0x30 status.
inline Bytes reply_frame(uint8_t seq, uint8_t cmd, std::string_view data) {
  return reply_frame(seq, cmd, Bytes(data.begin(), data.end()));
}

}  // namespace eovanti::testing
