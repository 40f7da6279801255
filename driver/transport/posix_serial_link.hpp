#pragma once
// The serial port of a POSIX system (termios), opened for one device operation.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/transport/serial_link.hpp"

namespace eovanti {

enum class SerialParity { None, Odd, Even };
enum class SerialFlowControl { None, Software, Hardware };

// What the port is opened with.
struct SerialLineSettings {
  uint32_t baud = 115200;  // 0 leaves the speed untouched (and discards nothing)
  uint8_t data_bits = 8;   // 5 to 8
  SerialParity parity = SerialParity::None;
  uint8_t stop_bits = 1;  // 1 or 2
  SerialFlowControl flow_control = SerialFlowControl::None;
  std::chrono::milliseconds timeout{100};
  friend bool operator==(const SerialLineSettings&, const SerialLineSettings&) = default;
};

class PosixSerialLink final : public SerialLink {
 public:
  // Takes ownership of an open, configured descriptor.
  PosixSerialLink(int fd, std::chrono::milliseconds timeout) noexcept : fd_(fd), timeout_(timeout) {}
  ~PosixSerialLink() override;
  PosixSerialLink(const PosixSerialLink&) = delete;
  PosixSerialLink& operator=(const PosixSerialLink&) = delete;

  SerialIo<std::size_t> read(std::span<uint8_t> buffer) override;
  SerialIo<void> write_all(std::span<const uint8_t> bytes) override;
  SerialIo<void> flush() override;
  std::chrono::milliseconds timeout() const override { return timeout_; }
  void set_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }
  SerialIo<void> set_rts(bool level) override;
  SerialIo<void> set_dtr(bool level) override;
  SerialIo<void> clear(ClearDirection direction) override;

  int native_handle() const noexcept { return fd_; }

 private:
  SerialIo<void> set_modem_line(int bit, bool level);

  int fd_;
  std::chrono::milliseconds timeout_;
};

// Opens the path read-write, not as the controlling terminal, with exclusive access,
// in raw mode with the settings applied and pending input and output discarded. The
// error carries the system's text; a descriptor that was opened is closed again.
SerialIo<std::unique_ptr<PosixSerialLink>> open_posix_serial_link(const std::string& path,
                                                                  const SerialLineSettings& settings);

}  // namespace eovanti
