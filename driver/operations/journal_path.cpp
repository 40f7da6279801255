/*
 * Splits '/'-separated byte paths into components with their offsets, and derives from them the
 * file name, the parent, the SQLite extension rule and the resolved journal path.
 * resolve_journal_path first forces a SQLite extension, then makes the path absolute against a
 * working directory. It then rebuilds the path one component at a time, calling realpath after
 * each root or name. The existing prefix therefore follows symbolic links, while a missing tail
 * stays lexical, and ".." drops the last built component.
 */
#include "driver/operations/journal_path.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "driver/common/os_error.hpp"
#include "driver/common/unicode_text.hpp"

namespace eovanti {

namespace {

// A component with its place in the path text.
struct Span {
  // begin and end are byte offsets into the original text, with end exclusive, so names and
  // parents are slices of the input rather than copies.
  PathComponent::Kind kind;
  std::size_t begin;
  std::size_t end;
};

// The loop runs while pos <= size so that the last part is visited, even when it is empty.
// Example: "/a//b/" gives Root [0,1), a [1,2) and b [4,5); the empty parts at offsets 3 and 6 are
// dropped.
std::vector<Span> component_spans(std::string_view path) {
  std::vector<Span> out;
  std::size_t pos = 0;
  const bool rooted = !path.empty() && path[0] == '/';
  if (rooted) {
    out.push_back({PathComponent::Kind::Root, 0, 1});
    pos = 1;
  }
  // first is true only for the first part of a relative path, so "./a" keeps its ".", while
  // "a/./b" and "/./a" drop theirs.
  bool first = !rooted;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    const std::string_view part = path.substr(pos, next - pos);
    if (part.empty()) {
      // repeated or trailing separator
    } else if (part == ".") {
      // Only a leading "." of a relative path is a component of its own.
      if (first) out.push_back({PathComponent::Kind::CurDir, pos, next});
    } else if (part == "..") {
      out.push_back({PathComponent::Kind::ParentDir, pos, next});
    } else {
      out.push_back({PathComponent::Kind::Normal, pos, next});
    }
    first = false;
    pos = next + 1;
  }
  return out;
}

// The file name's stem and extension: the extension is the text after the last dot,
// none when there is no dot or when the only dot is the first character.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// Examples: ".bashrc" has no extension; "a.tar.gz" gives stem "a.tar" and extension "gz"; "name."
// gives an empty extension.
NameParts split_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool is_sqlite_extension(std::string_view ext) {
  // An extension that is not valid UTF-8 never counts as SQLite. ascii_lower folds ASCII only, so
  // "DB" and "Sqlite3" match.
  if (!is_valid_utf8(ext)) return false;
  const std::string lower = ascii_lower(ext);
  return lower == "db" || lower == "sqlite" || lower == "sqlite3";
}

// A separator is added only when base is non-empty and does not already end in one. Joining onto
// "/" gives "/name", and joining onto "" gives the bare name.
std::string join_path(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// realpath of what was built so far. Not-found keeps the path as it is.
std::expected<void, std::string> canonicalize_in_place(std::string& built) {
  // realpath takes a C string, so an embedded NUL would cut the path short; such a path is refused
  // here instead.
  if (built.find('\0') != std::string::npos) {
    return std::unexpected("Journal inaccessible : file name contained an unexpected NUL byte");
  }
  char* resolved = ::realpath(built.c_str(), nullptr);
  if (resolved != nullptr) {
    built.assign(resolved);
    std::free(resolved);
    return {};
  }
  const int err = errno;
  // ENOENT leaves built unchanged, so the rest of the walk goes on lexically. Other errors, such
  // as EACCES or ELOOP, stop the resolution.
  if (err == ENOENT) return {};
  return std::unexpected("Journal inaccessible : " + os_error_text(err));
}

std::expected<std::string, std::string> current_working_dir() {
  // Starts at PATH_MAX and doubles on ERANGE. The resize trims the buffer at the NUL that getcwd
  // wrote.
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.data()));
      return buf;
    }
    if (errno != ERANGE) return std::unexpected(last_os_error_text());
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::vector<PathComponent> path_components(std::string_view path) {
  std::vector<PathComponent> out;
  for (const auto& s : component_spans(path)) {
    // Only Normal components keep their bytes, so equality compares kinds plus those names. For
    // example, "a//b/" and "a/b" have equal components.
    out.push_back({s.kind, s.kind == PathComponent::Kind::Normal ? path.substr(s.begin, s.end - s.begin)
                                                                 : std::string_view{}});
  }
  return out;
}

