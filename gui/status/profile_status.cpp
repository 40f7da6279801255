/*
 * Defines the health test that the status debounce applies to the previous status.
 */
#include "gui/status/profile_status.hpp"

namespace eovanti {

bool is_healthy(const ProfileStatus& status) {
  return status.health_ok && !status.mismatch && (status.connected || status.mock);
}

}  // namespace eovanti
