#pragma once
// File-system steps of the journal opening, written against POSIX so that the error
// texts are the system's own ("{strerror} (os error {n})").

#include <expected>
#include <string>
#include <string_view>

namespace eovanti {

// Creates a directory and its missing ancestors (mode 0777 less the umask); existing
// directories are accepted. Error: the system's text.
std::expected<void, std::string> create_dir_all(const std::string& dir);

// Whether the metadata of a path can be read (symbolic links followed).
bool path_metadata_readable(const std::string& path);

// The whole file as UTF-8 text. Errors: the system's text, or "stream did not contain
// valid UTF-8".
std::expected<std::string, std::string> read_utf8_file(const std::string& path);

// Moves `from` to `to` unless `to` exists: true when moved, false when `to` was there
// (then `from` is left in place). Error: the system's text.
std::expected<bool, std::string> rename_no_replace(const std::string& from, const std::string& to);

// Flushes the directory that holds `path` to stable storage (so a new name survives a
// power cut). Best effort.
void sync_parent_directory(const std::string& path);

// Removes an SQLite database file and its companions (-wal, -shm, -journal), ignoring
// the ones that do not exist.
void remove_sqlite_files(const std::string& db_path);

// Removes the files "{db_path}.{tag}{pid}" (and their companions) left by processes that
// no longer run, for example after a crash in the middle of building a new journal.
void remove_stale_staging_files(const std::string& db_path, std::string_view tag);

}  // namespace eovanti
