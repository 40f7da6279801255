// The benchmark's probe, preloaded into the driver (LD_PRELOAD) by bench/run for the
// bill phases only: it wraps fsync, fdatasync, nanosleep and clock_nanosleep, times each
// call and adds it to the counters of bench_probe.hpp, in a file shared with
// bench-load. It also wraps the socket receives and sends: the first receive of a
// message (kProbeMessageBytes or more) on a socket starts a clock that the next send of
// that size on the same socket stops, just before the bytes go out, so that bench-load
// finds the time added when the reply reaches it. Without EOVANTI_BENCH_PROBE (or when
// the file cannot be mapped) the wrappers only pass the calls on. Not part of the
// driver: nothing links it.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <array>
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

// Per socket descriptor: when its unanswered message arrived (0: none). Descriptors
// beyond the table are not followed.
std::array<std::atomic<std::uint64_t>, 1024> g_received_at{};

// The clock of descriptor `fd` for a call that moved `bytes`, or null when the call does
// not count: no counters, a descriptor beyond the table, or fewer bytes than a message.
std::atomic<std::uint64_t>* message_clock(int fd, long long bytes) {
  if (!g_counters || bytes < eovanti::bench::kProbeMessageBytes || fd < 0 ||
      static_cast<std::size_t>(fd) >= g_received_at.size())
    return nullptr;
  return &g_received_at[static_cast<std::size_t>(fd)];
}

void note_received(int fd, ssize_t bytes) {
  std::atomic<std::uint64_t>* clock = message_clock(fd, bytes);
  if (!clock) return;
  std::uint64_t none = 0;  // a message read in several pieces counts from its first
  clock->compare_exchange_strong(none, now_ns(), std::memory_order_relaxed);
}

void note_answer(int fd, std::size_t bytes) {
  std::atomic<std::uint64_t>* clock = message_clock(fd, static_cast<long long>(bytes));
  if (!clock) return;
  const std::uint64_t since = clock->exchange(0, std::memory_order_relaxed);
  if (since == 0) return;
  g_counters->answer_ns.fetch_add(now_ns() - since, std::memory_order_relaxed);
  g_counters->answer_calls.fetch_add(1, std::memory_order_release);
}

std::size_t message_bytes(const struct msghdr* message) {
  std::size_t total = 0;
  for (std::size_t i = 0; message && i < message->msg_iovlen; ++i) total += message->msg_iov[i].iov_len;
  return total;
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

ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  static auto real = next_symbol<ssize_t (*)(int, void*, size_t, int)>("recv");
  const ssize_t got = real(fd, buffer, length, flags);
  note_received(fd, got);
  return got;
}

ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* from, socklen_t* from_length) {
  static auto real = next_symbol<ssize_t (*)(int, void*, size_t, int, struct sockaddr*, socklen_t*)>("recvfrom");
  const ssize_t got = real(fd, buffer, length, flags, from, from_length);
  note_received(fd, got);
  return got;
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
  static auto real = next_symbol<ssize_t (*)(int, struct msghdr*, int)>("recvmsg");
  const ssize_t got = real(fd, message, flags);
  note_received(fd, got);
  return got;
}

ssize_t send(int fd, const void* buffer, size_t length, int flags) {
  static auto real = next_symbol<ssize_t (*)(int, const void*, size_t, int)>("send");
  note_answer(fd, length);
  return real(fd, buffer, length, flags);
}

ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const struct sockaddr* to, socklen_t to_length) {
  static auto real = next_symbol<ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t)>("sendto");
  note_answer(fd, length);
  return real(fd, buffer, length, flags, to, to_length);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  static auto real = next_symbol<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg");
  note_answer(fd, message_bytes(message));
  return real(fd, message, flags);
}

}  // extern "C"
