#pragma once
// One Korvane request and reply on an open serial link: numbering, writing, waiting for
// the reply past SYN bytes, resending after NAK, and checking the reply frame.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "driver/errors/driver_error.hpp"
#include "driver/korvane/korvane_reply.hpp"
#include "driver/transport/serial_link.hpp"

namespace eovanti {

// Runs one exchange. `seq` is the profile's frame sequence counter (the caller holds its
// lock): its value numbers the frame and it is advanced first, whatever happens after.
// `data` is the command's DATA, already encoded (at most 200 bytes). A NAK from the
// device is answered by sending the same frame again, at most `nak_resends` times; the
// reply tells how many resends it took. MCF_NAK comes after the last one allowed.
Result<KorvaneReply> bcc_exchange(SerialLink& link, uint8_t& seq, uint8_t command, std::string_view data,
                                  std::chrono::milliseconds response_timeout, unsigned nak_resends,
                                  std::chrono::milliseconds write_timeout);

// True when the error is a transient "semaphore timeout" of the serial driver: a
// DEVICE_NOT_CONNECTED or SERIAL_ERROR whose text mentions os error 121 or the
// semaphore timeout (English or French wording, ASCII letter case ignored).
bool is_semaphore_timeout(const DriverError& error);

// WARN "[MCF] NAK reçu (tentative {}/{}), relance avec SEQ=0x{:02X}".
void nak_retry_event(unsigned attempt, unsigned allowed, uint8_t seq);
// WARN "[MCF] Pas de réponse complète à 0x{:02X} en {} ms : ...".
void incomplete_reply_event(uint8_t command, uint64_t timeout_ms, std::size_t bytes_received, std::size_t syn_received,
                            std::size_t partial_frame);

}  // namespace eovanti
