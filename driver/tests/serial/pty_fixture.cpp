/*
 * Implements the scripted pty device and a SerialLink over its slave side. PtyPeer opens a
 * pseudo-terminal, puts the slave in raw mode, makes the master non-blocking and starts a thread
 * that runs the script against the master, collecting received frames under mutex_. FdSerialLink
 * works on a duplicate of the slave descriptor, using poll to bound reads and writes by its
 * timeout. frames() and unread() first wait for done_, and the destructor sets stop_ and joins the
 * thread before closing either descriptor.
 */
#include "pty_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "driver/common/os_error.hpp"

namespace eovanti::testing {

using namespace std::chrono;

FdSerialLink::~FdSerialLink() {
  if (fd_ >= 0) ::close(fd_);
}

// Waits up to timeout_ for input. A poll result of 0 gives an error flagged as a timeout; every
// other failure is flagged as not timed out.
SerialIo<std::size_t> FdSerialLink::read(std::span<uint8_t> buffer) {
  pollfd p{fd_, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  if (r < 0) return std::unexpected(SerialIoError{false, os_error_text(errno)});
  if (r == 0) return std::unexpected(SerialIoError{true, "Operation timed out"});
  const bool hung_up = (p.revents & (POLLHUP | POLLERR)) != 0;
  // A hang-up or error with no readable data is reported as a hung-up line without calling read.
  if ((p.revents & POLLIN) == 0) return std::unexpected(SerialIoError{false, "line hung up"});
  const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
  if (n < 0) return std::unexpected(SerialIoError{false, os_error_text(errno)});
  // Zero bytes together with a hang-up means the master is gone; zero bytes without one returns 0.
  if (n == 0 && hung_up) return std::unexpected(SerialIoError{false, "line hung up"});
  return static_cast<std::size_t>(n);
}

// Records the current timeout on each call; that is what the exchange tests read from
// timeouts_seen. On EAGAIN, EINTR or a zero-byte write it polls for writability for whatever
// remains before the deadline, and returns a timed-out error once the deadline has passed.
SerialIo<void> FdSerialLink::write_all(std::span<const uint8_t> bytes) {
  timeouts_seen.push_back(timeout_);
  const auto deadline = steady_clock::now() + timeout_;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return std::unexpected(SerialIoError{false, os_error_text(errno)});
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return std::unexpected(SerialIoError{true, "Operation timed out"});
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return {};
}

SerialIo<void> FdSerialLink::clear(ClearDirection direction) {
  // Any direction other than Input or Output flushes both queues.
  const int which = direction == ClearDirection::Input ? TCIFLUSH
                    : direction == ClearDirection::Output ? TCOFLUSH
                                                          : TCIOFLUSH;
  if (::tcflush(fd_, which) != 0) return std::unexpected(SerialIoError{false, os_error_text(errno)});
  return {};
}

PtyPeer::PtyPeer(std::vector<PeerStep> script) {
  char name[128] = {};
  // Raw mode lets every byte, control bytes included, pass unchanged and unechoed; a non-blocking
  // master lets run's inner read loop stop once the input is drained.
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  slave_name_ = name;
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave_, TCSANOW, &t);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // The thread starts last, after both descriptors are ready, and captures this, so the object
  // must outlive it; the destructor's join ensures that.
  thread_ = std::thread([this, s = std::move(script)]() mutable { run(std::move(s)); });
}

PtyPeer::~PtyPeer() {
  stop_ = true;
  // Joining before closing means the script thread never touches a closed descriptor; stop_ is
  // checked between steps and inside each wait loop, so the join returns promptly.
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

std::unique_ptr<FdSerialLink> PtyPeer::link(milliseconds timeout) const {
  // A duplicate, so the link's destructor closes only its own copy and slave_ stays open.
  const int fd = ::dup(slave_);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::make_unique<FdSerialLink>(fd, timeout);
}

void PtyPeer::preload(const Bytes& bytes) {
  // Write from the master side so the bytes wait in the slave's input.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // Gives the written bytes time to reach the slave's input before the test reads.
  std::this_thread::sleep_for(milliseconds(20));
}

Bytes PtyPeer::unread() {
  frames();
  Bytes out;
  uint8_t b = 0;
  while (master_ >= 0 && ::read(master_, &b, 1) == 1) out.push_back(b);
  return out;
}

std::vector<Bytes> PtyPeer::frames() {
  const auto deadline = steady_clock::now() + seconds(3);
  while (!done_ && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(2));
  std::lock_guard lock(mutex_);
  return frames_;
}

void PtyPeer::run(std::vector<PeerStep> script) {
  for (auto& step : script) {
    if (stop_) break;
    switch (step.kind) {
      case PeerStep::ExpectFrame: {
        Bytes frame;
        // Gives up after 3 s and still records whatever bytes arrived, even none, so each
        // ExpectFrame step that was reached adds one entry.
        const auto deadline = steady_clock::now() + seconds(3);
        bool complete = false;
        while (!complete && !stop_ && steady_clock::now() < deadline) {
          pollfd p{master_, POLLIN, 0};
          // A 10 ms poll keeps stop_ and the deadline checked regularly.
          if (::poll(&p, 1, 10) <= 0) continue;
          uint8_t b = 0;
          while (::read(master_, &b, 1) == 1) {
            frame.push_back(b);
            // LEN is the DATA length plus 0x24; the frame has DATA length plus 10 bytes.
            if (frame.size() >= 2 && frame.size() == static_cast<std::size_t>(frame[1]) - 0x24 + 10) {
              complete = true;
              break;
            }
          }
        }
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
        break;
      }
      case PeerStep::Send: {
        std::size_t done = 0;
        while (done < step.bytes.size() && !stop_) {
          const ssize_t n = ::write(master_, step.bytes.data() + done, step.bytes.size() - done);
          // A full non-blocking master returns an error; the step retries every millisecond until
          // all is written or stop_ is set.
          if (n > 0)
            done += static_cast<std::size_t>(n);
          else
            std::this_thread::sleep_for(milliseconds(1));
        }
        break;
      }
      case PeerStep::Pause:
        std::this_thread::sleep_for(step.pause);
        break;
      case PeerStep::CloseMaster:
        ::close(master_);
        // Set to -1 so the destructor and unread() skip the closed descriptor.
        master_ = -1;
        break;
    }
  }
  // Set after the last step or a stop; this releases frames() from its wait.
  done_ = true;
}

}  // namespace eovanti::testing
