#pragma once
// The simulated Datamega device: a fixed reply for each command code, so that the
// invoice, credit-note, check and information sequences run end to end without a
// device. It ignores the request's DATA, builds no frame and keeps no state beyond the
// operation's own 41h flag.

#include <cstdint>
#include <string_view>

#include "driver/datamega/datamega_reply.hpp"
#include "driver/errors/driver_error.hpp"

namespace eovanti {

// The verification URL prefix of the simulated identity.
inline constexpr std::string_view kDatamegaMockQrPrefix = "https://verify.mock-datamega.invalid/verify/";

// The reply to one command (SEQ 0x20, CMD the command). `mock_article_sent` is the
// operation's 41h state: the first 41h answers one article and sets it, later ones
// answer "2,finish". Unknown codes: DATAMEGA_APP_ERROR "commande mock inconnue 0x{:02X}".
Result<DatamegaReply> datamega_mock_reply(uint8_t command, uint64_t& mock_article_sent);

}  // namespace eovanti
