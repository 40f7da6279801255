#pragma once
// Control of the per-user background agent that runs the driver (`--driver-only`):
// its state, its property list, loading and stopping (the install is in
// agent_install.hpp, the port check in http_port_probe.hpp). Every operation blocks while a tool runs; the window calls only
// launchctl_list (on its own thread), the service actions call the rest.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gui/service/service_status.hpp"
#include "gui/service/service_tools.hpp"

namespace eovanti::gui {

// Success, or the French text of the failure.
using ServiceOutcome = std::expected<void, std::string>;

// $HOME/Library/LaunchAgents/com.korvane.mcf-driver.plist (relative when HOME is unset).
std::filesystem::path launch_agent_plist_path();

// NotInstalled without running anything when there is no property list; otherwise
// Running when "list" ends with status 0 and "PID" in its output, else Stopped (also
// when the tool cannot start or outlives its time limit, after which it is killed).
ServiceStatus launchctl_list(const ServiceTools& tools = default_service_tools());

// "gui/" followed by the user id that the id program gives.
std::string launchd_gui_domain(const ServiceTools& tools = default_service_tools());

// Whether the agent's job is loaded, as "list" answers: Loaded when it ends with status
// 0, NotLoaded when it ends with another status, Unknown when it cannot start, outlives
// its time limit or is ended by a signal.
enum class AgentLoad { Loaded, NotLoaded, Unknown };
AgentLoad launchctl_loaded(const ServiceTools& tools = default_service_tools());

// "bootout" of the agent's service target first, whatever it answers: a job still
// loaded without a process (its program ended and waits to be started again) would
// refuse the load and keep the property list it was loaded from. Then "bootstrap" into
// the user's domain; when that fails, "load", whose result decides.
ServiceOutcome launchctl_bootstrap(const ServiceTools& tools = default_service_tools());

// Runs "kill SIGTERM", "bootout" and "unload", always all three. Done when "bootout" or
// "unload" succeeded (either ends the job and waits for its process), or else when the
// job is not loaded; a "kill" alone is no stop (the job would start its program again).
ServiceOutcome stop_service(const ServiceTools& tools = default_service_tools());

// The program the agent must run for the given running executable: that executable,
// or for the window-only build (file stem "e-ovanti-gui") its sibling e-ovanti or
// e-ovanti-driver.
std::expected<std::filesystem::path, std::string> agent_program_for(const std::filesystem::path& executable);

// &, <, >, " and ' as XML entities.
std::string xml_escape(std::string_view text);

// The 24-line property list of the agent.
std::string launch_agent_plist(std::string_view executable, std::string_view working_dir);

}  // namespace eovanti::gui
