#pragma once
// The Korvane frame format: request encoding with its four-byte block check (BCC) and
// the checks applied to a complete reply frame.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "driver/errors/driver_error.hpp"
#include "driver/korvane/korvane_reply.hpp"
#include "driver/transport/frame_check.hpp"

namespace eovanti::korvane {

// SOH, ETX, BRK, AMB, kFirstSeq, kMaxDataBytes and next_seq of the outline both families
// share.
using namespace frame;

inline constexpr uint8_t NAK = 0x15;
inline constexpr uint8_t SYN = 0x16;

inline constexpr std::size_t kMaxReplyFrame = 4096;
inline constexpr std::size_t kMinReplyFrame = 14;

// The request frame SOH LEN SEQ CMD DATA AMB BCC(4) ETX. DATA must hold at most 200
// bytes (the caller checks).
std::vector<uint8_t> encode_request(uint8_t seq, uint8_t cmd, std::span<const uint8_t> data);

// Checks a complete reply frame (ending with the ETX that completed it) against the
// request's SEQ and CMD: length, SOH, BRK/AMB/BCC search, UTF-8 DATA, SEQ then CMD.
Result<KorvaneReply> parse_reply(std::span<const uint8_t> frame, uint8_t seq, uint8_t cmd);

}  // namespace eovanti::korvane
