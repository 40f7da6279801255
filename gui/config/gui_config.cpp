/*
 * Helpers for default profile names, legacy conversion and the active-profile count.
 */
#include "gui/config/gui_config.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace eovanti {

std::string default_profile_name(std::size_t number) { return fmt::format("MCF {}", number); }

GuiConfig gui_config_from_legacy(const LegacyDriverConfig& legacy) {
  GuiConfig config;
  // Assigning through the base-class reference copies only the shared settings, so the profile
  // keeps its default name.
  static_cast<McfDeviceSettings&>(config.profiles.front()) = legacy;
  return config;
}

std::size_t active_profile_count(const GuiConfig& config) {
  const std::uint64_t n = std::min<std::uint64_t>({config.profiles.size(), config.mcf_count, config.capacity});
  return static_cast<std::size_t>(n);
}

}  // namespace eovanti
