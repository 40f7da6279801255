/*
 * Builds Korvane request and reply frames and serves a pty as the device side. on_bytes cuts
 * complete frames out of a byte buffer by their LEN byte, and handle_frame checks each frame's
 * layout and BCC, records the request and asks the script for an answer. The BCC is the 16-bit sum
 * of LEN through AMB, written as four characters by korvane_bcc_bytes. An answer with naks is kept
 * in pending_ under its SEQ and CMD, so resends of that frame get NAKs and then the stored reply
 * without a second script call.
 */
#include "tests/support/korvane_device_peer.hpp"

#include <algorithm>

namespace eovanti::testing {

namespace {

// Sums bytes[from..to_inclusive] modulo 65536; both ends are included, so callers pass the index
// of AMB as the last one.
uint16_t sum16(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to_inclusive) {
  uint16_t sum = 0;
  for (std::size_t i = from; i <= to_inclusive; ++i) sum = static_cast<uint16_t>(sum + bytes[i]);
  return sum;
}

}  // namespace

// Example: sum 0x1A2F gives 0x31, 0x3A, 0x32, 0x3F; nibbles above 9 land on 0x3A to 0x3F, not on
// letters.
std::array<uint8_t, 4> korvane_bcc_bytes(uint16_t sum) {
  return {static_cast<uint8_t>(0x30 + ((sum >> 12) & 0xF)), static_cast<uint8_t>(0x30 + ((sum >> 8) & 0xF)),
          static_cast<uint8_t>(0x30 + ((sum >> 4) & 0xF)), static_cast<uint8_t>(0x30 + (sum & 0xF))};
}

std::vector<uint8_t> korvane_request_frame(uint8_t seq, uint8_t cmd, std::string_view data) {
  std::vector<uint8_t> f;
  f.push_back(kKorvaneSoh);
  // LEN is the DATA length plus 0x24, so on_bytes recovers the frame length as LEN - 0x24 + 10
  // (SOH, LEN, SEQ, CMD, AMB, four BCC bytes, ETX).
  f.push_back(static_cast<uint8_t>(data.size() + 0x24));
  f.push_back(seq);
  f.push_back(cmd);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(kKorvaneAmb);
  const auto bcc = korvane_bcc_bytes(sum16(f, 1, f.size() - 1));
  f.insert(f.end(), bcc.begin(), bcc.end());
  f.push_back(kKorvaneEtx);
  return f;
}

std::vector<uint8_t> korvane_reply_frame(uint8_t seq, uint8_t cmd, std::string_view data,
                                         const std::array<uint8_t, 6>& status) {
  std::vector<uint8_t> f;
  f.push_back(kKorvaneSoh);
  // 0x2B is 0x24 plus 7 for BRK and the six status bytes, which also count in the sum.
  f.push_back(static_cast<uint8_t>(data.size() + 0x2B));
  f.push_back(seq);
  f.push_back(cmd);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(kKorvaneBrk);
  f.insert(f.end(), status.begin(), status.end());
  f.push_back(kKorvaneAmb);
  const auto bcc = korvane_bcc_bytes(sum16(f, 1, f.size() - 1));
  f.insert(f.end(), bcc.begin(), bcc.end());
  f.push_back(kKorvaneEtx);
  return f;
}

KorvaneDevicePeer::KorvaneDevicePeer(int fd, KorvanePeerScript script) : PtyFramePeer(fd), script_(std::move(script)) {
  start();
}

KorvaneDevicePeer::~KorvaneDevicePeer() { stop(); }

void KorvaneDevicePeer::on_bytes(std::span<const uint8_t> bytes) {
  auto& buffer = buffer_;
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  // Take every complete frame out of the buffer.
  for (;;) {
    std::size_t start = 0;
    while (start < buffer.size() && buffer[start] != kKorvaneSoh) ++start;
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
    if (buffer.size() < 2) break;
    // A LEN below 0x24 cannot describe a frame, so only this SOH is dropped and the scan restarts
    // at the next one.
    if (buffer[1] < 0x24) {
      buffer.erase(buffer.begin());
      count_bad_frame();
      continue;
    }
    // Example: LEN 0x27 means three DATA bytes and a 13-byte frame; with fewer bytes buffered it
    // waits for the next read.
    const std::size_t length = static_cast<std::size_t>(buffer[1] - 0x24) + 10;
    if (buffer.size() < length) break;
    std::vector<uint8_t> frame(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    handle_frame(frame);
  }
}

void KorvaneDevicePeer::handle_frame(const std::vector<uint8_t>& frame) {
  const std::size_t n = frame.size() - 10;
  // With n DATA bytes, AMB sits at 4+n, the BCC at 5+n to 8+n, and ETX last.
  const auto expected = korvane_bcc_bytes(sum16(frame, 1, 4 + n));
  const bool layout_ok = frame.back() == kKorvaneEtx && frame[4 + n] == kKorvaneAmb &&
                         std::equal(expected.begin(), expected.end(), frame.begin() + static_cast<std::ptrdiff_t>(5 + n));
  if (!layout_ok) {
    count_bad_frame();
    // A bad frame is neither recorded nor passed to the script.
    send({kKorvaneNak});
    return;
  }
  KorvaneRequest request;
  request.seq = frame[2];
  request.cmd = frame[3];
  request.data.assign(frame.begin() + 4, frame.begin() + 4 + static_cast<std::ptrdiff_t>(n));
  request.raw = frame;
  record(request);
  const std::pair<uint8_t, uint8_t> key{request.seq, request.cmd};
  KorvanePeerAnswer answer;
  // A resend of the frame that drew scheduled NAKs gets another NAK while any are left, then the
  // stored answer; any other frame drops what was pending.
  if (pending_ && nak_key_ == key) {
    if (naks_left_ > 0) {
      --naks_left_;
      send({kKorvaneNak});
      return;
    }
    answer = std::move(*pending_);
    pending_.reset();
    nak_key_.reset();
  } else {
    pending_.reset();
    nak_key_.reset();
    answer = script_(request);
    if (answer.naks > 0) {
      // Example: naks 2 gives a NAK now, a NAK to the first resend, and the reply to the second
      // resend.
      naks_left_ = answer.naks - 1;
      nak_key_ = key;
      pending_ = answer;
      send({kKorvaneNak});
      return;
    }
  }
  // When pause reports false nothing more is sent; SYN bytes go out even for a silent answer.
  if (!pause(answer.delay)) return;
  if (answer.syn_before > 0) send(std::vector<uint8_t>(answer.syn_before, kKorvaneSyn));
  if (answer.silent) return;
  if (answer.nak_in_place_of_reply) {
    send({kKorvaneNak});
    return;
  }
  send(korvane_reply_frame(answer.seq_override.value_or(request.seq), answer.cmd_override.value_or(request.cmd),
                           answer.data));
}

}  // namespace eovanti::testing
