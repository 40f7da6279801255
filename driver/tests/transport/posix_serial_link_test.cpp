/*
 * Exercises PosixSerialLink against a pseudo-terminal from ScriptedPty, whose script plays the
 * peer on the master side. It covers byte exchange, read and write timeouts, hang-up, input flush,
 * modem-line calls that a pty rejects, and the termios settings applied at open. Settings are read
 * back through the fixture's own slave descriptor, so they are checked on the terminal itself
 * rather than on the link object. Opening failures must keep the system error text together with
 * its errno.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "driver/transport/posix_serial_link.hpp"
#include "driver/transport/termios2_baud.hpp"
#include "tests/support/scripted_pty.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::PtyScript;
using test_support::ScriptedPty;

// Opens with the given settings, defaults unless stated. A failure is reported with its text, and
// the caller gets nullptr to ASSERT on.
std::unique_ptr<PosixSerialLink> open_link(const ScriptedPty& pty, SerialLineSettings settings = {}) {
  auto link = open_posix_serial_link(pty.slave_path(), settings);
  EXPECT_TRUE(link) << (link ? "" : link.error().text);
  return link ? std::move(*link) : nullptr;
}

TEST(PosixSerialLink, ExchangesBytesWithThePeer) {
  ScriptedPty pty;
  // The peer waits for the three bytes written below, then answers with two bytes.
  pty.start(PtyScript().expect({0x01, 0x02, 0x03}).send({0x06, 0x15}));
  auto link = open_link(pty);
  ASSERT_TRUE(link);
  const Bytes out = {0x01, 0x02, 0x03};
  ASSERT_TRUE(link->write_all(out));
  EXPECT_TRUE(link->flush());
  link->set_timeout(2s);
  Bytes in;
  // One read may return fewer bytes than asked for, so the loop gathers until both reply bytes are
  // in. The 2s timeout bounds each read.
  while (in.size() < 2) {
    uint8_t buffer[8];
    auto n = link->read(buffer);
    ASSERT_TRUE(n) << n.error().text;
    in.insert(in.end(), buffer, buffer + *n);
  }
  EXPECT_EQ(in, (Bytes{0x06, 0x15}));
  // finish confirms the peer's script ran to the end, so the expected three bytes did reach it.
  EXPECT_TRUE(pty.finish()) << pty.report();
}

TEST(PosixSerialLink, ReadTimesOut) {
  ScriptedPty pty;
  auto link = open_link(pty);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->timeout(), 100ms);
  link->set_timeout(20ms);
  uint8_t buffer[4];
  auto n = link->read(buffer);
  ASSERT_FALSE(n);
  // The timed_out flag is what separates plain silence here from the hung-up line below.
  EXPECT_TRUE(n.error().timed_out);
}

TEST(PosixSerialLink, HungUpLineIsAReadErrorNotATimeout) {
  ScriptedPty pty;
  auto link = open_link(pty);
  ASSERT_TRUE(link);
  pty.start(PtyScript().close_master());
  ASSERT_TRUE(pty.finish());
  // A long timeout: the read must come back with an error, not wait or spin for it.
  link->set_timeout(10s);
  uint8_t buffer[4];
  // The read is repeated because a hang-up must stay an error on later reads too, not just on the
  // first one.
  for (int i = 0; i < 3; ++i) {
    auto n = link->read(buffer);
    ASSERT_FALSE(n);
    EXPECT_FALSE(n.error().timed_out);
    EXPECT_FALSE(n.error().text.empty());
  }
}

TEST(PosixSerialLink, BlockedOutputIsBoundedByTheTimeout) {
  ScriptedPty pty;  // nobody reads the master: the pty buffer fills up
  auto link = open_link(pty);
  ASSERT_TRUE(link);
  link->set_timeout(50ms);
  // Up to 64 chunks of 64 KiB are written with nobody reading. A write_all must eventually stall,
  // and the loop stops at the first failure. That failure must be a timeout, not a hard error.
  const Bytes chunk(64 * 1024, 0x55);
  SerialIo<void> written;
  for (int i = 0; i < 64 && written; ++i) written = link->write_all(chunk);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().timed_out);
}

TEST(PosixSerialLink, ClearDiscardsPendingInput) {
  ScriptedPty pty;
  auto link = open_link(pty);  // opening flushes the line: the peer sends after it
  ASSERT_TRUE(link);
  // The peer sends only after the open, so the bytes are really pending. poll confirms they
  // arrived before clear is called; otherwise the later timeout would prove nothing.
  pty.start(PtyScript().send({0x41, 0x42}));
  ASSERT_TRUE(pty.finish());
  pollfd p{link->native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 1000), 1);
  ASSERT_TRUE(link->clear(ClearDirection::Input));
  link->set_timeout(20ms);
  uint8_t buffer[4];
  auto n = link->read(buffer);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().timed_out);
  EXPECT_TRUE(link->clear(ClearDirection::Both));
}

TEST(PosixSerialLink, ModemLinesFailOnAPseudoTerminal) {
  ScriptedPty pty;
  auto link = open_link(pty);
  ASSERT_TRUE(link);
  // On a pty both levels fail the same way. Only the DTR text is checked; RTS just has to fail.
  for (bool level : {true, false}) {
    auto dtr = link->set_dtr(level);
    ASSERT_FALSE(dtr);
    EXPECT_EQ(dtr.error().text, "Inappropriate ioctl for device (os error 25)");
    EXPECT_FALSE(link->set_rts(level));
  }
}

TEST(PosixSerialLink, LineSettingsReachTheTerminal) {
  struct Row {
    uint32_t baud;
    uint8_t stop_bits;
    SerialFlowControl flow;
  };
  // Rates such as 250000 and 31250 are not among the classic termios speed constants, so they can
  // only be checked through read_termios2_baud.
  const Row rows[] = {
      {250000, 2, SerialFlowControl::None},
      {9600, 1, SerialFlowControl::Software},
      {115200, 2, SerialFlowControl::Hardware},
      {31250, 1, SerialFlowControl::None},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.baud);
    ScriptedPty pty;
    SerialLineSettings settings;
    settings.baud = row.baud;
    settings.stop_bits = row.stop_bits;
    settings.flow_control = row.flow;
    auto link = open_link(pty, settings);
    ASSERT_TRUE(link);
    // Read back through the descriptor the fixture holds: the settings belong to the terminal.
    EXPECT_EQ(read_termios2_baud(pty.slave_fd()), row.baud);
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.slave_fd(), &tio), 0);
    // Stop bits, hardware flow (CRTSCTS) and software flow (IXON) each track their setting. The
    // line is raw, with echo and canonical mode off and the receiver enabled.
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, row.stop_bits == 2);
    EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, row.flow == SerialFlowControl::Hardware);
    EXPECT_EQ((tio.c_iflag & IXON) != 0, row.flow == SerialFlowControl::Software);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
  }
}

TEST(PosixSerialLink, ZeroBaudLeavesTheSpeed) {
  ScriptedPty pty;
  SerialLineSettings first;
  first.baud = 57600;
  // The first open sets 57600; the second open, with baud 0, must leave that speed on the
  // terminal.
  ASSERT_TRUE(open_link(pty, first));
  SerialLineSettings untouched;
  untouched.baud = 0;
  ASSERT_TRUE(open_link(pty, untouched));
  EXPECT_EQ(read_termios2_baud(pty.slave_fd()), 57600u);
}

TEST(PosixSerialLink, OpeningFailuresCarryTheSystemText) {
  // A missing path fails in open, and /dev/null fails at its first terminal call. Both keep the
  // system text with the errno.
  auto missing = open_posix_serial_link("/tmp/eovanti-no-such-port", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
  // Not a terminal.
  auto not_tty = open_posix_serial_link("/dev/null", {});
  ASSERT_FALSE(not_tty);
  EXPECT_EQ(not_tty.error().text, "Inappropriate ioctl for device (os error 25)");
}

}  // namespace
}  // namespace eovanti
