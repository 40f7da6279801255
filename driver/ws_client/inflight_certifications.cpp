/*
 * Keeps one process-wide set of claimed (profile number, operation key) pairs, and each function
 * takes the set's lock for a single lookup or change. claim_inflight_key returns an InflightClaim
 * whose destructor calls release_inflight_key, so a pair stays claimed for as long as its claim
 * lives.
 */
#include "driver/ws_client/inflight_certifications.hpp"

namespace eovanti {

InflightSet& inflight_certifications() {
  // Built on the first call; every later call returns this same set.
  static InflightSet set;
  return set;
}

void release_inflight_key(InflightSet& set, std::uint64_t profile_number, std::string_view operation_key) {
  auto guard = set.lock();
  if (!guard) return;
  (*guard)->erase(InflightKey{profile_number, std::string(operation_key)});
}

void release_inflight_key(std::uint64_t profile_number, std::string_view operation_key) {
  release_inflight_key(inflight_certifications(), profile_number, operation_key);
}

Result<InflightClaim> claim_inflight_key(InflightSet& set, std::uint64_t profile_number, std::string operation_key) {
  auto guard = set.lock();
  if (!guard) return fail(DriverError::internal(std::string(kInflightLockPoisoned)));
  // The key is copied here because operation_key is then moved into the claim.
  auto [it, inserted] = (*guard)->insert(InflightKey{profile_number, operation_key});
  (void)it;
  if (!inserted) return fail(DriverError::device_busy());
  return InflightClaim(set, profile_number, std::move(operation_key));
}

bool is_inflight(InflightSet& set, std::uint64_t profile_number, std::string_view operation_key) {
  auto guard = set.lock();
  if (!guard) return false;
  return (*guard)->contains(InflightKey{profile_number, std::string(operation_key)});
}

}  // namespace eovanti
