#pragma once
// The common part of the frame-level device peers: a thread that reads what the host
// writes on the master side of a pseudo-terminal and hands the bytes to the peer, the
// log of the request frames the peer accepted, and whole writes back to the host.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace eovanti::testing {

// One request frame a peer received and accepted.
struct PeerRequest {
  uint8_t seq = 0;
  uint8_t cmd = 0;
  std::string data;  // as on the wire (escaped)
  std::vector<uint8_t> raw;
};

class PtyFramePeer {
 public:
  virtual ~PtyFramePeer();
  PtyFramePeer(const PtyFramePeer&) = delete;
  PtyFramePeer& operator=(const PtyFramePeer&) = delete;

  // Every accepted request, in arrival order.
  std::vector<PeerRequest> requests() const;
  // Commands of the accepted requests.
  std::vector<uint8_t> commands() const;
  // Frames refused because their check or layout was wrong.
  std::size_t bad_frames() const;
  // Waits until `count` requests have arrived, at most `limit`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
  // Stops the reading thread; the derived peer's destructor calls it first.
  void stop();

 protected:
  // `fd` is borrowed: the caller keeps it open for the peer's whole life.
  explicit PtyFramePeer(int fd);
  // Starts the reading thread; called at the end of the derived constructor.
  void start();
  // Called on the reading thread with each chunk read.
  virtual void on_bytes(std::span<const uint8_t> bytes) = 0;

  void record(PeerRequest request);
  void count_bad_frame();
  void send(const std::vector<uint8_t>& bytes);
  // Sleeps for `total` unless the peer is stopped meanwhile; false when stopped.
  bool pause(std::chrono::milliseconds total) const;
  bool stopping() const { return stop_; }

 private:
  void run();

  int fd_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<PeerRequest> requests_;
  std::size_t bad_frames_ = 0;
  std::thread thread_;
};

}  // namespace eovanti::testing
