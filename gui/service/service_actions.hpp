#pragma once
// The five things the window does to the background agent. Each starts a detached thread
// of its own that runs the steps, sends exactly one ServiceActionResult on the given
// channel and ends; on success the result carries the agent's state read afterwards.
// Only one action may run at a time: the caller (the service buttons) sees to that.

#include <filesystem>
#include <vector>

#include "gui/service/service_action_channel.hpp"
#include "gui/service/service_tools.hpp"
#include "gui/status/profile_status.hpp"

namespace eovanti::gui {

void start_service_action(ServiceActionSender result, std::vector<ProbeTarget> targets,
                          ServiceTools tools = default_service_tools());
void stop_service_action(ServiceActionSender result, ServiceTools tools = default_service_tools());
void uninstall_service_action(ServiceActionSender result, ServiceTools tools = default_service_tools());
void update_service_action(ServiceActionSender result, std::filesystem::path working_dir,
                           std::vector<ProbeTarget> targets, ServiceTools tools = default_service_tools());
void install_service_action(ServiceActionSender result, std::filesystem::path working_dir,
                            std::vector<ProbeTarget> targets, ServiceTools tools = default_service_tools());

}  // namespace eovanti::gui
