/*
 * Checks the simulated Korvane peer through a raw pty. It first pins the exact bytes of one
 * request frame and one reply frame. It then shows that the peer answers scripted frames with the
 * NAKs and SYN bytes it was told to send. It also shows that a frame with a wrong block check is
 * NAKed and left out of the recorded commands.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tests/support/korvane_device_peer.hpp"

namespace eovanti::testing {
namespace {

using namespace std::chrono_literals;

// Reads what the peer sends within `limit`.
std::vector<uint8_t> read_for(int fd, std::chrono::milliseconds limit) {
  // Polls in 10 ms slices until the limit is over. It keeps reading after the first chunk and
  // returns everything sent in the window, which may be nothing.
  std::vector<uint8_t> out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    uint8_t buf[256];
    const auto n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.insert(out.end(), buf, buf + n);
  }
  return out;
}

class RawLine {
 public:
  // The line is opened non-blocking, so reads never stall the poll loop, and with O_NOCTTY, so the
  // pty does not become the process's controlling terminal. A failed open leaves fd_ negative,
  // which the test asserts on.
  explicit RawLine(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~RawLine() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  void send(const std::vector<uint8_t>& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

 private:
  int fd_;
};

TEST(KorvaneDevicePeer, FrameLayouts) {
  EXPECT_EQ(korvane_request_frame(0x20, 0xC1, ""),
            (std::vector<uint8_t>{0x01, 0x24, 0x20, 0xC1, 0x05, 0x30, 0x31, 0x30, 0x3A, 0x03}));
  // LEN is 0x20 plus the 13 bytes from LEN to AMB, giving 0x2D. The six zero status bytes add
  // nothing to the sum.
  const auto reply = korvane_reply_frame(0x21, 0xC1, "AB", {0, 0, 0, 0, 0, 0});
  // SOH LEN SEQ CMD 'A' 'B' BRK 6 x 0 AMB BCC(4) ETX; sum = 2D+21+C1+41+42+04+05 = 0x019B
  EXPECT_EQ(reply, (std::vector<uint8_t>{0x01, 0x2D, 0x21, 0xC1, 'A', 'B', 0x04, 0, 0, 0, 0, 0, 0, 0x05, 0x30, 0x31,
                                         0x39, 0x3B, 0x03}));
}

TEST(KorvaneDevicePeer, AnswersScriptedFramesAndRefusesBadOnes) {
  KorvanePtyDevice device([](const KorvaneRequest& r) {
    KorvanePeerAnswer a;
    a.data = "echo:" + r.data;
    if (r.cmd == 0x2B) {
      a.syn_before = 2;
      a.naks = 1;
    }
    return a;
  });
  RawLine line(device.path());
  ASSERT_GE(line.fd(), 0);

  line.send(korvane_request_frame(0x20, 0xC2, "x"));
  EXPECT_EQ(read_for(line.fd(), 150ms), korvane_reply_frame(0x20, 0xC2, "echo:x"));

  // One NAK, then the reply to the resend, preceded by SYN bytes.
  line.send(korvane_request_frame(0x21, 0x2B, "I0"));
  // 0x15 is the NAK. Sending the same frame again brings two SYN bytes (0x16) and then the reply.
  EXPECT_EQ(read_for(line.fd(), 150ms), std::vector<uint8_t>{0x15});
  line.send(korvane_request_frame(0x21, 0x2B, "I0"));
  auto expected = std::vector<uint8_t>{0x16, 0x16};
  const auto frame = korvane_reply_frame(0x21, 0x2B, "echo:I0");
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(read_for(line.fd(), 150ms), expected);

  // A wrong block check is answered with NAK and not counted as a request.
  auto bad = korvane_request_frame(0x22, 0xC1, "");
  // For an empty request, index 5 is the second of the four check characters. Flipping its low bit
  // turns 0x31 into 0x30.
  bad[5] ^= 0x01;
  line.send(bad);
  EXPECT_EQ(read_for(line.fd(), 150ms), std::vector<uint8_t>{0x15});
  EXPECT_EQ(device.peer().bad_frames(), 1u);
  // Both the NAKed 0x2B frame and its resend are recorded; the frame with the bad check is not.
  EXPECT_EQ(device.peer().commands(), (std::vector<uint8_t>{0xC2, 0x2B, 0x2B}));
}

}  // namespace
}  // namespace eovanti::testing
