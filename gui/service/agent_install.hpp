#pragma once
// Installing or updating the background agent: the property list for the driver beside
// the running executable, written over any old one and loaded.

#include <filesystem>
#include <vector>

#include "gui/service/launch_agent.hpp"
#include "gui/status/profile_status.hpp"

namespace eovanti::gui {

// Finds the driver to run, stops a running agent, checks that the targets' HTTP
// addresses are free, writes the property list (with `working_dir` as the agent's
// working directory) and loads it. The first failure ends the procedure with its text;
// nothing is rolled back.
ServiceOutcome install_service(const std::filesystem::path& working_dir, const std::vector<ProbeTarget>& targets,
                               const ServiceTools& tools = default_service_tools());

}  // namespace eovanti::gui
