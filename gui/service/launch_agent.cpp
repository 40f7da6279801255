/*
 * Drives the user's launchd agent through the external tools named in ServiceTools, each run with
 * run_program. It finds the property list under HOME, reads the agent's state from the list tool,
 * loads, reloads or stops the agent, and builds the property list text. Admin runs inherit the
 * standard streams. List runs collect their output within tools.list_time_limit.
 */
#include "gui/service/launch_agent.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "driver/common/os_error.hpp"
#include "driver/common/unicode_text.hpp"
#include "gui/service/executable_path.hpp"
#include "gui/service/process_runner.hpp"

namespace eovanti::gui {

namespace fs = std::filesystem;

namespace {

// Returned by stop_service when no unload succeeded and the list tool did not report the agent as
// not loaded.
constexpr const char* kNotConfirmed = "launchctl n'a pas confirmé l'arrêt du processus";

RunOutcome run_admin(const ServiceTools& tools, std::vector<std::string> arguments) {
  // Admin commands pass no time limit, unlike run_list.
  return run_program(RunRequest{tools.admin_program, std::move(arguments), false, StandardStreams::Inherited, {}});
}

// "{program}: {error}" when the tool could not start, "{program} : statut de sortie
// inconnu ({error})" when how it ended could not be collected, "{program} a échoué
// (code {})" when it ended otherwise than with status 0.
std::string admin_failure_text(const ServiceTools& tools, const RunOutcome& outcome) {
  if (outcome.start_error) return fmt::format("{}: {}", tools.admin_program, os_error_text(*outcome.start_error));
  if (outcome.wait_error) {
    return fmt::format("{} : statut de sortie inconnu ({})", tools.admin_program, os_error_text(*outcome.wait_error));
  }
  // The exit code is shown as Some(n) or None. For example, status 3 gives "a échoué (code
  // Some(3))".
  const std::string code = outcome.exit_code ? fmt::format("Some({})", *outcome.exit_code) : "None";
  return fmt::format("{} a échoué (code {})", tools.admin_program, code);
}

// "list" of the agent's label, its output collected, within the list time limit.
RunOutcome run_list(const ServiceTools& tools) {
  return run_program(RunRequest{tools.list_program, {"list", kLaunchAgentLabel}, true, StandardStreams::Collected,
                                tools.list_time_limit});
}

}  // namespace

fs::path launch_agent_plist_path() {
  const char* home = std::getenv("HOME");
  // When HOME is unset, the path becomes the relative "Library/LaunchAgents/<label>.plist",
  // resolved from the current directory.
  return fs::path(home ? home : "") / "Library/LaunchAgents" / (std::string(kLaunchAgentLabel) + ".plist");
}

ServiceStatus launchctl_list(const ServiceTools& tools) {
  std::error_code ec;
  const auto state = fs::status(launch_agent_plist_path(), ec);
  // With no property list on disk, or a status error, the result is NotInstalled and the list tool
  // is not run.
  if (ec || !fs::exists(state)) return ServiceStatus::NotInstalled;
  const RunOutcome outcome = run_list(tools);
  // Running is reported only when list succeeds and its output contains "PID". A failed list, or a
  // loaded agent without that text, gives Stopped.
  if (outcome.succeeded() && utf8_lossy(outcome.out).find("PID") != std::string::npos) return ServiceStatus::Running;
  return ServiceStatus::Stopped;
}

AgentLoad launchctl_loaded(const ServiceTools& tools) {
  const RunOutcome outcome = run_list(tools);
  // A time-out or a missing exit code gives Unknown. Code 0 gives Loaded, and any other code gives
  // NotLoaded, which stop_service treats as stopped.
  if (outcome.timed_out || !outcome.exit_code) return AgentLoad::Unknown;
  return *outcome.exit_code == 0 ? AgentLoad::Loaded : AgentLoad::NotLoaded;
}

std::string launchd_gui_domain(const ServiceTools& tools) {
  const RunOutcome outcome =
      run_program(RunRequest{tools.id_program, {"-u"}, true, StandardStreams::Collected, std::nullopt});
  std::string uid = "501";
  // When the tool could not start, the default set above is kept.
  if (outcome.started()) {
    uid = std::string(trim_white_space(utf8_lossy(outcome.out)));
    // A tool that failed or printed no user id: the user id is this process's own, which
    // is what the tool reports when it works.
    const bool numeric = !uid.empty() && uid.find_first_not_of("0123456789") == std::string::npos;
    // exit_code is an optional, so a missing code also differs from 0 and falls back to getuid.
    // For example, output "501\n" with status 0 trims to "501", which is numeric and kept.
    if (outcome.exit_code != 0 || !numeric) uid = std::to_string(::getuid());
  }
  return "gui/" + uid;
}

ServiceOutcome launchctl_bootstrap(const ServiceTools& tools) {
  const std::string plist = launch_agent_plist_path().string();
  const std::string domain = launchd_gui_domain(tools);
  (void)run_admin(tools, {"bootout", fmt::format("{}/{}", domain, kLaunchAgentLabel)});
  if (run_admin(tools, {"bootstrap", domain, plist}).succeeded()) return {};
  // When bootstrap fails, the older load subcommand is tried, and the error text reports only
  // load's failure.
  const RunOutcome load = run_admin(tools, {"load", plist});
  if (load.succeeded()) return {};
  return std::unexpected(admin_failure_text(tools, load));
}

ServiceOutcome stop_service(const ServiceTools& tools) {
  const std::string domain = launchd_gui_domain(tools);
  const std::string plist = launch_agent_plist_path().string();
  (void)run_admin(tools, {"kill", "SIGTERM", fmt::format("{}/{}", domain, kLaunchAgentLabel)});
  bool unloaded = run_admin(tools, {"bootout", domain, plist}).succeeded();
  unloaded |= run_admin(tools, {"unload", plist}).succeeded();
  // When neither unload succeeded, only an explicit NotLoaded from the list tool confirms the
  // stop. Unknown fails.
  if (unloaded || launchctl_loaded(tools) == AgentLoad::NotLoaded) return {};
  return std::unexpected(std::string(kNotConfirmed));
}

std::expected<fs::path, std::string> agent_program_for(const fs::path& executable) {
  // Any other stem is run as the agent itself. The GUI-only stem looks beside it for e-ovanti and
  // then e-ovanti-driver, taking the first found.
  if (executable.stem() != "e-ovanti-gui") return executable;
  for (const char* name : {"e-ovanti", "e-ovanti-driver"}) {
    if (auto found = find_driver_binary(executable, name)) return *found;
  }
  return std::unexpected(std::string(
      "Le binaire GUI autonome ne contient pas le driver. Installez e-ovanti ou e-ovanti-driver dans le même dossier."));
}

// Escapes the five XML special characters so that a path cannot close or break a string element.
// Every other byte is copied unchanged.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The label is inserted unescaped, and the two paths are escaped. The agent runs the program with
// --driver-only. RunAtLoad and KeepAlive make launchd start it on load and restart it when it
// exits, with its output and errors sent to files under /tmp.
std::string launch_agent_plist(std::string_view executable, std::string_view working_dir) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\"\n"
      "  \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "    <key>Label</key>\n"
      "    <string>{}</string>\n"
      "    <key>ProgramArguments</key>\n"
      "    <array>\n"
      "        <string>{}</string>\n"
      "        <string>--driver-only</string>\n"
      "    </array>\n"
      "    <key>WorkingDirectory</key>\n"
      "    <string>{}</string>\n"
      "    <key>RunAtLoad</key>\n"
      "    <true/>\n"
      "    <key>KeepAlive</key>\n"
      "    <true/>\n"
      "    <key>StandardOutPath</key>\n"
      "    <string>/tmp/e-ovanti-driver.log</string>\n"
      "    <key>StandardErrorPath</key>\n"
      "    <string>/tmp/e-ovanti-driver.err</string>\n"
      "</dict>\n"
      "</plist>\n",
      kLaunchAgentLabel, xml_escape(executable), xml_escape(working_dir));
}

}  // namespace eovanti::gui
