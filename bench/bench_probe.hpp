#pragma once
// Counters shared between the benchmark's preloaded probe (bench_probe.cpp, inside the
// driver's process) and bench-load: how many journal syncs and simulator sleeps the
// driver made and how long they lasted in total. The probe maps the file named by
// EOVANTI_BENCH_PROBE; bench-load maps the same file and reads the counters before and
// after each bill, so that each round trip can be split into the driver's own work,
// its fsync/fdatasync calls and the simulated device's sleeps.

#include <atomic>
#include <cstdint>

namespace eovanti::bench {

inline constexpr const char* kProbeFileVariable = "EOVANTI_BENCH_PROBE";

struct ProbeCounters {
  std::atomic<std::uint64_t> sync_calls;
  std::atomic<std::uint64_t> sync_ns;
  std::atomic<std::uint64_t> sleep_calls;
  std::atomic<std::uint64_t> sleep_ns;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "counters shared between processes");

}  // namespace eovanti::bench
