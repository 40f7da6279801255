#pragma once
// The two transact functions of the Datamega family: one exchange on the operation's
// open serial port with its own sequence counter, or one reply of the simulator. The
// command sequences receive them bound to their state (bind_transact of
// driver/device_core/device_operation.hpp) as a DatamegaTransact and never learn which
// one answers.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "driver/datamega/datamega_reply.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/transport/serial_link.hpp"

namespace eovanti {

// A real device, for one operation: the open port, the sequence counter (0x20 at the
// start of every operation), the profile's response timeout and the operation's
// device-answered flag.
struct DatamegaSerialState {
  SerialLink& link;
  uint8_t seq;
  std::chrono::milliseconds response_timeout;
  bool& device_answered;
};

// The simulator, for one operation: its 41h state (0 at the start of every operation)
// and the operation's device-answered flag.
struct DatamegaMockState {
  uint64_t mock_article_sent;
  bool& device_answered;
};

// datamega_transact on the state's port and counter; sets the flag on a reply.
Result<DatamegaReply> datamega_serial_transact(DatamegaSerialState& state, uint8_t command, std::string_view data);
// datamega_mock_reply with the state's 41h flag (the DATA is not looked at); sets the
// flag on a reply.
Result<DatamegaReply> datamega_mock_transact(DatamegaMockState& state, uint8_t command, std::string_view data);

}  // namespace eovanti
