#pragma once
// The reply of one Datamega command, and the transact function through which every
// Datamega command sequence reaches a device (real port or simulator).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "driver/errors/driver_error.hpp"

namespace eovanti {

struct DatamegaReply {
  std::string data;  // the reply's DATA, still escaped (split and unescaped by the readers)
  uint8_t seq = 0;
  uint8_t cmd = 0;

  friend bool operator==(const DatamegaReply&, const DatamegaReply&) = default;
};

// One exchange: command byte and DATA (already escaped and joined) in, reply or error
// out. The function carries its own device context (port and sequence counter, or the
// simulator state) and sets the operation's device-answered flag whenever a reply came
// back, refusals included.
using DatamegaTransact = std::function<Result<DatamegaReply>(uint8_t command, std::string_view data)>;

}  // namespace eovanti
