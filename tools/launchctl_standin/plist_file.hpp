#pragma once
// Reading an agent's property list file before its program is run as the calling user.
// As launchd does, a file that someone else could have written is refused: it must be a
// regular file of at most 1 MiB owned by the caller and writable by nobody else, and
// every folder above it (after symbolic links are resolved) must belong to the caller or
// to root and be writable by nobody else either, unless it is sticky (as /tmp is), where
// nobody can rename or remove what is not theirs. Write access for a group counts as
// nobody else's when the group is its owner's alone (a private group, as systems with
// umask 002 give). Where a file or folder has an access control list beyond its mode
// bits, the list decides: an entry that lets another user, a group that is not the
// owner's alone, or all others write (as far as the list's mask allows) is refused too.

#include <expected>
#include <string>

namespace eovanti::launchctl {

// The file's text, or why it is refused (naming the path).
std::expected<std::string, std::string> read_trusted_plist_file(const std::string& path);

}  // namespace eovanti::launchctl
