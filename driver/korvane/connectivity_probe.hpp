#pragma once
// The Korvane connectivity probe: is a device that speaks the BCC frame protocol
// answering on the profile's port? One C1h without DATA; any well-formed C1h reply that
// is not in the Datamega result format counts as present.

#include <chrono>

#include "driver/errors/driver_error.hpp"
#include "driver/korvane/korvane_reply.hpp"

namespace eovanti {

struct McfRuntime;

// Opens the configured port (3 attempts), takes the frame sequence lock, clears the
// input, exchanges C1h (probe timeout, 3 NAK resends, the profile's write timeout) and
// checks the reply. No reply in time: DEVICE_NOT_CONNECTED "aucune réponse MCF C1h dans
// les {} ms". The caller holds the port lock and records the outcome.
Status probe_c1h(McfRuntime& runtime, std::chrono::milliseconds probe_timeout);

// Accepts a C1h reply unless it answers another command or uses the Datamega result
// form ("0:", "1:", "0,", "1," after leading white space).
Status check_c1h_reply(const KorvaneReply& reply);

}  // namespace eovanti
