#pragma once
// File-name rules of the operation journal: the SQLite file of a configured journal
// path, and the resolved absolute form used to refuse two profiles sharing one journal.
//
// Paths are handled as byte texts with '/' as the separator. The rules follow the
// component model of POSIX paths (repeated separators, trailing separators and "."
// components carry no meaning; ".." has no file name), which std::filesystem does not.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eovanti {

// One component of a path, as a path walker sees it.
struct PathComponent {
  enum class Kind { Root, CurDir, ParentDir, Normal };
  Kind kind;
  std::string_view name;  // the bytes of a Normal component, else empty
  friend bool operator==(const PathComponent&, const PathComponent&) = default;
};

// The components of a path: a leading root, then names and ".."; "." appears only as
// the first component of a relative path; empty and trailing parts are dropped.
std::vector<PathComponent> path_components(std::string_view path);

// True when both paths have the same components.
bool same_path_components(std::string_view a, std::string_view b);

// The last component when it is a plain name; nullopt for "", "/", "." and "..".
std::optional<std::string_view> path_file_name(std::string_view path);

// The path less its last component; nullopt when there is no component to remove
// (the root, the empty path). The parent of "name" is the empty path.
std::optional<std::string_view> path_parent(std::string_view path);

// The SQLite file of a configured journal path: the path unchanged when its extension
// is db, sqlite or sqlite3 (ASCII case ignored), else the path with its extension set to
// sqlite3 (replaced, or appended after a dot). A path without a file name comes back
// unchanged. Pure: touches no file.
std::string journal_path_with_extension(std::string_view path);

// The absolute, normalised SQLite path of a configured journal path, resolved against
// the current working directory. The part that exists is resolved to its canonical
// form (symbolic links followed); the rest is normalised lexically. Creates and opens
// nothing. Failure: the error text (see below).
std::expected<std::string, std::string> resolve_journal_path(std::string_view configured);

// The same against an explicit working directory (absolute), or the text of the error
// that reading the working directory gave.
std::expected<std::string, std::string> resolve_journal_path(
    std::string_view configured, const std::expected<std::string, std::string>& working_dir);

}  // namespace eovanti
