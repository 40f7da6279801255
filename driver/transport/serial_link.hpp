#pragma once
// The open serial port of one device operation. Owned by the operation; destroying it
// closes the device. One timeout bounds reads and writes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace eovanti {

struct SerialIoError {
  bool timed_out = false;
  std::string text;  // the platform's description, "{strerror} (os error {n})" for OS errors
};

template <class T>
using SerialIo = std::expected<T, SerialIoError>;

enum class ClearDirection { Input, Output, Both };

class SerialLink {
 public:
  virtual ~SerialLink() = default;

  // Waits up to the timeout for input; the number of bytes read (normally 1 or more,
  // possibly 0), a timed-out error, or another error. A hung-up line is an error.
  virtual SerialIo<std::size_t> read(std::span<uint8_t> buffer) = 0;
  // Writes every byte within the timeout, or fails (timed_out set when time ran out).
  virtual SerialIo<void> write_all(std::span<const uint8_t> bytes) = 0;
  // Waits, within the timeout, until the written bytes have left the output.
  virtual SerialIo<void> flush() = 0;

  virtual std::chrono::milliseconds timeout() const = 0;
  virtual void set_timeout(std::chrono::milliseconds timeout) = 0;

  virtual SerialIo<void> set_rts(bool level) = 0;
  virtual SerialIo<void> set_dtr(bool level) = 0;
  virtual SerialIo<void> clear(ClearDirection direction) = 0;
};

}  // namespace eovanti
