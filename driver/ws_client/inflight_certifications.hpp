#pragma once
// The certifications in progress, process-wide: the (profile number, operation key)
// pairs being certified. A pair is claimed before the second journal lookup and given
// back once the result is recorded (or the certification failed, or was dropped), so
// that one operation key is never certified twice at once, even across a reconnection
// of the hosted-service link.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "driver/errors/driver_error.hpp"
#include "driver/context/poison_lock.hpp"

namespace eovanti {

inline constexpr std::string_view kInflightLockPoisoned = "Verrou des certifications en cours";

using InflightKey = std::pair<std::uint64_t, std::string>;
using InflightSet = PoisonLocked<std::set<InflightKey>>;

// The process-wide set (created on first use).
InflightSet& inflight_certifications();

// Removes the pair under the set's lock; a poisoned lock removes nothing and reports
// nothing.
void release_inflight_key(InflightSet& set, std::uint64_t profile_number, std::string_view operation_key);
void release_inflight_key(std::uint64_t profile_number, std::string_view operation_key);

// A claimed pair; gives it back when destroyed (every way out, a dropped coroutine
// included).
class InflightClaim {
 public:
  InflightClaim(InflightClaim&& other) noexcept
      : set_(std::exchange(other.set_, nullptr)), profile_(other.profile_), key_(std::move(other.key_)) {}
  InflightClaim& operator=(InflightClaim&&) = delete;
  InflightClaim(const InflightClaim&) = delete;
  InflightClaim& operator=(const InflightClaim&) = delete;
  ~InflightClaim() {
    if (set_ != nullptr) release_inflight_key(*set_, profile_, key_);
  }

 private:
  friend Result<InflightClaim> claim_inflight_key(InflightSet&, std::uint64_t, std::string);
  InflightClaim(InflightSet& set, std::uint64_t profile, std::string key)
      : set_(&set), profile_(profile), key_(std::move(key)) {}

  InflightSet* set_;
  std::uint64_t profile_;
  std::string key_;
};

// Inserts the pair. Already present: DEVICE_BUSY; poisoned lock: INTERNAL_ERROR
// "Verrou des certifications en cours".
Result<InflightClaim> claim_inflight_key(InflightSet& set, std::uint64_t profile_number, std::string operation_key);

// Whether the pair is claimed (false when the lock is poisoned).
bool is_inflight(InflightSet& set, std::uint64_t profile_number, std::string_view operation_key);

}  // namespace eovanti
