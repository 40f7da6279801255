/*
 * Opens a serial device node with POSIX calls, takes exclusive access, puts it in raw mode with
 * the requested framing and speed, and serves reads, writes, drains and modem-line changes under
 * one per-link timeout. open_posix_serial_link opens without blocking, runs configure (exclusive
 * flag, termios, then the termios2 rate and a flush) and hands the descriptor to a
 * PosixSerialLink, which closes it when destroyed. Each waiting method fixes a deadline when it
 * starts, so every retry inside one call shares the same time budget.
 */
#include "driver/transport/posix_serial_link.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <algorithm>

#include "driver/common/os_error.hpp"
#include "driver/transport/termios2_baud.hpp"

namespace eovanti {

namespace {

using Clock = std::chrono::steady_clock;

// The line went away (device unplugged, other end closed).
constexpr const char* kHungUpText = "ligne série interrompue (raccrochage du périphérique)";

// OS failures never carry the timed_out flag; timed_out() sets it and uses the system's ETIMEDOUT
// text.
SerialIoError os_failure(int err) { return SerialIoError{false, os_error_text(err)}; }
SerialIoError timed_out() { return SerialIoError{true, os_error_text(ETIMEDOUT)}; }

// Rounds up, so a deadline 2.4 ms away gives 3, not a 2 that would wake poll early. A passed
// deadline clamps to 0, which makes poll return at once. The upper bound keeps the count within
// int.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000'000));
}

// Waits for the events until the deadline: the revents, 0 on time-out, -1 with errno.
int wait_for(int fd, short events, Clock::time_point deadline) {
  // After EINTR the loop polls again with the time left to the same deadline, so interruptions do
  // not lengthen the wait.
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Any value other than 5, 6 or 7 gives 8, including 0 or 9.
tcflag_t data_bits_flag(uint8_t bits) {
  switch (bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

// Rates without a B constant give B0, which apply_line_settings takes as "leave the termios speed
// alone". configure then sets the exact rate through termios2, so 250000 still works.
speed_t standard_speed(uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return B0;
  }
}

// cfmakeraw turns off echo, canonical input and character translation. Every framing bit is then
// cleared before being set, so nothing from the terminal's previous settings survives.
void apply_line_settings(termios& tio, const SerialLineSettings& s) {
  ::cfmakeraw(&tio);
  tio.c_cflag |= CREAD | CLOCAL;  // receiver on, modem-status lines ignored
  tio.c_cflag &= ~CSIZE;
  tio.c_cflag |= data_bits_flag(s.data_bits);
  tio.c_cflag &= ~(PARENB | PARODD);
  // The input parity flags are all cleared, so with parity None no input check remains. INPCK
  // comes back only when parity is used.
  tio.c_iflag &= ~(INPCK | IGNPAR | PARMRK | ISTRIP);
  if (s.parity != SerialParity::None) {
    tio.c_cflag |= PARENB;
    if (s.parity == SerialParity::Odd) tio.c_cflag |= PARODD;
    tio.c_iflag |= INPCK;
  }
  // Any stop_bits value other than 2 means one stop bit.
  if (s.stop_bits == 2) {
    tio.c_cflag |= CSTOPB;
  } else {
    tio.c_cflag &= ~CSTOPB;
  }
  tio.c_cflag &= ~CRTSCTS;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (s.flow_control == SerialFlowControl::Hardware) tio.c_cflag |= CRTSCTS;
  if (s.flow_control == SerialFlowControl::Software) tio.c_iflag |= IXON | IXOFF;
  // With VMIN and VTIME at 0, read returns whatever is there at once. The waiting is done by poll
  // in wait_for.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  // A baud of 0 keeps the speed the terminal already had.
  if (s.baud != 0) {
    if (const speed_t speed = standard_speed(s.baud); speed != B0) {
      ::cfsetispeed(&tio, speed);
      ::cfsetospeed(&tio, speed);
    }
  }
}

// Configures an open descriptor; 0 or an errno value.
int configure(int fd, const SerialLineSettings& s) {
  // The exclusive flag is set first, so further opens of this terminal are refused while the flag
  // stays set.
  if (::ioctl(fd, TIOCEXCL) != 0) return errno;
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return errno;
  apply_line_settings(tio, s);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return errno;
  if (s.baud != 0) {
    // Any rate, standard or not, after tcsetattr (which knows only the B constants).
    if (const int err = set_termios2_baud(fd, s.baud); err != 0) return err;
    // Discards bytes received or queued at the old speed. This is skipped when baud is 0, as the
    // settings' comment says.
    if (::tcflush(fd, TCIOFLUSH) != 0) return errno;
  }
  return 0;
}

}  // namespace

// O_NONBLOCK makes read and write return EAGAIN instead of blocking, and the link methods handle
// that by polling. O_NOCTTY keeps the port from becoming the process's controlling terminal.
SerialIo<std::unique_ptr<PosixSerialLink>> open_posix_serial_link(const std::string& path,
                                                                  const SerialLineSettings& settings) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_failure(errno));
  // The exclusive flag stays on the terminal after the descriptor goes, so it is cleared before
  // closing. The errno captured by configure is reported, not anything left by the cleanup calls.
  if (const int err = configure(fd, settings); err != 0) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return std::unexpected(os_failure(err));
  }
  return std::make_unique<PosixSerialLink>(fd, settings.timeout);
}

