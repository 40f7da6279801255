/*
 * Installs the agent in a fixed order. It picks the program from the tools or the path recorded at
 * start, maps it to the driver with agent_program_for, stops a running agent and probes the HTTP
 * ports. It then writes the property list and loads it with launchctl_bootstrap. Stopping comes
 * before probing so that the old driver's own listeners do not make the probe fail.
 */
#include "gui/service/agent_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "driver/common/os_error.hpp"
#include "driver/common/unicode_text.hpp"
#include "gui/config/owner_folders.hpp"
#include "gui/service/executable_path.hpp"
#include "gui/service/http_port_probe.hpp"

namespace eovanti::gui {

namespace fs = std::filesystem;

namespace {

// Writes the whole text over the file (created when missing), which is left with mode
// 0644 (writable by its owner only, as the agent's loader requires); the system's error
// text on failure.
std::optional<std::string> write_whole_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return last_os_error_text();
  (void)::fchmod(fd, 0644);
  std::size_t written = 0;
  while (written < text.size()) {
    // write may accept fewer bytes than asked for, so the loop resumes at the offset reached and
    // retries calls cut short by a signal.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which could overwrite it.
      const int e = errno;
      ::close(fd);
      return os_error_text(e);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return last_os_error_text();
  return std::nullopt;
}

}  // namespace

ServiceOutcome install_service(const fs::path& working_dir, const std::vector<ProbeTarget>& targets,
                               const ServiceTools& tools) {
  fs::path executable;
  if (tools.executable) {
    executable = *tools.executable;
  } else {
    auto current = current_executable_path();
    if (!current) return std::unexpected(fmt::format("Impossible de déterminer le chemin de l'exécutable : {}", current.error()));
    executable = *current;
  }
  const auto program = agent_program_for(executable);
  if (!program) return std::unexpected(program.error());
  const std::string program_text = program->string();
  // The path is placed inside a plist declared as UTF-8. Invalid bytes are refused here rather
  // than replaced, since a replaced path would name another file.
  if (!is_valid_utf8(program_text)) return std::unexpected(std::string("Chemin d'exécutable non valide"));

  // The running driver holds the profile ports, so it is stopped before probe_http_ports tries to
  // listen on them.
  if (launchctl_list(tools) == ServiceStatus::Running) {
    if (auto stopped = stop_service(tools); !stopped) return stopped;
  }
  if (auto probed = probe_http_ports(targets); !probed) return probed;

  const fs::path plist = launch_agent_plist_path();
  fs::path directory = plist.parent_path();
  // A bare file name has an empty parent, which stands for the current directory.
  if (directory.empty()) directory = ".";
  if (auto error = create_owner_folders(directory)) {
    return std::unexpected(fmt::format("Impossible de créer LaunchAgents : {}", *error));
  }
  // A working directory that is not UTF-8 is written with its invalid bytes replaced.
  const std::string text = launch_agent_plist(program_text, utf8_lossy(working_dir.string()));
  if (auto error = write_whole_file(plist, text)) return std::unexpected(fmt::format("Écriture plist : {}", *error));
  return launchctl_bootstrap(tools);
}

}  // namespace eovanti::gui
