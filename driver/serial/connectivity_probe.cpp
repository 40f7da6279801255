/*
 * Fails with device-not-connected unless the reply is a C1h answer whose data is not in the
 * Datamega result form.
 */
#include "driver/serial/connectivity_probe.hpp"

#include <fmt/format.h>

#include "driver/common/unicode_text.hpp"

namespace eovanti {

Status check_c1h_reply(const KorvaneReply& reply) {
  if (reply.cmd != 0xC1)
    return fail(DriverError::device_not_connected(fmt::format("commande C1h attendue, réponse 0x{:02X} reçue", reply.cmd)));
  const std::string_view rest = trim_white_space_start(reply.data);
  // After leading white space, a 0 or 1 followed by a colon or comma is the Datamega form: for
  // example, " 1:..." fails here.
  if (rest.size() >= 2 && (rest[0] == '0' || rest[0] == '1') && (rest[1] == ':' || rest[1] == ','))
    return fail(DriverError::device_not_connected(
        "La réponse C1h utilise le résultat Datamega, pas le protocole legacy Korvane/BCC"));
  return {};
}

}  // namespace eovanti
