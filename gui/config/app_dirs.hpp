#pragma once
// The per-user application directory of the desktop side: it holds config.json, the
// driver's .env and the backups of unreadable configuration files, and is the working
// directory of the background agent.

#include <filesystem>

namespace eovanti {

// "Library/Application Support/com.korvane.mcf-driver" under the home directory: HOME when
// set and not empty, else the home directory of the real user's entry in the user
// database when it has one; "." when neither gives a home directory. Every call creates
// the directory and its missing parents (owner_folders.hpp: never writable by a group
// or others, whatever the umask) and ignores any failure of that; the result is not
// cached.
std::filesystem::path app_dirs();

}  // namespace eovanti
