#include "gui/service/service_tools.hpp"

#include "gui/service/executable_path.hpp"

namespace eovanti::gui {

ServiceTools default_service_tools() {
  ServiceTools tools;
  tools.id_program = "id";
#ifdef __APPLE__
  tools.list_program = "launchctl";
  tools.admin_program = "/bin/launchctl";
#else
  // The stand-in beside the running executable; when that path is unknown, the bare
  // name (which then fails to start with a clear message, or is found through PATH).
  std::string standin = kLaunchctlStandinName;
  if (const auto executable = current_executable_path()) {
    std::filesystem::path beside = *executable;
    beside.replace_filename(kLaunchctlStandinName);
    standin = beside.string();
  }
  tools.list_program = standin;
  tools.admin_program = standin;
#endif
  return tools;
}

}  // namespace eovanti::gui
