/*
 * Builds request frames and their four-character check. encode_request_frame lays out SOH, LEN,
 * SEQ, CMD, DATA and AMB, runs the caller's check function over the bytes from LEN to AMB, then
 * appends the check characters and ETX.
 */
#include "driver/transport/frame_check.hpp"

namespace eovanti {

uint16_t additive_check(std::span<const uint8_t> bytes) {
  uint16_t sum = 0;
  // The sum wraps modulo 65536 on each addition.
  for (const uint8_t b : bytes) sum = static_cast<uint16_t>(sum + b);
  return sum;
}

// For 0x1A2F the nibbles 1, A, 2, F give the bytes 0x31, 0x3A, 0x32, 0x3F.
std::array<uint8_t, 4> check_characters(uint16_t value) {
  return {static_cast<uint8_t>(0x30 + ((value >> 12) & 0xF)), static_cast<uint8_t>(0x30 + ((value >> 8) & 0xF)),
          static_cast<uint8_t>(0x30 + ((value >> 4) & 0xF)), static_cast<uint8_t>(0x30 + (value & 0xF))};
}

std::vector<uint8_t> encode_request_frame(uint8_t seq, uint8_t cmd, std::span<const uint8_t> data, FrameCheck check) {
  std::vector<uint8_t> out;
  out.reserve(data.size() + 10);
  out.push_back(frame::SOH);
  // With 3 DATA bytes, LEN is 0x27.
  out.push_back(static_cast<uint8_t>(data.size() + 0x24));
  out.push_back(seq);
  out.push_back(cmd);
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(frame::AMB);
  // subspan(1) skips SOH, and AMB is already pushed, so the check covers LEN through AMB.
  const auto characters = check_characters(check(std::span(out).subspan(1)));
  out.insert(out.end(), characters.begin(), characters.end());
  out.push_back(frame::ETX);
  return out;
}

}  // namespace eovanti
