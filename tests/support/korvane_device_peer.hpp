#pragma once
// A Korvane device at frame level, for tests: it reads request frames from the master
// side of a pseudo-terminal (SOH LEN SEQ CMD DATA AMB BCC ETX), checks their block check,
// and answers each one with a reply frame (SOH LEN SEQ CMD DATA BRK status AMB BCC ETX)
// whose DATA comes from a responder. A script can delay a reply, put SYN bytes before
// it, answer NAK a number of times, or stay silent.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/pty_frame_peer.hpp"
#include "tests/support/scripted_pty.hpp"

namespace eovanti::testing {

inline constexpr uint8_t kKorvaneSoh = 0x01;
inline constexpr uint8_t kKorvaneEtx = 0x03;
inline constexpr uint8_t kKorvaneBrk = 0x04;
inline constexpr uint8_t kKorvaneAmb = 0x05;
inline constexpr uint8_t kKorvaneNak = 0x15;
inline constexpr uint8_t kKorvaneSyn = 0x16;

// The four BCC bytes of a 16-bit sum: one byte per nibble, most significant first,
// each 0x30 plus the nibble.
std::array<uint8_t, 4> korvane_bcc_bytes(uint16_t sum);

// A whole request frame as a host sends it (DATA already escaped).
std::vector<uint8_t> korvane_request_frame(uint8_t seq, uint8_t cmd, std::string_view data);

// A whole reply frame as a device sends it.
std::vector<uint8_t> korvane_reply_frame(uint8_t seq, uint8_t cmd, std::string_view data,
                                         const std::array<uint8_t, 6>& status = {'0', '0', '0', '0', '0', '0'});

using KorvaneRequest = PeerRequest;

// What the peer does with one accepted request frame.
struct KorvanePeerAnswer {
  std::string data;                         // reply DATA, sent as given
  std::chrono::milliseconds delay{0};       // wait before anything is sent
  unsigned syn_before = 0;                  // SYN bytes sent before the reply
  unsigned naks = 0;                        // answer NAK to this many sends of the frame first
  bool silent = false;                      // send no reply at all
  bool nak_in_place_of_reply = false;       // a lone NAK where the reply goes (lost to noise)
  std::optional<uint8_t> seq_override;      // reply with another SEQ
  std::optional<uint8_t> cmd_override;      // reply with another CMD
};

// Called once per new request (a resend after a NAK the peer scheduled with `naks` is
// not a new request; a resend after `nak_in_place_of_reply` is).
using KorvanePeerScript = std::function<KorvanePeerAnswer(const KorvaneRequest&)>;

// Serves request frames read from `fd` (the master side of a pty, borrowed: the caller
// keeps it open for the peer's whole life) on a thread of its own. A frame with a wrong
// BCC or layout is counted as bad and answered with NAK.
class KorvaneDevicePeer final : public PtyFramePeer {
 public:
  KorvaneDevicePeer(int fd, KorvanePeerScript script);
  ~KorvaneDevicePeer() override;

 private:
  void on_bytes(std::span<const uint8_t> bytes) override;
  void handle_frame(const std::vector<uint8_t>& frame);

  KorvanePeerScript script_;
  std::vector<uint8_t> buffer_;
  // Pending NAK answers for the current request (same SEQ and CMD).
  std::optional<std::pair<uint8_t, uint8_t>> nak_key_;
  unsigned naks_left_ = 0;
  std::optional<KorvanePeerAnswer> pending_;
};

// The pseudo-terminal of ScriptedPty (slave side in raw mode at once and kept open for
// the fixture's life), with a Korvane peer on the master side instead of a script.
class KorvanePtyDevice {
 public:
  explicit KorvanePtyDevice(KorvanePeerScript script)
      : peer_(std::make_unique<KorvaneDevicePeer>(pty_.master_fd(), std::move(script))) {}
  KorvanePtyDevice(const KorvanePtyDevice&) = delete;
  KorvanePtyDevice& operator=(const KorvanePtyDevice&) = delete;

  const std::string& path() const { return pty_.slave_path(); }
  KorvaneDevicePeer& peer() { return *peer_; }

 private:
  test_support::ScriptedPty pty_;
  std::unique_ptr<KorvaneDevicePeer> peer_;  // declared last: stopped before the pty closes
};

}  // namespace eovanti::testing
