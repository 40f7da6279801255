// The benchmark's probe, preloaded into the driver (LD_PRELOAD) by bench/run for the
// bill phases only: it wraps fsync, fdatasync, nanosleep and clock_nanosleep, times each
// call and adds it to the counters of bench_probe.hpp, in a file shared with
// bench-load. Without EOVANTI_BENCH_PROBE (or when the file cannot be mapped) the
// wrappers only pass the calls on. Not part of the driver: nothing links it.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "bench/bench_probe.hpp"

namespace {

using eovanti::bench::ProbeCounters;

ProbeCounters* g_counters = nullptr;

ProbeCounters* map_counters() {
  const char* path = std::getenv(eovanti::bench::kProbeFileVariable);
  if (!path || !*path) return nullptr;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  void* memory = MAP_FAILED;
  if (::ftruncate(fd, 4096) == 0) memory = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return memory == MAP_FAILED ? nullptr : static_cast<ProbeCounters*>(memory);
}

__attribute__((constructor)) void probe_start() { g_counters = map_counters(); }

std::uint64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

template <class F>
F next_symbol(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Runs the real call and adds its duration to one pair of counters.
template <class Call>
auto timed(std::atomic<std::uint64_t> ProbeCounters::*calls, std::atomic<std::uint64_t> ProbeCounters::*ns,
           Call call) {
  ProbeCounters* counters = g_counters;
  if (!counters) return call();
  const std::uint64_t start = now_ns();
  auto result = call();
  (counters->*ns).fetch_add(now_ns() - start, std::memory_order_relaxed);
  (counters->*calls).fetch_add(1, std::memory_order_release);
  return result;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static auto real = next_symbol<int (*)(int)>("fsync");
  return timed(&ProbeCounters::sync_calls, &ProbeCounters::sync_ns, [&] { return real(fd); });
}

int fdatasync(int fd) {
  static auto real = next_symbol<int (*)(int)>("fdatasync");
  return timed(&ProbeCounters::sync_calls, &ProbeCounters::sync_ns, [&] { return real(fd); });
}

int nanosleep(const struct timespec* request, struct timespec* remaining) {
  static auto real = next_symbol<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
  return timed(&ProbeCounters::sleep_calls, &ProbeCounters::sleep_ns, [&] { return real(request, remaining); });
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* remaining) {
  static auto real =
      next_symbol<int (*)(clockid_t, int, const struct timespec*, struct timespec*)>("clock_nanosleep");
  return timed(&ProbeCounters::sleep_calls, &ProbeCounters::sleep_ns,
               [&] { return real(clock, flags, request, remaining); });
}

}  // extern "C"
