#pragma once
// A pseudo-terminal with a scripted device on its master side, and a SerialLink over
// the slave side, for exchange tests without hardware.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/transport/serial_link.hpp"

namespace eovanti::testing {

using Bytes = std::vector<uint8_t>;

// SerialLink over a file descriptor (the pty slave), reads and writes with poll.
class FdSerialLink : public SerialLink {
 public:
  FdSerialLink(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  ~FdSerialLink() override;
  SerialIo<std::size_t> read(std::span<uint8_t> buffer) override;
  SerialIo<void> write_all(std::span<const uint8_t> bytes) override;
  SerialIo<void> flush() override { return {}; }
  std::chrono::milliseconds timeout() const override { return timeout_; }
  void set_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }
  SerialIo<void> set_rts(bool) override { return {}; }
  SerialIo<void> set_dtr(bool) override { return {}; }
  SerialIo<void> clear(ClearDirection direction) override;

  std::vector<std::chrono::milliseconds> timeouts_seen;  // every value passed to set_timeout

 private:
  int fd_;
  std::chrono::milliseconds timeout_;
};

// One step of the scripted device.
struct PeerStep {
  enum Kind { ExpectFrame, Send, Pause, CloseMaster } kind;
  Bytes bytes;
  std::chrono::milliseconds pause{0};
};

inline PeerStep expect_frame() { return {PeerStep::ExpectFrame, {}, {}}; }
inline PeerStep send(Bytes b) { return {PeerStep::Send, std::move(b), {}}; }
inline PeerStep pause_for(std::chrono::milliseconds d) { return {PeerStep::Pause, {}, d}; }
inline PeerStep close_master() { return {PeerStep::CloseMaster, {}, {}}; }

// Opens a pty (slave in raw mode) and runs the script on the master in a thread. The
// master stays open until the object is destroyed (unless the script closes it).
class PtyPeer {
 public:
  explicit PtyPeer(std::vector<PeerStep> script);
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  // A link on a duplicate of the slave descriptor.
  std::unique_ptr<FdSerialLink> link(std::chrono::milliseconds timeout = std::chrono::milliseconds(20)) const;
  // Waits for the script to end (bounded) and returns the frames the device received.
  std::vector<Bytes> frames();
  // After the script: the bytes the device side has not read.
  Bytes unread();
  // Bytes written to the master before the script starts (left waiting in the input).
  void preload(const Bytes& bytes);
  std::string slave_name() const { return slave_name_; }

 private:
  void run(std::vector<PeerStep> script);

  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
  std::mutex mutex_;
  std::vector<Bytes> frames_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace eovanti::testing
