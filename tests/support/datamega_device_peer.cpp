/*
 * Plays the device end of a framed serial protocol over a pseudo-terminal for tests. Frames are
 * SOH LEN SEQ CMD DATA, an optional BRK with six status characters, AMB, four check characters and
 * ETX; the builders here produce request and reply frames with a CRC16 (Modbus) or a byte-sum
 * check. DatamegaDevicePeer collects bytes into frames, rejects malformed ones, records each
 * request, and replies with what its script returns. simulated_datamega_device is such a script: a
 * small state machine that opens a document, accepts content, replays credit articles and closes
 * it into a numbered receipt.
 */
#include "tests/support/datamega_device_peer.hpp"

#include <algorithm>

#include "tests/support/korvane_device_peer.hpp"

namespace eovanti::testing {

namespace {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kBrk = 0x04;
constexpr uint8_t kAmb = 0x05;

uint16_t sum16(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (const uint8_t b : bytes) sum += b;
  // Adds the bytes and keeps the low 16 bits.
  return static_cast<uint16_t>(sum & 0xFFFF);
}

// Closes a frame begun with SOH LEN SEQ CMD DATA [BRK status] AMB: LEN, check, ETX.
std::vector<uint8_t> close_frame(std::vector<uint8_t> f, DatamegaCheckForm form) {
  // LEN is the total length (check and ETX included) plus 26.
  f[1] = static_cast<uint8_t>(f.size() + 5 + 26);
  // The check covers everything after SOH through AMB, including LEN, which is set just above for
  // that reason.
  const std::span<const uint8_t> covered(f.data() + 1, f.size() - 1);
  const uint16_t check = form == DatamegaCheckForm::Crc ? reference_crc16_modbus(covered) : sum16(covered);
  const auto chars = korvane_bcc_bytes(check);
  f.insert(f.end(), chars.begin(), chars.end());
  f.push_back(kEtx);
  return f;
}

std::vector<uint8_t> frame_head(uint8_t seq, uint8_t cmd, std::string_view data) {
  std::vector<uint8_t> f;
  // 17 is room for the head (4), BRK with six status characters (7), AMB (1), four check
  // characters and ETX (5).
  f.reserve(data.size() + 17);
  f.push_back(kSoh);
  f.push_back(0);  // LEN, set when the frame is closed
  f.push_back(seq);
  f.push_back(cmd);
  for (const char c : data) f.push_back(static_cast<uint8_t>(c));
  return f;
}

}  // namespace

uint16_t reference_crc16_modbus(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) {
      const bool low = crc & 1u;
      crc = static_cast<uint16_t>(crc >> 1);
      if (low) crc ^= 0xA001;
    }
  }
  return crc;
}

std::vector<uint8_t> datamega_request_frame(uint8_t seq, uint8_t cmd, std::string_view data) {
  // Requests and replies share one layout.
  return datamega_reply_frame(seq, cmd, data, DatamegaCheckForm::Crc);
}

std::vector<uint8_t> datamega_reply_frame(uint8_t seq, uint8_t cmd, std::string_view data, DatamegaCheckForm form) {
  auto f = frame_head(seq, cmd, data);
  f.push_back(kAmb);
  return close_frame(std::move(f), form);
}

std::vector<uint8_t> datamega_korvane_layout_frame(uint8_t seq, uint8_t cmd, std::string_view data,
                                                   DatamegaCheckForm form) {
  auto f = frame_head(seq, cmd, data);
  f.push_back(kBrk);
  // Six '0' characters are the status block.
  for (int i = 0; i < 6; ++i) f.push_back('0');
  f.push_back(kAmb);
  return close_frame(std::move(f), form);
}

DatamegaDevicePeer::DatamegaDevicePeer(int fd, DatamegaPeerScript script) : PtyFramePeer(fd), script_(std::move(script)) {
  start();
}

DatamegaDevicePeer::~DatamegaDevicePeer() { stop(); }

void DatamegaDevicePeer::on_bytes(std::span<const uint8_t> bytes) {
  // The check characters lie between 0x30 and 0x3F and DATA holds no control byte, so
  // the first ETX after SOH ends a request.
  for (const uint8_t b : bytes) {
    if (!begun_) {
      if (b != kSoh) continue;
      begun_ = true;
    }
    // Bytes persist in frame_ across calls, so a frame split over several reads still assembles;
    // bytes before an SOH are dropped.
    frame_.push_back(b);
    if (b == kEtx) {
      handle_frame(frame_);
      frame_.clear();
      begun_ = false;
    }
  }
}

