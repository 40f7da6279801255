#pragma once
// One Datamega request and reply on an open serial link: numbering, writing, collecting
// the reply frame until the response timeout, and checking it. No resend, no NAK: every
// failure ends the exchange.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "driver/datamega/datamega_reply.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/transport/serial_link.hpp"

namespace eovanti {

// Runs one exchange. `seq` is the operation's sequence counter: its value numbers the
// frame and it is advanced first, whatever happens after. `data` is the command's DATA,
// already escaped and joined. The wait ends when the time elapsed since the frame was
// written reaches `response_timeout` (any value, however large, is safe), or with
// SERIAL_ERROR when the reply grows past the largest frame (229 bytes) without its ETX.
Result<DatamegaReply> datamega_transact(SerialLink& link, uint8_t& seq, uint8_t command, std::string_view data,
                                        std::chrono::milliseconds response_timeout);

// The response timeout of a profile setting in milliseconds (0 read as 1; values beyond
// the clock's range held at its largest).
std::chrono::milliseconds datamega_response_timeout(uint64_t milliseconds);

}  // namespace eovanti
