#pragma once
// Opening a log file for appending. Log paths may lie in a directory shared with other
// users (/tmp): the file is opened without following a symbolic link, and refused
// unless it is a regular file of this user with no other name, so that nobody else can
// redirect the log or read it. A new file is created with mode 0600.

#include <expected>
#include <string>

namespace eovanti::launchctl {

// The open descriptor (close-on-exec), or the reason for refusing, naming the path.
std::expected<int, std::string> open_log_file(const std::string& path);

// The same for the file `name` of the open directory `dir_fd`.
std::expected<int, std::string> open_log_file_at(int dir_fd, const std::string& name);

}  // namespace eovanti::launchctl
