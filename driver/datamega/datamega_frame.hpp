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
#include "driver/transport/frame_check.hpp"

namespace eovanti::datamega {

// SOH, ETX, BRK, AMB, kFirstSeq, kMaxDataBytes and next_seq of the outline both families
// share.
using namespace frame;

inline constexpr std::size_t kMinFrame = 10;
// LEN is the frame's length plus 26 in one byte: no frame is longer than 229 bytes.
inline constexpr std::size_t kMaxFrame = 0xFF - 26;

// CRC-16/MODBUS (reflected 0x8005, initial 0xFFFF, no final xor). The check characters
// and the additive form: check_characters and additive_check of the shared outline.
uint16_t crc16_modbus(std::span<const uint8_t> bytes);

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