// A link holding a negative descriptor closes nothing.
PosixSerialLink::~PosixSerialLink() {
  if (fd_ < 0) return;
  // The exclusive flag belongs to the terminal, not to this descriptor.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

// An empty buffer returns 0 at once, without polling. If read gives EAGAIN or EINTR after POLLIN,
// the loop polls again against the same deadline.
SerialIo<std::size_t> PosixSerialLink::read(std::span<uint8_t> buffer) {
  if (buffer.empty()) return std::size_t{0};
  const auto deadline = Clock::now() + timeout_;
  for (;;) {
    const int revents = wait_for(fd_, POLLIN, deadline);
    if (revents < 0) return std::unexpected(os_failure(errno));
    if (revents == 0) return std::unexpected(timed_out());
    // POLLIN is tested before POLLHUP, so data still buffered when the line hangs up is read
    // first. A read of 0 bytes (end of file) counts as a hang-up.
    if (revents & POLLIN) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) return std::unexpected(SerialIoError{false, kHungUpText});
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::unexpected(os_failure(errno));
    }
    if (revents & POLLNVAL) return std::unexpected(os_failure(EBADF));
    // POLLHUP or POLLERR without data: poll would return at once forever.
    return std::unexpected(SerialIoError{false, kHungUpText});
  }
}

// Writes first and polls only when write returns EAGAIN or writes nothing. An empty span succeeds
// without any call. All partial writes share one timeout: with 100 ms, three partial writes
// together get 100 ms.
SerialIo<void> PosixSerialLink::write_all(std::span<const uint8_t> bytes) {
  const auto deadline = Clock::now() + timeout_;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(os_failure(errno));
    const int revents = wait_for(fd_, POLLOUT, deadline);
    if (revents < 0) return std::unexpected(os_failure(errno));
    if (revents == 0) return std::unexpected(timed_out());
    if (revents & POLLNVAL) return std::unexpected(os_failure(EBADF));
    // Ready without POLLOUT leaves only POLLHUP or POLLERR, which means the line is gone.
    if ((revents & POLLOUT) == 0) return std::unexpected(SerialIoError{false, kHungUpText});
  }
  return {};
}

SerialIo<void> PosixSerialLink::flush() {
  // tcdrain would wait without limit behind a blocked CTS line: watch the output queue
  // against the timeout instead.
  const auto deadline = Clock::now() + timeout_;
  // The queue is checked before the deadline, so an output queue that is already empty succeeds
  // even once the time is up. Each sleep lasts at most 1 ms and is cut to the time left.
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return std::unexpected(os_failure(errno));
    if (queued <= 0) return {};
    if (Clock::now() >= deadline) return std::unexpected(timed_out());
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(1), deadline - Clock::now()));
  }
}

SerialIo<void> PosixSerialLink::set_modem_line(int bit, bool level) {
  // One line at a time: TIOCMSET would rewrite the other line too.
  if (::ioctl(fd_, level ? TIOCMBIS : TIOCMBIC, &bit) != 0) return std::unexpected(os_failure(errno));
  return {};
}

SerialIo<void> PosixSerialLink::set_rts(bool level) { return set_modem_line(TIOCM_RTS, level); }

SerialIo<void> PosixSerialLink::set_dtr(bool level) { return set_modem_line(TIOCM_DTR, level); }

SerialIo<void> PosixSerialLink::clear(ClearDirection direction) {
  // Both, meaning any value other than Input or Output, flushes both queues.
  const int queue = direction == ClearDirection::Input    ? TCIFLUSH
                    : direction == ClearDirection::Output ? TCOFLUSH
                                                          : TCIOFLUSH;
  if (::tcflush(fd_, queue) != 0) return std::unexpected(os_failure(errno));
  return {};
}

}  // namespace eovanti
