#pragma once
// The check, before the driver is started, that no other program listens on the HTTP
// address of an active profile.

#include <vector>

#include "gui/service/launch_agent.hpp"
#include "gui/status/profile_status.hpp"

namespace eovanti::gui {

// Listens on the HTTP address of every target in turn (host trimmed of white space and
// brackets); every listener stays open until all are tried, so two targets on one
// address collide. The first address that cannot be listened on fails the check.
ServiceOutcome probe_http_ports(const std::vector<ProbeTarget>& targets);

}  // namespace eovanti::gui
