#pragma once
// Counters shared between the benchmark's preloaded probe (bench_probe.cpp, inside the
// driver's process) and bench-load: how many journal syncs and simulator sleeps the
// driver made and how long they lasted in total, and how long it held each message it
// answered (from the receipt of a message on a socket to the start of the reply on that
// socket). The probe maps the file named by EOVANTI_BENCH_PROBE; bench-load maps the
// same file and reads the counters before and after each bill, so that each round trip
// can be split into the driver's own work, its fsync/fdatasync calls, the simulated
// device's sleeps, and the loopback legs to the driver and back.

#include <atomic>
#include <cstdint>

namespace eovanti::bench {

inline constexpr const char* kProbeFileVariable = "EOVANTI_BENCH_PROBE";

struct ProbeCounters {
  std::atomic<std::uint64_t> sync_calls;
  std::atomic<std::uint64_t> sync_ns;
  std::atomic<std::uint64_t> sleep_calls;
  std::atomic<std::uint64_t> sleep_ns;
  std::atomic<std::uint64_t> answer_calls;
  std::atomic<std::uint64_t> answer_ns;
};

// Only messages of at least this many bytes on the wire count as a message and its
// answer: a BILL and its BILL_RESULT are larger, a ping or pong frame is not.
inline constexpr long kProbeMessageBytes = 256;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "counters shared between processes");

}  // namespace eovanti::bench
