/*
 * Copies the poll-related settings of each active profile into a ProbeTarget.
 */
#include "gui/status/probe_targets.hpp"

#include <algorithm>

namespace eovanti {

ProbeTargetList build_probe_targets(const GuiConfig& config) {
  // The minimum is taken in 64 bits before narrowing, so a large mcf_count cannot index past the
  // list: 3 with 2 profiles gives 2 targets, 0 gives none.
  const std::size_t active =
      static_cast<std::size_t>(std::min<std::uint64_t>(config.mcf_count, config.profiles.size()));
  ProbeTargetList targets;
  targets.reserve(active);
  for (std::size_t i = 0; i < active; ++i) {
    const McfProfileConfig& profile = config.profiles[i];
    targets.push_back(ProbeTarget{
        .device_dtr = profile.device_dtr,
        .driver_host = profile.driver_host,
        .http_api_token = profile.http_api_token,
        .device_port = profile.device_port,
        .device_vid = profile.device_vid,
        .device_pid = profile.device_pid,
        .profile_number = i + 1,
        .device_write_timeout_ms = profile.device_write_timeout_ms,
        .device_baud = profile.device_baud,
        .driver_port = profile.driver_port,
    });
  }
  return targets;
}

}  // namespace eovanti
