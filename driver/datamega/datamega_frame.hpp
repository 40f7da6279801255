#pragma once
// The Datamega frame: SOH LEN SEQ CMD DATA AMB CHECK(4) ETX, with a CRC-16/MODBUS check
// written as four characters "0".."?". Replies are also accepted with the additive
// check of the Korvane family, and in the Korvane layout (six status bytes before AMB)
// when their DATA starts with a Datamega result indicator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "driver/datamega/datamega_reply.hpp"
#include "driver/errors/driver_error.hpp"

namespace eovanti::datamega {

inline constexpr uint8_t SOH = 0x01;
inline constexpr uint8_t ETX = 0x03;
inline constexpr uint8_t BRK = 0x04;
inline constexpr uint8_t AMB = 0x05;

inline constexpr uint8_t kFirstSeq = 0x20;
inline constexpr std::size_t kMaxDataBytes = 200;
inline constexpr std::size_t kMinFrame = 10;

// The sequence number after seq: seq + 1, with 0xFF followed by 0x20.
constexpr uint8_t next_seq(uint8_t seq) { return seq == 0xFF ? kFirstSeq : static_cast<uint8_t>(seq + 1); }

// CRC-16/MODBUS (reflected 0x8005, initial 0xFFFF, no final xor).
uint16_t crc16_modbus(std::span<const uint8_t> bytes);
// The check characters and the additive form: check_characters and additive_check of
// driver/transport/frame_check.hpp.

// The request frame of a command. DATA must hold at most 200 bytes (the caller checks).
std::vector<uint8_t> encode_request(uint8_t seq, uint8_t cmd, std::span<const uint8_t> data);

// The DATA checks made before a frame is built: at most 200 bytes (Validation
// "Datamega : DATA dépasse 200 octets UTF-8 ({n} octets)"), and no byte below 0x20
// (Validation): a raw control byte such as ETX or AMB inside DATA would change the
// frame the device reads.
Status check_request_data(std::string_view data);

}  // namespace eovanti::datamega

namespace eovanti {

// Validates a received frame (SOH to ETX inclusive) and extracts its DATA, still
// escaped: length, SOH, ETX, AMB, LEN, CRC or additive check, Korvane layout, UTF-8.
Result<DatamegaReply> datamega_parse_frame(std::span<const uint8_t> frame);

}  // namespace eovanti
