/*
 * Fills an environment from .env files without overriding values already set. First comes the
 * nearest .env found walking up from the working directory, read with dotenv rules. Then comes the
 * .env in the driver's directory under HOME, read with looser key=value rules. read_env_file caps
 * each file at kMaxEnvFileBytes. env_file_value picks a way to write a value that both readers
 * read back unchanged.
 */
#include "driver/config/env_files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <vector>

#include "driver/common/bounded_read.hpp"
#include "driver/common/unicode_text.hpp"

namespace eovanti {
namespace {

constexpr std::string_view kAppDirUnderHome = "Library/Application Support/com.korvane.mcf-driver";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Sets a variable taken from a .env file unless the environment already has a value for
// it. Entries that cannot live in a process environment (NUL characters) are skipped.
void fill_if_unset(Environment& env, const std::string& key, const std::string& value) {
  if (!is_storable_env_entry(key, value)) return;
  if (env.get(key).has_value()) return;
  env.set(key, value);
}

// Lines split at each line feed; a carriage return right before it goes with it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The <= lets a text that ends in a line feed stop cleanly, and a final piece without a line
  // feed is kept only when it is not empty. So "a\nb\n" gives two lines, and a final piece keeps
  // any trailing carriage return.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// The value of a dotenv line (already trimmed); nullopt when it cannot be parsed.
std::optional<std::string> dotenv_value(std::string_view value) {
  // Unquoted values are kept whole, so a '#' after them stays in the value.
  if (value.empty()) return std::string();
  const char quote = value.front();
  if (quote != '\'' && quote != '"') return std::string(value);
  // The first matching quote closes the value, and what follows must be blank or a comment: "'ab'
  // # note" gives ab.
  const std::size_t close = value.find(quote, 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view after = trim_white_space(value.substr(close + 1));
  if (after.empty() || after.front() == '#') return std::string(value.substr(1, close - 1));
  // A quoted value that holds the quote character itself, written without escaping.
  if (value.size() >= 2 && value.back() == quote) return std::string(value.substr(1, value.size() - 2));
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> find_working_dir_env_file(const std::filesystem::path& dir) {
  std::filesystem::path current = dir;
  // Stops at the root, where parent_path returns the path itself, or when a relative path runs out
  // of parents and becomes empty.
  while (!current.empty()) {
    std::filesystem::path candidate = current / ".env";
    std::error_code ec;
    // A candidate that cannot be checked, or that is not a regular file, is passed over.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    std::filesystem::path parent = current.parent_path();
    if (parent == current) break;
    current = std::move(parent);
  }
  return std::nullopt;
}

std::optional<std::string> read_env_file(const std::filesystem::path& path) {
  struct stat info {};
  // Only a regular file is opened; O_NONBLOCK means open does not wait if the path has become a
  // FIFO after the stat.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string content;
  // A file over the limit, or a failed read, gives nullopt rather than part of the text.
  const bool ok = read_to_end(fd, kMaxEnvFileBytes, content) == BoundedRead::Read;
  ::close(fd);
  if (!ok) return std::nullopt;
  return content;
}

void fill_env_from_dotenv_text(Environment& env, std::string_view text) {
  // A leading byte order mark is dropped.
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  for (std::string_view line : split_lines(text)) {
    // Parsing stops at the first line that is invalid UTF-8 or malformed; entries set by earlier
    // lines remain.
    if (!is_valid_utf8(line)) return;
    std::string_view rest = trim_white_space(line);
    if (rest.empty() || rest.front() == '#') continue;
    // "export" followed by a blank is removed, so "export KEY=v" sets KEY, while "exportKEY=v"
    // keeps the whole key.
    if (rest.size() > 6 && rest.starts_with("export") && is_blank(rest[6])) {
      rest = trim_white_space_start(rest.substr(6));
    }
    std::size_t key_end = 0;
    // A key starts with a letter or underscore and goes on with letters, digits, underscores and
    // dots. After it, optional blanks must lead to '='.
    if (rest.empty() || !is_key_start(rest.front())) return;
    while (key_end < rest.size() && is_key_char(rest[key_end])) ++key_end;
    const std::string key(rest.substr(0, key_end));
    std::size_t pos = key_end;
    while (pos < rest.size() && is_blank(rest[pos])) ++pos;
    if (pos >= rest.size() || rest[pos] != '=') return;
    const std::optional<std::string> value = dotenv_value(trim_white_space(rest.substr(pos + 1)));
    if (!value) return;
    fill_if_unset(env, key, *value);
  }
}

// Looser than the dotenv reader. The whole text must be valid UTF-8 or nothing is set, and lines
// without '=' or with an empty key are skipped. The key is whatever comes before the first '='.
void fill_env_from_app_env_text(Environment& env, std::string_view text) {
  if (!is_valid_utf8(text)) return;
  for (std::string_view line : split_lines(text)) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(trimmed.substr(0, eq));
    if (key.empty()) continue;
    std::string_view value = trim_white_space(trimmed.substr(eq + 1));
    // Only a matching pair of quotes is removed, with no other processing: 'a" keeps both quotes.
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '\'' || value.front() == '"')) {
      value = value.substr(1, value.size() - 2);
    }
    fill_if_unset(env, std::string(key), std::string(value));
  }
}

// Tries the bare value (unless `quoted` asks for quotes), then the value in each kind of quotes,
// and returns the first form that both readers turn back into exactly `value`. It gives nullopt
// when no form works, as for a value holding a line feed.
std::optional<std::string> env_file_value(std::string_view value, bool quoted) {
  // Each form is judged by the readers themselves, on a line of its own.
  const auto read_back_whole = [value](const std::string& written) {
    // The trailing line feed makes the form a line of a file of its own.
    const std::string line = "KEY=" + written + "\n";
    for (const auto fill : {fill_env_from_dotenv_text, fill_env_from_app_env_text}) {
      // A fresh map for each reader, since a reader leaves keys that are already set alone.
      MapEnvironment env;
      fill(env, line);
      const std::string* read = env.raw("KEY");
      if (read == nullptr || *read != value) return false;
    }
    return true;
  };
  std::vector<std::string> forms;
  if (!quoted) forms.emplace_back(value);
  // Double quotes first, unless only they stand in a free text: single quotes then read
  // more plainly.
  const bool single_first = !quoted && value.find('"') != std::string_view::npos &&
                            value.find('\'') == std::string_view::npos;
  // For ab"c with `quoted` false the order is ab"c, then 'ab"c', then "ab"c".
  for (const char quote : single_first ? std::array{'\'', '"'} : std::array{'"', '\''}) {
    forms.push_back(quote + std::string(value) + quote);
  }
  for (std::string& form : forms) {
    if (read_back_whole(form)) return std::move(form);
  }
  return std::nullopt;
}

std::optional<std::string> driver_app_dir(const Environment& env) {
  const std::optional<std::string> home = env.get("HOME");
  if (!home) return std::nullopt;
  return (std::filesystem::path(*home) / kAppDirUnderHome).string();
}

void fill_env_from_env_files(Environment& env) {
  // The working directory's file is read first, so its values win over the application directory's
  // for keys in both, and values already in the environment win over both.
  if (const std::optional<std::string> cwd = env.current_dir()) {
    if (const auto file = find_working_dir_env_file(*cwd)) {
      if (const auto text = read_env_file(*file)) fill_env_from_dotenv_text(env, *text);
    }
  }
  if (const std::optional<std::string> app_dir = driver_app_dir(env)) {
    if (const auto text = read_env_file(std::filesystem::path(*app_dir) / ".env")) {
      fill_env_from_app_env_text(env, *text);
    }
  }
}

}  // namespace eovanti
