/*
 * Runs the full C1h connectivity probe on the configured port and judges from the reply whether a
 * legacy BCC-protocol device answers. probe_c1h opens the port, holds the frame sequence lock only
 * for the exchange and closes the port after releasing it. It then reports a response timeout as
 * device-not-connected. check_c1h_reply rejects replies to another command and replies in the
 * Datamega form.
 */
#include "driver/korvane/connectivity_probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "driver/common/unicode_text.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/korvane/bcc_exchange.hpp"
#include "driver/transport/command_codes.hpp"
#include "driver/transport/serial_port.hpp"

namespace eovanti {

namespace {

constexpr unsigned kProbeOpenAttempts = 3;
constexpr unsigned kProbeNakResends = 3;

std::chrono::milliseconds write_timeout_of(const DriverProfileConfig& config) {
  // Clamps the unsigned setting to the int64 maximum so the conversion to milliseconds cannot
  // become negative.
  const uint64_t ms = std::min<uint64_t>(config.device_write_timeout_ms,
                                         static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

}  // namespace

Status probe_c1h(McfRuntime& runtime, std::chrono::milliseconds probe_timeout) {
  auto link = open_serial_port(runtime, kProbeOpenAttempts);
  if (!link) return fail(link.error());

  // Placeholder only; both branches below overwrite it.
  Result<KorvaneReply> reply = fail(DriverError::internal(std::string(kFrameSeqPoisoned)));
  {
    auto seq = lock_frame_seq(runtime);
    if (!seq) {
      reply = fail(seq.error());
    } else {
      (void)(*link)->clear(ClearDirection::Input);
      reply = bcc_exchange(**link, **seq, mcf_command::kStatus, "", probe_timeout, kProbeNakResends,
                           write_timeout_of(runtime.config));
    }
  }  // the sequence lock is released before the port is closed
  link->reset();

  if (!reply) {
    // Only McfTimeout is rewritten; MCF_NAK, parse errors and serial errors come back unchanged.
    if (reply.error().kind() == ErrorKind::McfTimeout)
      return fail(DriverError::device_not_connected(
          fmt::format("aucune réponse MCF C1h dans les {} ms", probe_timeout.count())));
    return fail(reply.error());
  }
  return check_c1h_reply(*reply);
}

Status check_c1h_reply(const KorvaneReply& reply) {
  if (reply.cmd != mcf_command::kStatus)
    return fail(DriverError::device_not_connected(fmt::format("commande C1h attendue, réponse 0x{:02X} reçue", reply.cmd)));
  const std::string_view rest = trim_white_space_start(reply.data);
  // For example, " 1:OK" trims to "1:OK" and is rejected, while "12" or a single "1" is accepted.
  if (rest.size() >= 2 && (rest[0] == '0' || rest[0] == '1') && (rest[1] == ':' || rest[1] == ','))
    return fail(DriverError::device_not_connected(
        "La réponse C1h utilise le résultat Datamega, pas le protocole legacy Korvane/BCC"));
  return {};
}

}  // namespace eovanti
