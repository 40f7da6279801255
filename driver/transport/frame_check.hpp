#pragma once
// The request frame outline both device families share, SOH LEN SEQ CMD DATA AMB
// CHECK(4) ETX, and its four-character check: a 16-bit value cut into four nibbles, most
// significant first, each sent as 0x30 plus the nibble ("0".."?").

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace eovanti {

// The sum of the bytes, each taken as unsigned, modulo 65536.
uint16_t additive_check(std::span<const uint8_t> bytes);

// The four check characters of a 16-bit value.
std::array<uint8_t, 4> check_characters(uint16_t value);

// A request frame: LEN is 0x24 plus the DATA's length (at most 200 bytes, the caller
// checks), the check is `check` of the bytes from LEN to AMB inclusive.
using FrameCheck = uint16_t (*)(std::span<const uint8_t>);
std::vector<uint8_t> encode_request_frame(uint8_t seq, uint8_t cmd, std::span<const uint8_t> data, FrameCheck check);

}  // namespace eovanti
