/*
 * Performs one Datamega request and reply over a serial link. It checks the sequence, command and
 * data, then writes and flushes the encoded frame. It reads until an ETX-terminated frame arrives,
 * parses that frame and checks that its SEQ and CMD match the request. The wait is measured on a
 * steady clock against a clamped response timeout.
 */
#include "driver/datamega/datamega_exchange.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <vector>

#include "driver/datamega/datamega_frame.hpp"

namespace eovanti {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed since start, never negative.
std::chrono::milliseconds elapsed_since(Clock::time_point start) {
  const auto now = Clock::now();
  if (now <= start) return std::chrono::milliseconds::zero();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
}

}  // namespace

std::chrono::milliseconds datamega_response_timeout(uint64_t milliseconds) {
  using Rep = std::chrono::milliseconds::rep;
  // Zero becomes 1 ms, since a zero limit would time out before the first read. Values past the
  // rep's maximum are clamped to it, so UINT64_MAX gives the largest signed millisecond count.
  if (milliseconds == 0) return std::chrono::milliseconds(1);
  if (milliseconds > static_cast<uint64_t>(std::numeric_limits<Rep>::max()))
    return std::chrono::milliseconds(std::numeric_limits<Rep>::max());
  return std::chrono::milliseconds(static_cast<Rep>(milliseconds));
}

Result<DatamegaReply> datamega_transact(SerialLink& link, uint8_t& seq, uint8_t command, std::string_view data,
                                        std::chrono::milliseconds response_timeout) {
  const uint8_t frame_seq = seq;
  // The counter advances before validation, so a rejected request still uses up its SEQ value, and
  // the next call sends the following one.
  seq = datamega::next_seq(seq);
  if (frame_seq < 0x20) return fail(DriverError::serial(fmt::format("Datamega : SEQ hors plage : 0x{:02X}", frame_seq)));
  if (command < 0x20) return fail(DriverError::serial(fmt::format("Datamega : CMD hors plage : 0x{:02X}", command)));
  if (auto checked = datamega::check_request_data(data); !checked) return fail(checked.error());

  const auto frame = datamega::encode_request(
      frame_seq, command, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  (void)link.clear(ClearDirection::Input);
  if (auto written = link.write_all(frame); !written)
    return fail(DriverError::serial(fmt::format("Datamega, écriture : {}", written.error().text)));
  if (auto flushed = link.flush(); !flushed)
    return fail(DriverError::serial(fmt::format("Datamega, flush : {}", flushed.error().text)));

  // The timeout clock starts after the flush, so write time does not count against the response
  // limit.
  const auto start = Clock::now();
  std::vector<uint8_t> reply;
  reply.reserve(datamega::kMaxFrame);
  bool begun = false;
  std::array<uint8_t, 256> chunk{};
  for (;;) {
    // Judged as elapsed >= limit: a huge limit cannot overflow the clock.
    if (elapsed_since(start) >= response_timeout) return fail(DriverError::datamega_timeout());
    auto got = link.read(chunk);
    if (!got) {
      // A read that times out is only one polling step. The loop retries until the overall
      // response limit is reached.
      if (got.error().timed_out) continue;
      return fail(DriverError::serial(fmt::format("Datamega, lecture : {}", got.error().text)));
    }
    for (std::size_t i = 0; i < *got; ++i) {
      const uint8_t b = chunk[i];
      if (!begun) {
        // Bytes before SOH are skipped and do not count toward kMaxFrame.
        if (b != datamega::SOH) continue;
        begun = true;
      }
      // No frame the protocol allows is longer: a device that streams bytes without ETX
      // is not read any further, whatever the response timeout.
      if (reply.size() == datamega::kMaxFrame) {
        return fail(DriverError::serial(fmt::format(
            "Datamega : réponse sans ETX après {} octets (trame de {} octets au plus)", reply.size(),
            datamega::kMaxFrame)));
      }
      reply.push_back(b);
      if (b != datamega::ETX) continue;
      // The frame is parsed at the first ETX after SOH. A parse failure is returned as is, with no
      // search for a later frame.
      auto parsed = datamega_parse_frame(reply);
      if (!parsed) return parsed;
      // A reply with a different SEQ, for example one left from an earlier request, ends the
      // exchange with an error rather than being skipped.
      if (parsed->seq != frame_seq)
        return fail(DriverError::serial(fmt::format("Datamega : SEQ inattendu (attendu 0x{:02X}, reçu 0x{:02X})",
                                                    frame_seq, parsed->seq)));
      if (parsed->cmd != command)
        return fail(DriverError::serial(fmt::format("Datamega : CMD inattendu (attendu 0x{:02X}, reçu 0x{:02X})",
                                                    command, parsed->cmd)));
      return parsed;
    }
  }
}

}  // namespace eovanti
