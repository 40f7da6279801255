#pragma once
// Creating the folders of the desktop side: ~/Library, the application directory and
// the agent's LaunchAgents, with their missing parents. The service's loader runs only
// a property list whose folders nobody but their owner may write to, so a folder made
// here never lets a group or other users write, whatever the umask: each is made with
// mode 0755, less what the umask takes away. Folders that exist already are left as
// they are.

#include <filesystem>
#include <optional>
#include <string>

namespace eovanti {

// Nothing when the folder exists (or something that is not a folder stands in its
// place, which the caller's next step finds); else the system's error text.
std::optional<std::string> create_owner_folders(const std::filesystem::path& folder);

}  // namespace eovanti
