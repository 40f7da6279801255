/*
 * Runs one numbered request and reply over a SerialLink. bcc_exchange advances the caller's
 * sequence counter, checks the DATA length and encodes the frame once, then loops. write_frame
 * sends the frame under the write timeout and restores the port's previous timeout. read_reply
 * gathers bytes until it sees a NAK, an ETX-terminated frame or the end of the response time. A
 * NAK resends the identical frame, with the same sequence number, until the allowance is spent. A
 * timeout logs any partial data. A complete frame goes to korvane::parse_reply with the expected
 * sequence and command. is_semaphore_timeout classifies serial errors by their text.
 */
#include "driver/korvane/bcc_exchange.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "driver/common/unicode_text.hpp"
#include "driver/logging/log.hpp"
#include "driver/korvane/korvane_frame.hpp"

namespace eovanti {

namespace {

using Clock = std::chrono::steady_clock;

// Writes the frame under the write timeout and puts the port's timeout back.
Status write_frame(SerialLink& link, std::span<const uint8_t> frame, std::chrono::milliseconds write_timeout) {
  const auto previous = link.timeout();
  link.set_timeout(write_timeout);
  auto written = link.write_all(frame);
  // The previous timeout is restored before the write result is checked, so a failed write also
  // leaves the port as it was.
  link.set_timeout(previous);
  if (!written) return fail(DriverError::serial(fmt::format("Erreur d'écriture : {}", written.error().text)));
  return {};
}

enum class ReadOutcome { Frame, Nak, TimedOut };

// The byte and SYN counters exist only for the incomplete-reply log line.
struct ReadPhase {
  ReadOutcome outcome = ReadOutcome::TimedOut;
  std::vector<uint8_t> frame;
  std::size_t bytes_received = 0;
  std::size_t syn_received = 0;
};

// Collects one reply frame, or stops at a NAK or at the end of the response time.
Result<ReadPhase> read_reply(SerialLink& link, std::chrono::milliseconds response_timeout) {
  ReadPhase phase;
  const auto start = Clock::now();
  std::array<uint8_t, 256> chunk{};
  // A single deadline covers the whole reply, not each read. A read that times out just loops
  // until that deadline.
  while (Clock::now() - start < response_timeout) {
    auto got = link.read(chunk);
    if (!got) {
      if (got.error().timed_out) continue;
      return fail(DriverError::serial(got.error().text));
    }
    const std::size_t n = *got;
    if (n == 0) continue;
    phase.bytes_received += n;
    // SYN bytes are counted over everything received, including SYN bytes that arrive inside a
    // frame.
    for (std::size_t i = 0; i < n; ++i)
      if (chunk[i] == korvane::SYN) ++phase.syn_received;

    for (std::size_t i = 0; i < n; ++i) {
      const uint8_t b = chunk[i];
      // SYN is skipped, and NAK recognised, only before the first frame byte. Any other byte
      // starts the frame, and after that SYN and NAK are stored as data.
      if (phase.frame.empty()) {
        if (b == korvane::SYN) continue;
        if (b == korvane::NAK) {
          phase.outcome = ReadOutcome::Nak;
          return phase;
        }
      }
      // The size check comes before push_back, so the frame never grows past kMaxReplyFrame bytes.
      if (phase.frame.size() >= korvane::kMaxReplyFrame)
        return fail(DriverError::serial("Réponse MCF trop longue ou sans terminaison"));
      phase.frame.push_back(b);
      // Returns at the first ETX; any later bytes in the same chunk are not kept.
      if (b == korvane::ETX) {
        phase.outcome = ReadOutcome::Frame;
        return phase;
      }
    }
  }
  phase.outcome = ReadOutcome::TimedOut;
  return phase;
}

}  // namespace

void nak_retry_event(unsigned attempt, unsigned allowed, uint8_t seq) {
  log_warn(log_target::serial, "[MCF] NAK reçu (tentative {}/{}), relance avec SEQ=0x{:02X}", attempt, allowed, seq);
}

void incomplete_reply_event(uint8_t command, uint64_t timeout_ms, std::size_t bytes_received, std::size_t syn_received,
                            std::size_t partial_frame) {
  log_warn(log_target::serial,
           "[MCF] Pas de réponse complète à 0x{:02X} en {} ms : {} octet(s) reçu(s), {} SYN, trame partielle de {} "
           "octet(s)",
           command, timeout_ms, bytes_received, syn_received, partial_frame);
}

Result<KorvaneReply> bcc_exchange(SerialLink& link, uint8_t& seq_counter, uint8_t command, std::string_view data,
                                  std::chrono::milliseconds response_timeout, unsigned nak_resends,
                                  std::chrono::milliseconds write_timeout) {
  const uint8_t seq = seq_counter;
  // The counter advances before the length check, so even a command rejected here uses up a
  // sequence number.
  seq_counter = korvane::next_seq(seq);

  if (data.size() > korvane::kMaxDataBytes)
    return fail(DriverError::validation(fmt::format("{} : commande trop longue après encodage ({} octets, maximum {})",
                                                    fmt::format("commande 0x{:02X}", command), data.size(),
                                                    korvane::kMaxDataBytes)));

  const std::span<const uint8_t> data_bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  // The frame is encoded once, so every resend writes exactly the same bytes and sequence number.
  const std::vector<uint8_t> frame = korvane::encode_request(seq, command, data_bytes);

  unsigned resends = 0;
  for (;;) {
    if (auto written = write_frame(link, frame, write_timeout); !written) return fail(written.error());

    auto phase = read_reply(link, response_timeout);
    if (!phase) return fail(phase.error());

    switch (phase->outcome) {
      case ReadOutcome::Nak:
        // With nak_resends 0 the first NAK fails. With 3, the frame is written at most four times.
        if (resends == nak_resends) return fail(DriverError::mcf_nak());
        ++resends;
        nak_retry_event(resends, nak_resends, seq);
        continue;
      case ReadOutcome::TimedOut:
        // The log line is written only when something arrived; total silence just returns the
        // timeout.
        if (phase->bytes_received > 0)
          incomplete_reply_event(command, static_cast<uint64_t>(response_timeout.count()), phase->bytes_received,
                                 phase->syn_received, phase->frame.size());
        return fail(DriverError::mcf_timeout());
      case ReadOutcome::Frame: {
        auto reply = korvane::parse_reply(phase->frame, seq, command);
        // A parse failure is returned unchanged, without a resend count.
        if (reply) reply->resends = resends;
        return reply;
      }
    }
  }
}

bool is_semaphore_timeout(const DriverError& error) {
  // Other error kinds are rejected before their text is examined.
  if (error.kind() != ErrorKind::DeviceNotConnected && error.kind() != ErrorKind::SerialError) return false;
  // ascii_lower changes only ASCII letters, so the accented letters of the French wording must
  // match exactly as written.
  const std::string text = ascii_lower(error.text());
  return text.find("os error 121") != std::string::npos || text.find("semaphore timeout") != std::string::npos ||
         text.find("délai de temporisation du sémaphore") != std::string::npos;
}

}  // namespace eovanti
