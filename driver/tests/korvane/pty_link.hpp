#pragma once
// The real POSIX link opened on a test pseudo-terminal, and a wrapper that records the
// timeouts the code under test sets while it writes.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/transport/posix_serial_link.hpp"
#include "tests/support/scripted_pty.hpp"

namespace eovanti::testing {

inline std::unique_ptr<SerialLink> open_pty_link(const test_support::ScriptedPty& pty,
                                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(20)) {
  SerialLineSettings settings;
  settings.timeout = timeout;
  auto link = open_posix_serial_link(pty.slave_path(), settings);
  if (!link) ADD_FAILURE() << "opening " << pty.slave_path() << ": " << link.error().text;
  return link ? std::unique_ptr<SerialLink>(std::move(*link)) : nullptr;
}

// Bytes the device side has not read yet (waits briefly for them).
inline std::vector<uint8_t> pending_at_device(const test_support::ScriptedPty& pty) {
  std::vector<uint8_t> out;
  pollfd p{pty.master_fd(), POLLIN, 0};
  if (::poll(&p, 1, 30) <= 0) return out;
  uint8_t buf[256];
  ssize_t n = 0;
  while ((n = ::read(pty.master_fd(), buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  return out;
}

// Forwards to a real link and records the timeout in force at each write.
class TimeoutRecordingLink : public SerialLink {
 public:
  explicit TimeoutRecordingLink(std::unique_ptr<SerialLink> inner) : inner_(std::move(inner)) {}
  SerialIo<std::size_t> read(std::span<uint8_t> buffer) override { return inner_->read(buffer); }
  SerialIo<void> write_all(std::span<const uint8_t> bytes) override {
    write_timeouts.push_back(inner_->timeout());
    return inner_->write_all(bytes);
  }
  SerialIo<void> flush() override { return inner_->flush(); }
  std::chrono::milliseconds timeout() const override { return inner_->timeout(); }
  void set_timeout(std::chrono::milliseconds timeout) override { inner_->set_timeout(timeout); }
  SerialIo<void> set_rts(bool level) override { return inner_->set_rts(level); }
  SerialIo<void> set_dtr(bool level) override { return inner_->set_dtr(level); }
  SerialIo<void> clear(ClearDirection direction) override { return inner_->clear(direction); }

  std::vector<std::chrono::milliseconds> write_timeouts;

 private:
  std::unique_ptr<SerialLink> inner_;
};

}  // namespace eovanti::testing