bool same_path_components(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  const auto spans = component_spans(path);
  if (spans.empty() || spans.back().kind != PathComponent::Kind::Normal) return std::nullopt;
  return path.substr(spans.back().begin, spans.back().end - spans.back().begin);
}

std::optional<std::string_view> path_parent(std::string_view path) {
  const auto spans = component_spans(path);
  if (spans.empty() || spans.back().kind == PathComponent::Kind::Root) return std::nullopt;
  // A single component has the empty prefix as its parent. Otherwise the parent ends where the
  // second-to-last span ends: "/a/b/" gives "/a", and "/a" gives "/" because the Root span ends at
  // 1.
  if (spans.size() == 1) return path.substr(0, 0);
  return path.substr(0, spans[spans.size() - 2].end);
}

std::string journal_path_with_extension(std::string_view path) {
  const auto spans = component_spans(path);
  if (spans.empty() || spans.back().kind != PathComponent::Kind::Normal) return std::string(path);
  const Span& last = spans.back();
  // Examples: "data/journal.json" and "data/journal" both become "data/journal.sqlite3";
  // "data/journal.DB" is kept as it is; "data/journal/" loses its trailing separator and becomes
  // "data/journal.sqlite3".
  const NameParts parts = split_name(path.substr(last.begin, last.end - last.begin));
  if (parts.extension && is_sqlite_extension(*parts.extension)) return std::string(path);
  // Everything after the stem goes: the old extension, trailing separators and dots.
  std::string out(path.substr(0, last.begin + parts.stem.size()));
  out += ".sqlite3";
  return out;
}

std::expected<std::string, std::string> resolve_journal_path(
    std::string_view configured, const std::expected<std::string, std::string>& working_dir) {
  const std::string sqlite_path = journal_path_with_extension(configured);
  std::string absolute;
  if (!sqlite_path.empty() && sqlite_path[0] == '/') {
    absolute = sqlite_path;
  } else {
    // The working directory's error matters only for a relative path; an absolute path never
    // consults it.
    if (!working_dir) return std::unexpected(working_dir.error());
    absolute = join_path(*working_dir, sqlite_path);
  }

  std::string built;
  for (const auto& c : path_components(absolute)) {
    switch (c.kind) {
      case PathComponent::Kind::Root:
        built = "/";
        break;
      case PathComponent::Kind::CurDir:
        continue;
      case PathComponent::Kind::ParentDir:
        // ".." cuts built back to its parent, and at "/" path_parent gives nullopt, so the root
        // stays. built has already been canonicalized, so ".." climbs from a symbolic link's
        // target. continue skips realpath, because the prefix has already been resolved.
        if (const auto parent = path_parent(built)) built.resize(parent->size());
        continue;
      case PathComponent::Kind::Normal:
        built = join_path(built, c.name);
        break;
    }
    if (auto r = canonicalize_in_place(built); !r) return std::unexpected(r.error());
  }
  // utf8_lossy makes the returned text valid UTF-8, so a name with bytes that are not valid UTF-8
  // comes back altered.
  return utf8_lossy(built);
}

std::expected<std::string, std::string> resolve_journal_path(std::string_view configured) {
  return resolve_journal_path(configured, current_working_dir());
}

}  // namespace eovanti
