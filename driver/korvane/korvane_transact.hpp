#pragma once
// The two transact functions of the Korvane family: one exchange on the open serial port
// of the operation, or one exchange with the profile's simulated device. The command
// sequences receive them bound to their context (bind_transact of
// driver/device_core/device_operation.hpp) as a KorvaneTransact and never learn which one
// answers.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "driver/errors/driver_error.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/korvane/korvane_reply.hpp"
#include "driver/transport/serial_link.hpp"

namespace eovanti {

// Response time and NAK resends of each exchange of reading the information and of
// certifying. Tests pass shorter times.
struct KorvaneExchangeSettings {
  std::chrono::milliseconds response_timeout{30000};
  unsigned nak_resends = 3;
};

// A real device: the operation's open port, the locked frame sequence counter, the
// profile's runtime (for the write timeout) and the operation's device-answered flag.
struct SerialDeviceContext {
  SerialLink& link;
  uint8_t& seq;
  const McfRuntime& runtime;
  bool& device_answered;
  KorvaneExchangeSettings settings{};
};

// The simulator: the profile's runtime (its simulator state is locked for each exchange)
// and the operation's device-answered flag.
struct MockDeviceContext {
  McfRuntime& runtime;
  bool& device_answered;
};

// bcc_exchange on the context's port and sequence counter, with the settings' response
// time and resends and the profile's DEVICE_WRITE_TIMEOUT_MS; sets the flag on a reply.
Result<KorvaneReply> serial_transact(SerialDeviceContext& context, uint8_t command, std::string_view data);

// mock_exchange with the context's runtime; sets the flag on a reply (refusals included).
Result<KorvaneReply> mock_transact(MockDeviceContext& context, uint8_t command, std::string_view data);

}  // namespace eovanti
