#include "driver/config/environment.hpp"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "driver/common/unicode_text.hpp"

namespace eovanti {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& key) const override {
    if (key.empty() || key.find('\0') != std::string::npos || key.find('=') != std::string::npos) {
      return std::nullopt;
    }
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  }

  void set(const std::string& key, const std::string& value) override {
    if (!is_storable_env_entry(key, value)) return;
    ::setenv(key.c_str(), value.c_str(), 1);
  }

  std::optional<std::string> current_dir() const override {
    std::string buffer(256, '\0');
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
        buffer.resize(std::char_traits<char>::length(buffer.c_str()));
        return buffer;
      }
      if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return std::nullopt;
      buffer.resize(buffer.size() * 2);
    }
  }
};

}  // namespace

bool is_storable_env_entry(const std::string& key, const std::string& value) {
  return !key.empty() && key.find('\0') == std::string::npos && key.find('=') == std::string::npos &&
         value.find('\0') == std::string::npos;
}

Environment& process_environment() {
  static ProcessEnvironment environment;
  return environment;
}

MapEnvironment::MapEnvironment(std::vector<std::pair<std::string, std::string>> vars,
                               std::optional<std::string> cwd)
    : cwd_(std::move(cwd)) {
  for (auto& [key, value] : vars) {
    if (raw(key) == nullptr) vars_.emplace_back(std::move(key), std::move(value));
  }
}

const std::string* MapEnvironment::raw(const std::string& key) const {
  for (const auto& [name, value] : vars_) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::optional<std::string> MapEnvironment::get(const std::string& key) const {
  const std::string* value = raw(key);
  if (value == nullptr || !is_valid_utf8(*value)) return std::nullopt;
  return *value;
}

void MapEnvironment::set(const std::string& key, const std::string& value) {
  if (!is_storable_env_entry(key, value)) return;
  for (auto& [name, stored] : vars_) {
    if (name == key) {
      stored = value;
      return;
    }
  }
  vars_.emplace_back(key, value);
}

}  // namespace eovanti
