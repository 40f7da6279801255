/*
 * Builds the starting GuiConfig. config.json in the application directory is opened without
 * blocking and checked for file type, size, UTF-8 and JSON syntax, with the defaults used on any
 * problem. Unparseable files get a backup copy made from the still-open descriptor, and oversized
 * ones are moved aside. load_gui_config then forces the compiled capacity, takes mcf_count from
 * the environment or the .env file, and repairs an empty profile list and blank names.
 */
#include "gui/config/gui_config_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "driver/common/bounded_read.hpp"
#include "driver/common/os_error.hpp"
#include "driver/common/unicode_text.hpp"
#include "driver/config/env_files.hpp"
#include "driver/json/json_reader.hpp"
#include "gui/config/app_dirs.hpp"
#include "gui/config/gui_config_json.hpp"

namespace eovanti {
namespace {

namespace fs = std::filesystem;

// Nesting at which a config.json counts as no JSON (the outermost level is 1).
constexpr std::size_t kMaxNesting = 128;

// An open config.json, closed when it goes.
class ConfigFile {
 public:
  explicit ConfigFile(const fs::path& path)
      // Non-blocking, so that a FIFO in the file's place cannot hold the open.
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~ConfigFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

// Counts container depth recursively: a scalar is 0, [] is 1 and [[1]] is 2, and an object counts
// like an array.
std::size_t nesting(const JsonValue& v) {
  std::size_t inner = 0;
  for (const JsonValue& item : v.items()) inner = std::max(inner, nesting(item));
  for (const JsonMember& m : v.members()) inner = std::max(inner, nesting(m.value));
  return v.is_array() || v.is_object() ? inner + 1 : 0;
}

std::optional<JsonValue> parse_config_text(std::string_view text) {
  auto value = parse_json(text);
  // Depth is checked after a full parse, and a value 128 or more levels deep is treated like a
  // syntax error.
  if (!value || nesting(*value) >= kMaxNesting) return std::nullopt;
  return std::move(*value);
}

std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm {};
  ::gmtime_r(&now, &tm);
  char text[32];
  // Fourteen digits, year to second, in UTC; n excludes the terminating NUL.
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return std::string(text, n);
}

// A plain copy of the unreadable file: its bytes from the start and its permission bits
// (it may hold the token), replacing a backup of the same name. Failures are ignored.
void write_backup(const fs::path& backup, int source, mode_t mode) {
  // The descriptor has already been read to its end, so it is rewound first. If that fails, no
  // backup is made.
  if (::lseek(source, 0, SEEK_SET) != 0) return;
  const int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return;
  // fchmod sets the exact source bits even when the backup already existed or the umask removed
  // some, since open's mode applies only on creation.
  if (::fchmod(fd, mode) == 0) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(source, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Zero is end of file. A negative result other than EINTR also stops the copy, leaving a
      // partial backup.
      if (n <= 0) break;
      std::string_view rest(buffer, static_cast<std::size_t>(n));
      while (!rest.empty()) {
        const ssize_t w = ::write(fd, rest.data(), rest.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(w));
      }
      if (!rest.empty()) break;
    }
  }
  ::close(fd);
}

fs::path backup_path(const fs::path& path) { return path.parent_path() / fmt::format("corrupt-{}.json", utc_stamp()); }

// Backs up a config.json that cannot be used and says so on standard error.
void set_aside(const fs::path& path, int fd, mode_t mode, std::string_view why) {
  const fs::path backup = backup_path(path);
  write_backup(backup, fd, mode);
  std::fputs(fmt::format("{}; copie conservée dans {}\n", why, backup.string()).c_str(), stderr);
}

// Moves a config.json too large to be read out of the way, under the backup name, and
// says so on standard error: a copy would cost its whole size again at every start,
// while a moved file leaves nothing to set aside next time (the defaults are used and
// the next save writes a new config.json). Only the file that was opened is moved.
void move_aside(const fs::path& path, const struct stat& opened, std::string_view why) {
  const fs::path backup = backup_path(path);
  struct stat now {};
  std::string failure;
  if (::stat(path.c_str(), &now) != 0) {
    failure = last_os_error_text();
  } else if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
    failure = "il a été remplacé pendant la lecture";
  } else if (::rename(path.c_str(), backup.c_str()) != 0) {
    failure = last_os_error_text();
  }
  const std::string line = failure.empty()
                               ? fmt::format("{}; fichier déplacé dans {}\n", why, backup.string())
                               : fmt::format("{}; {} n'a pas pu être déplacé : {}\n", why, path.string(), failure);
  std::fputs(line.c_str(), stderr);
}

