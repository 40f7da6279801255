/*
 * Two adapters that each run one command exchange, over the serial link or against the simulator,
 * and raise the shared device-answered flag only when the Result holds a reply.
 */
#include "driver/korvane/korvane_transact.hpp"

#include "driver/korvane/mock_exchange.hpp"
#include "driver/korvane/bcc_exchange.hpp"

namespace eovanti {

Result<KorvaneReply> serial_transact(SerialDeviceContext& context, uint8_t command, std::string_view data) {
  auto reply = bcc_exchange(context.link, context.seq, command, data, context.settings.response_timeout,
                            context.settings.nak_resends,
                            std::chrono::milliseconds(context.runtime.config.device_write_timeout_ms));
  // The flag is only ever set here, never cleared, so a later failed exchange leaves an earlier
  // true in place.
  if (reply) context.device_answered = true;
  return reply;
}

Result<KorvaneReply> mock_transact(MockDeviceContext& context, uint8_t command, std::string_view data) {
  auto reply = mock_exchange(context.runtime, command, data);
  if (reply) context.device_answered = true;
  return reply;
}

}  // namespace eovanti
