#pragma once
// The poll targets of a configuration: one per active profile.

#include "gui/config/gui_config.hpp"
#include "gui/status/status_worker.hpp"

namespace eovanti {

// One target per active profile (the first mcf_count profiles, at most as many as the
// list holds), in profile order, numbered from 1.
ProbeTargetList build_probe_targets(const GuiConfig& config);

}  // namespace eovanti
