#pragma once
// Where the running executable lies, and the programs installed beside it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace eovanti::gui {

// The absolute path of the running executable as it was when the program started (read
// once, before main), or the system's error text. It stays the installed path when the
// file is later replaced on disk, never a name marked " (deleted)".
std::expected<std::filesystem::path, std::string> current_executable_path();

// The path of `executable` with its file name replaced by `file_name` (and the
// executable's extension put back when it had one), when something exists there.
std::optional<std::filesystem::path> find_driver_binary(const std::filesystem::path& executable,
                                                        std::string_view file_name);

}  // namespace eovanti::gui