GuiConfig config_from_file(const fs::path& path) {
  const ConfigFile file(path);
  if (file.fd() < 0) return GuiConfig{};
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return GuiConfig{};
  if (!S_ISREG(st.st_mode)) {
    std::fputs(fmt::format("Configuration ignorée : {} n'est pas un fichier ordinaire\n", path.string()).c_str(),
               stderr);
    return GuiConfig{};
  }
  const mode_t mode = st.st_mode & 07777;
  std::string bytes;
  // A size over the limit is refused from fstat alone, without reading. Otherwise read_to_end
  // reads at most kMaxGuiConfigBytes and can still report TooLarge.
  const BoundedRead outcome = static_cast<std::size_t>(st.st_size) > kMaxGuiConfigBytes
                                  ? BoundedRead::TooLarge
                                  : read_to_end(file.fd(), kMaxGuiConfigBytes, bytes);
  if (outcome == BoundedRead::Failed) return GuiConfig{};
  if (outcome == BoundedRead::TooLarge) {
    move_aside(path, st, fmt::format("Configuration JSON trop grande (plus de {} octets)", kMaxGuiConfigBytes));
    return GuiConfig{};
  }
  // Bytes that are not UTF-8 give the defaults with no backup and no message.
  if (!is_valid_utf8(bytes)) return GuiConfig{};
  const std::optional<JsonValue> root = parse_config_text(bytes);
  if (!root) {
    set_aside(path, file.fd(), mode, "Configuration JSON invalide");
    return GuiConfig{};
  }
  auto config = gui_config_from_json(*root);
  // A document of the wrong shape gives the defaults without a backup; the reader's error text is
  // dropped.
  return config ? std::move(*config) : GuiConfig{};
}

std::optional<std::uint64_t> mcf_count_from_environment() {
  const char* value = std::getenv("MCF_COUNT");
  // An unset or non-UTF-8 variable gives no count. Surrounding white space is trimmed first, so "
  // 3 " gives 3.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return parse_active_profile_count(trim_white_space(value));
}

std::optional<std::uint64_t> mcf_count_from_app_env(const fs::path& dir) {
  const std::optional<std::string> text = read_env_file(dir / ".env");
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return mcf_count_from_env_text(*text);
}

// Removes every leading and trailing quote of either kind, unpaired ones included, so "4" and '"4
// both give 4.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::uint64_t> parse_active_profile_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow is checked before multiplying: value * 10 + digit fits only if value <= (UINT64_MAX
    // - digit) / 10. So 18446744073709551615 is accepted and 18446744073709551616 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> mcf_count_from_env_text(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line = trim_white_space(line);
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_white_space(line.substr(0, eq)) != "MCF_COUNT") continue;
    // A line whose value is no count does not end the search, so "MCF_COUNT=x" followed by
    // "MCF_COUNT=2" gives 2.
    if (auto count = parse_active_profile_count(strip_quotes(trim_white_space(line.substr(eq + 1))))) return count;
  }
  return std::nullopt;
}

GuiConfig load_gui_config() {
  const fs::path dir = app_dirs();
  GuiConfig config = config_from_file(dir / "config.json");
  // capacity is not stored in config.json, so the loaded value is always replaced by the compiled
  // one.
  config.capacity = kCompiledProfileCapacity;
  // The environment wins over .env. When neither gives a count, the value from config.json, or the
  // default 1, stays.
  if (auto count = mcf_count_from_environment()) {
    config.mcf_count = *count;
  } else if (auto from_file = mcf_count_from_app_env(dir)) {
    config.mcf_count = *from_file;
  }
  // Needed because "profiles": [] reads as an empty list, and the window needs at least one
  // profile.
  if (config.profiles.empty()) config.profiles.emplace_back();
  for (std::size_t i = 0; i < config.profiles.size(); ++i) {
    // Names are only trimmed for this test and are otherwise kept as entered. For example, a
    // second profile named "  " becomes "MCF 2".
    if (trim_white_space(config.profiles[i].name).empty()) config.profiles[i].name = default_profile_name(i + 1);
  }
  return config;
}

}  // namespace eovanti
