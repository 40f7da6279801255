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

struct FileBytes {
  std::string bytes;
  mode_t mode = 0;
};

std::optional<FileBytes> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileBytes file;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  file.mode = st.st_mode & 07777;
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    file.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return file;
}

std::size_t nesting(const JsonValue& v) {
  std::size_t inner = 0;
  for (const JsonValue& item : v.items()) inner = std::max(inner, nesting(item));
  for (const JsonMember& m : v.members()) inner = std::max(inner, nesting(m.value));
  return v.is_array() || v.is_object() ? inner + 1 : 0;
}

std::optional<JsonValue> parse_config_text(std::string_view text) {
  auto value = parse_json(text);
  if (!value || nesting(*value) >= kMaxNesting) return std::nullopt;
  return std::move(*value);
}

std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm {};
  ::gmtime_r(&now, &tm);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return std::string(text, n);
}

// A plain copy of the unreadable file: same bytes, same permission bits (it may hold the
// token), replacing a backup of the same name. Failures are ignored.
void write_backup(const fs::path& backup, const FileBytes& source) {
  const int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, source.mode);
  if (fd < 0) return;
  if (::fchmod(fd, source.mode) == 0) {
    std::string_view rest = source.bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
}

GuiConfig config_from_file(const fs::path& path) {
  const std::optional<FileBytes> file = read_file(path);
  if (!file || !is_valid_utf8(file->bytes)) return GuiConfig{};
  const std::optional<JsonValue> root = parse_config_text(file->bytes);
  if (!root) {
    const fs::path backup = path.parent_path() / fmt::format("corrupt-{}.json", utc_stamp());
    write_backup(backup, *file);
    std::fputs(fmt::format("Configuration JSON invalide; copie conservée dans {}\n", backup.string()).c_str(), stderr);
    return GuiConfig{};
  }
  auto config = gui_config_from_json(*root);
  return config ? std::move(*config) : GuiConfig{};
}

std::optional<std::uint64_t> mcf_count_from_environment() {
  const char* value = std::getenv("MCF_COUNT");
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return parse_active_profile_count(trim_white_space(value));
}

std::optional<std::uint64_t> mcf_count_from_app_env(const fs::path& dir) {
  const std::optional<std::string> text = read_env_file(dir / ".env");
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return mcf_count_from_env_text(*text);
}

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
    if (auto count = parse_active_profile_count(strip_quotes(trim_white_space(line.substr(eq + 1))))) return count;
  }
  return std::nullopt;
}

GuiConfig load_gui_config() {
  const fs::path dir = app_dirs();
  GuiConfig config = config_from_file(dir / "config.json");
  config.capacity = kCompiledProfileCapacity;
  if (auto count = mcf_count_from_environment()) {
    config.mcf_count = *count;
  } else if (auto from_file = mcf_count_from_app_env(dir)) {
    config.mcf_count = *from_file;
  }
  if (config.profiles.empty()) config.profiles.emplace_back();
  for (std::size_t i = 0; i < config.profiles.size(); ++i) {
    if (trim_white_space(config.profiles[i].name).empty()) config.profiles[i].name = default_profile_name(i + 1);
  }
  return config;
}

}  // namespace eovanti
