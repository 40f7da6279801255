#pragma once
// The request frame outline both device families share, SOH LEN SEQ CMD DATA AMB
// CHECK(4) ETX, and its four-character check: a 16-bit value cut into four nibbles, most
// significant first, each sent as 0x30 plus the nibble ("0".."?").

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace eovanti::frame {

// The control bytes of the outline; BRK separates a reply's DATA from its six status
// bytes in the Korvane layout.
inline constexpr uint8_t SOH = 0x01;
inline constexpr uint8_t ETX = 0x03;
inline constexpr uint8_t BRK = 0x04;
inline constexpr uint8_t AMB = 0x05;

// Sequence numbers run from 0x20 to 0xFF; a request carries at most 200 bytes of DATA.
inline constexpr uint8_t kFirstSeq = 0x20;
inline constexpr std::size_t kMaxDataBytes = 200;

// The sequence number after seq: seq + 1, with 0xFF followed by 0x20.
constexpr uint8_t next_seq(uint8_t seq) { return seq == 0xFF ? kFirstSeq : static_cast<uint8_t>(seq + 1); }

}  // namespace eovanti::frame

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
