/*
 * Runs blocking host-name look-ups on detached threads and lets each caller wait only until its
 * own deadline. Callers asking for the same host share one Pending entry in the map, under the
 * mutex. The look-up thread stores the result, removes the entry and wakes the waiters through the
 * condition variable. Threads hold the Shared state by shared_ptr, so it stays valid after a
 * waiter gives up or the resolver is gone.
 */
#include "gui/status/name_resolver.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "driver/common/exception_text.hpp"

namespace eovanti {

struct NameResolver::Shared {
  struct Pending {
    // Empty while the look-up runs; the thread sets it once, under the mutex.
    std::optional<NameLookupResult> result;
  };

  NameLookup lookup;
  std::mutex mutex;
  std::condition_variable finished;
  // Only running look-ups are here; a finished one is removed, so a later resolve starts afresh
  // instead of reusing an old answer.
  std::map<std::string, std::shared_ptr<Pending>> running;  // by host
};

namespace {

// Turns any exception into an error result, so none escapes the detached thread and calls
// std::terminate.
NameLookupResult run_lookup(const NameLookup& lookup, const std::string& host) {
  try {
    return lookup(host);
  } catch (...) {
    return std::unexpected(exception_message(std::current_exception()));
  }
}

}  // namespace

NameLookupResult system_name_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
    return std::unexpected(std::string(::gai_strerror(rc)));
  }
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST];
    // Each address is turned back into numeric text in getaddrinfo's order; an entry that fails
    // conversion is skipped, so success may hold an empty list.
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      addresses.emplace_back(text);
    }
  }
  ::freeaddrinfo(found);
  return addresses;
}

NameResolver::NameResolver(NameLookup lookup) : shared_(std::make_shared<Shared>()) {
  shared_->lookup = std::move(lookup);
}

std::optional<NameLookupResult> NameResolver::resolve(const std::string& host,
                                                       std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  // operator[] inserts an empty pointer for a host with no running look-up, which the next check
  // sees.
  std::shared_ptr<Shared::Pending>& slot = shared_->running[host];
  if (!slot) {
    slot = std::make_shared<Shared::Pending>();
    try {
      // Captures copies of the shared state, host and Pending, not `this`, so the thread needs
      // nothing from the caller.
      std::thread([shared = shared_, host, pending = slot] {
        NameLookupResult result = run_lookup(shared->lookup, host);
        std::lock_guard done(shared->mutex);
        pending->result = std::move(result);
        // Removes only this look-up's own entry, never another Pending for the same host.
        if (const auto it = shared->running.find(host); it != shared->running.end() && it->second == pending) {
          shared->running.erase(it);
        }
        // notify_all: several callers may wait on this host, and waiters on other hosts share the
        // variable and recheck their own predicate.
        shared->finished.notify_all();
      }).detach();
    } catch (...) {
      // The thread could not start: the empty entry goes, so the next call tries again, and this
      // caller gets an error rather than a time-out.
      shared_->running.erase(host);
      return NameLookupResult(std::unexpected(exception_message(std::current_exception())));
    }
  }
  // A copy, since the thread may erase the map entry that `slot` refers to while this caller waits
  // unlocked.
  const std::shared_ptr<Shared::Pending> pending = slot;
  // The predicate is checked before waiting, so a result already there is returned even past the
  // deadline; a time-out leaves the look-up running for later calls to join.
  if (!shared_->finished.wait_until(lock, deadline, [&] { return pending->result.has_value(); })) return std::nullopt;
  return *pending->result;
}

NameResolver& system_name_resolver() {
  // Never destroyed: the poll's detached threads may still use it while the process ends.
  static NameResolver* const resolver = new NameResolver();
  return *resolver;
}

}  // namespace eovanti
