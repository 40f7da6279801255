#pragma once
// A Datamega device at frame level, for tests: it reads request frames from the master
// side of a pseudo-terminal (SOH LEN SEQ CMD DATA AMB CRC(4) ETX), checks their CRC-16
// with a computation of its own (bit by bit, independent of the driver's table), and
// answers each one with a reply frame whose DATA comes from a script. A script can delay
// a reply, stay silent, change the reply's SEQ or CMD, or send raw bytes instead.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pty_frame_peer.hpp"
#include "tests/support/scripted_pty.hpp"

namespace eovanti::testing {

// CRC-16/MODBUS computed bit by bit. Its four check characters are written like the
// Korvane BCC (korvane_bcc_bytes).
uint16_t reference_crc16_modbus(std::span<const uint8_t> bytes);

enum class DatamegaCheckForm { Crc, Additive };

// A whole request frame as a host sends it (DATA already escaped).
std::vector<uint8_t> datamega_request_frame(uint8_t seq, uint8_t cmd, std::string_view data);
// A whole reply frame as a device sends it, with the CRC or the additive check.
std::vector<uint8_t> datamega_reply_frame(uint8_t seq, uint8_t cmd, std::string_view data,
                                          DatamegaCheckForm form = DatamegaCheckForm::Crc);
// A reply in the Korvane layout: DATA, BRK and six status bytes before AMB.
std::vector<uint8_t> datamega_korvane_layout_frame(uint8_t seq, uint8_t cmd, std::string_view data,
                                                   DatamegaCheckForm form = DatamegaCheckForm::Crc);

using DatamegaRequest = PeerRequest;

struct DatamegaPeerAnswer {
  std::string data;                        // reply DATA, sent as given
  std::chrono::milliseconds delay{0};      // wait before anything is sent
  bool silent = false;                     // send no reply at all
  std::optional<uint8_t> seq_override;     // reply with another SEQ
  std::optional<uint8_t> cmd_override;     // reply with another CMD
  std::optional<std::vector<uint8_t>> raw;  // send these bytes instead of a reply frame
};

using DatamegaPeerScript = std::function<DatamegaPeerAnswer(const DatamegaRequest&)>;

// Serves request frames read from `fd` (the master side of a pty, borrowed) on a thread
// of its own. A frame with a wrong layout or CRC is counted as bad and not answered.
class DatamegaDevicePeer final : public PtyFramePeer {
 public:
  DatamegaDevicePeer(int fd, DatamegaPeerScript script);
  ~DatamegaDevicePeer() override;

 private:
  void on_bytes(std::span<const uint8_t> bytes) override;
  void handle_frame(const std::vector<uint8_t>& frame);

  DatamegaPeerScript script_;
  std::vector<uint8_t> frame_;
  bool begun_ = false;
};

// A pty with a Datamega peer on its master side.
class DatamegaPtyDevice {
 public:
  explicit DatamegaPtyDevice(DatamegaPeerScript script)
      : peer_(std::make_unique<DatamegaDevicePeer>(pty_.master_fd(), std::move(script))) {}
  DatamegaPtyDevice(const DatamegaPtyDevice&) = delete;
  DatamegaPtyDevice& operator=(const DatamegaPtyDevice&) = delete;

  const std::string& path() const { return pty_.slave_path(); }
  DatamegaDevicePeer& peer() { return *peer_; }

 private:
  test_support::ScriptedPty pty_;
  std::unique_ptr<DatamegaDevicePeer> peer_;  // declared last: stopped before the pty closes
};

// The identity a simulated Datamega device reports.
inline constexpr std::string_view kPeerIfu = "00012345678B";
inline constexpr std::string_view kPeerNim = "DM-NANO-0042";
inline constexpr std::string_view kPeerQrPrefix = "https://verif.datamega.invalid/q";

// A plausible Datamega device: C1h identity (rates 18, 10, 0), one document at a time
// (C0h opens it, 38h closes it with receipt "R-{n}" and the signature
// "?sign=SIG{n}^amp;hmac=H{n}", C9h abandons it), content commands refused while no
// document is open, and a credited receipt of `credit_articles` articles replayed by
// 41h. `tweak` may change any answer.
DatamegaPeerScript simulated_datamega_device(
    unsigned credit_articles = 2, std::function<void(const DatamegaRequest&, DatamegaPeerAnswer&)> tweak = {});

}  // namespace eovanti::testing
