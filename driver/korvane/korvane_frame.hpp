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

namespace eovanti::korvane {

inline constexpr uint8_t SOH = 0x01;
inline constexpr uint8_t ETX = 0x03;
inline constexpr uint8_t BRK = 0x04;
inline constexpr uint8_t AMB = 0x05;
inline constexpr uint8_t NAK = 0x15;
inline constexpr uint8_t SYN = 0x16;

inline constexpr uint8_t kFirstSeq = 0x20;
inline constexpr std::size_t kMaxDataBytes = 200;
inline constexpr std::size_t kMaxReplyFrame = 4096;
inline constexpr std::size_t kMinReplyFrame = 14;

// The sequence number after seq: seq + 1, with 0xFF followed by 0x20.
constexpr uint8_t next_seq(uint8_t seq) { return seq == 0xFF ? kFirstSeq : static_cast<uint8_t>(seq + 1); }

// The request frame SOH LEN SEQ CMD DATA AMB BCC(4) ETX. DATA must hold at most 200
// bytes (the caller checks).
std::vector<uint8_t> encode_request(uint8_t seq, uint8_t cmd, std::span<const uint8_t> data);

// Checks a complete reply frame (ending with the ETX that completed it) against the
// request's SEQ and CMD: length, SOH, BRK/AMB/BCC search, UTF-8 DATA, SEQ then CMD.
Result<KorvaneReply> parse_reply(std::span<const uint8_t> frame, uint8_t seq, uint8_t cmd);

}  // namespace eovanti::korvane
