/*
 * Runs a background thread that reads the pseudo-terminal master and passes each chunk to the
 * derived peer's on_bytes. The peer's accepted requests and bad-frame count sit behind one mutex
 * for the test thread to read. start launches run, and stop raises stop_ and joins. run, send and
 * pause each check stop_, so a stop ends them within a few milliseconds.
 */
#include "tests/support/pty_frame_peer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace eovanti::testing {

PtyFramePeer::PtyFramePeer(int fd) : fd_(fd) {}

PtyFramePeer::~PtyFramePeer() { stop(); }

// The thread calls the virtual on_bytes, so it must start only once the derived object is fully
// built.
void PtyFramePeer::start() { thread_ = std::thread([this] { run(); }); }

void PtyFramePeer::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<PeerRequest> PtyFramePeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<uint8_t> PtyFramePeer::commands() const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> out;
  for (const auto& r : requests_) out.push_back(r.cmd);
  return out;
}

std::size_t PtyFramePeer::bad_frames() const {
  std::lock_guard lock(mutex_);
  return bad_frames_;
}

bool PtyFramePeer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (requests_.size() >= count) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PtyFramePeer::record(PeerRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

void PtyFramePeer::count_bad_frame() {
  std::lock_guard lock(mutex_);
  ++bad_frames_;
}

void PtyFramePeer::send(const std::vector<uint8_t>& bytes) {
  std::size_t done = 0;
  // Keeps writing until every byte is out; EAGAIN and EINTR retry after 1 ms, and any other
  // failure or a stop ends it with the rest unsent.
  while (done < bytes.size() && !stop_) {
    const auto n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      return;
    }
  }
}

bool PtyFramePeer::pause(std::chrono::milliseconds total) const {
  const auto end = std::chrono::steady_clock::now() + total;
  while (!stop_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !stop_;
}

void PtyFramePeer::run() {
  uint8_t chunk[512];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms poll timeout bounds how long a stop waits to be noticed.
    if (::poll(&p, 1, 20) <= 0) continue;
    if (!(p.revents & POLLIN)) {
      // No slave open at the moment (hang-up): wait instead of spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const auto n = ::read(fd_, chunk, sizeof chunk);
    // A failed or empty read also sleeps briefly and tries again rather than ending the thread.
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    on_bytes(std::span<const uint8_t>(chunk, static_cast<std::size_t>(n)));
  }
}

}  // namespace eovanti::testing
