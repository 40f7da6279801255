/*
 * Puts the serial exchange and the simulator behind one signature; each raises the operation's
 * device-answered flag only when a reply comes back.
 */
#include "driver/datamega/datamega_transact.hpp"

#include "driver/datamega/datamega_exchange.hpp"
#include "driver/datamega/datamega_simulator.hpp"

namespace eovanti {

Result<DatamegaReply> datamega_serial_transact(DatamegaSerialState& state, uint8_t command, std::string_view data) {
  auto reply = datamega_transact(state.link, state.seq, command, data, state.response_timeout);
  // A failed exchange leaves the flag untouched, so an earlier reply in the same operation still
  // counts.
  if (reply) state.device_answered = true;
  return reply;
}

Result<DatamegaReply> datamega_mock_transact(DatamegaMockState& state, uint8_t command, std::string_view /*data*/) {
  auto reply = datamega_mock_reply(command, state.mock_article_sent);
  if (reply) state.device_answered = true;
  return reply;
}

}  // namespace eovanti