void DatamegaDevicePeer::handle_frame(const std::vector<uint8_t>& frame) {
  const std::size_t len = frame.size();
  // The smallest frame with empty DATA is 10 bytes long: SOH, LEN, SEQ, CMD, AMB, four check
  // characters and ETX. LEN must equal the length plus 26, and AMB must sit right before the check
  // characters.
  bool ok = len >= 10 && frame[1] == len + 26 && frame[len - 6] == kAmb;
  if (ok) {
    // Only a CRC check is accepted on requests; it covers bytes 1 through AMB.
    const auto expected = korvane_bcc_bytes(reference_crc16_modbus(std::span(frame).subspan(1, len - 6)));
    ok = std::equal(expected.begin(), expected.end(), frame.begin() + static_cast<std::ptrdiff_t>(len - 5));
  }
  if (!ok) {
    // A bad frame is counted and gets no reply.
    count_bad_frame();
    return;
  }
  DatamegaRequest request;
  request.seq = frame[2];
  request.cmd = frame[3];
  request.data.assign(frame.begin() + 4, frame.begin() + static_cast<std::ptrdiff_t>(len - 6));
  request.raw = frame;
  // Recorded before the script runs, so a request shows up even when no answer is sent.
  record(request);
  const DatamegaPeerAnswer answer = script_(request);
  // When pause returns false, or the answer is silent, nothing is sent.
  if (!pause(answer.delay) || answer.silent) return;
  if (answer.raw) {
    send(*answer.raw);
    return;
  }
  send(datamega_reply_frame(answer.seq_override.value_or(request.seq), answer.cmd_override.value_or(request.cmd),
                            answer.data));
}

DatamegaPeerScript simulated_datamega_device(unsigned credit_articles,
                                             std::function<void(const DatamegaRequest&, DatamegaPeerAnswer&)> tweak) {
  struct State {
    std::mutex mutex;
    bool open = false;
    unsigned receipts = 0;
    unsigned replayed = 0;
  };
  auto state = std::make_shared<State>();
  return [state, credit_articles, tweak = std::move(tweak)](const DatamegaRequest& r) {
    std::lock_guard lock(state->mutex);
    DatamegaPeerAnswer a;
    // Content commands succeed only while a document is open; otherwise they get the refusal text.
    const auto content = [&](std::string ok) { a.data = state->open ? std::move(ok) : "0,aucun document ouvert"; };
    switch (r.cmd) {
      case 0xC1:
        a.data = "1:" + std::string(kPeerIfu) + "," + std::string(kPeerNim) + ",18,10,0," + std::string(kPeerQrPrefix);
        break;
      case 0xC0:
        // A second open is refused; a new open restarts the article replay.
        if (state->open) {
          a.data = "0,document déjà ouvert";
        } else {
          state->open = true;
          state->replayed = 0;
          a.data = "1";
        }
        break;
      case 0xC3:
      case 0x31:
      case 0x33:
      case 0x35:
      case 0x43:
        content("1");
        break;
      case 0xC4:
        content("1,1,Client,,,,,,0");
        break;
      case 0x41:
        if (!state->open) {
          a.data = "0,aucun document ouvert";
        } else if (state->replayed < credit_articles) {
          ++state->replayed;
          a.data = "1,Article " + std::to_string(state->replayed) + ",,product,10.00,1,0.00,fixed,T";
        } else {
          a.data = "2,fin";
        }
        break;
      case 0x38:
        if (state->open) {
          state->open = false;
          // Receipts are numbered from 1 for the life of the script, and each close yields the
          // next number.
          const auto n = std::to_string(++state->receipts);
          a.data = "1,R-" + n + ",?sign=SIG" + n + "^amp;hmac=H" + n;
        } else {
          a.data = "0,aucun document ouvert";
        }
        break;
      case 0xC9:
        // Closes any open document without a check.
        state->open = false;
        a.data = "1";
        break;
      default:
        a.data = "0,commande inconnue";
    }
    // Runs last, under the lock, so it can change any answer before it is returned.
    if (tweak) tweak(r, a);
    return a;
  };
}

}  // namespace eovanti::testing
