#pragma once
// Name look-up for the status poll with a wait that ends on time. The system's resolver
// cannot be interrupted (a name server that never answers holds getaddrinfo for its own
// time-outs, and cancelling an asynchronous resolve waits for it all the same), so each
// look-up runs on a thread of its own that nobody waits for beyond their deadline.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace eovanti {

// The IP addresses of a host name, as numeric texts, or the text of the failure.
using NameLookupResult = std::expected<std::vector<std::string>, std::string>;

// A blocking look-up; it may take as long as it likes.
using NameLookup = std::function<NameLookupResult(const std::string& host)>;

// getaddrinfo for TCP, with the address-configured filter.
NameLookupResult system_name_lookup(const std::string& host);

class NameResolver {
 public:
  explicit NameResolver(NameLookup lookup = system_name_lookup);

  // The look-up's answer, or nullopt when `deadline` came first. A look-up of the same
  // host that is still running is joined rather than started again, so a resolver that
  // hangs holds one thread per host, however many polls ask meanwhile.
  std::optional<NameLookupResult> resolve(const std::string& host, std::chrono::steady_clock::time_point deadline);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The resolver of the real polls, for the life of the process.
NameResolver& system_name_resolver();

}  // namespace eovanti
