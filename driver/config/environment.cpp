/*
 * Provides three environments behind one interface: the live process environment, an in-memory
 * map, and a write layer over another environment. All writers drop entries that
 * is_storable_env_entry rejects, and all readers answer nullopt for text that is not valid UTF-8.
 * LayeredEnvironment reads its base before its layer, and write_back passes the whole layer to the
 * base's set_all, which for the process rebuilds environ in one pass.
 */
#include "driver/config/environment.hpp"

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <unistd.h>

#include "driver/common/unicode_text.hpp"

extern "C" char** environ;

namespace eovanti {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& key) const override {
    // Names that are empty or hold '=' or NUL cannot name a stored entry, and a NUL would cut
    // c_str short, so these count as unset.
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

  // One new environment array in one pass: setenv would scan the whole environment for
  // every variable. Assigning environ a new array is the documented way of replacing the
  // whole environment; the strings and the array live as long as the process.
  void set_all(const std::vector<std::pair<std::string, std::string>>& entries) override {
    // Deques keep each element's address fixed as they grow, so pointers placed in environ stay
    // valid across later calls.
    static auto* strings = new std::deque<std::string>();
    static auto* arrays = new std::deque<std::vector<char*>>();
    std::vector<char*> array;
    // Maps each name to its slot in the new array; the views point into existing entries or stored
    // strings, which outlive the map.
    std::unordered_map<std::string_view, std::size_t> position;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      // getenv reads the first entry of a name: that is the one to replace.
      position.emplace(text.substr(0, text.find('=')), array.size());
      array.push_back(*entry);
    }
    for (const auto& [key, value] : entries) {
      if (!is_storable_env_entry(key, value)) continue;
      std::string& text = strings->emplace_back(key + "=" + value);
      const std::string_view name(text.data(), key.size());
      // A key repeated within entries finds the slot of its own earlier string, so the last value
      // given wins.
      if (const auto it = position.find(name); it != position.end()) {
        array[it->second] = text.data();
      } else {
        position.emplace(name, array.size());
        array.push_back(text.data());
      }
    }
    array.push_back(nullptr);
    environ = arrays->emplace_back(std::move(array)).data();
  }

  std::optional<std::string> current_dir() const override {
    std::string buffer(256, '\0');
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
        buffer.resize(std::char_traits<char>::length(buffer.c_str()));
        return buffer;
      }
      // Only ERANGE means the buffer is too small: it doubles from 256 bytes and gives up at 1
      // MiB, and any other error also yields nullopt.
      if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) return std::nullopt;
      buffer.resize(buffer.size() * 2);
    }
  }
};

}  // namespace

void Environment::set_all(const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& [key, value] : entries) set(key, value);
}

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
  for (auto& [key, value] : vars) vars_.emplace(std::move(key), std::move(value));  // the first wins
}

const std::string* MapEnvironment::raw(const std::string& key) const {
  const auto it = vars_.find(key);
  return it == vars_.end() ? nullptr : &it->second;
}

std::optional<std::string> MapEnvironment::get(const std::string& key) const {
  const std::string* value = raw(key);
  // UTF-8 is checked on reading, not on storing, so raw can still expose invalid text.
  if (value == nullptr || !is_valid_utf8(*value)) return std::nullopt;
  return *value;
}

void MapEnvironment::set(const std::string& key, const std::string& value) {
  if (!is_storable_env_entry(key, value)) return;
  vars_[key] = value;
}

std::optional<std::string> LayeredEnvironment::get(const std::string& key) const {
  // A variable already in the base hides the layer's value for the same key.
  if (std::optional<std::string> value = base_.get(key)) return value;
  const auto it = index_.find(key);
  if (it == index_.end() || !is_valid_utf8(layer_[it->second].second)) return std::nullopt;
  return layer_[it->second].second;
}

void LayeredEnvironment::set(const std::string& key, const std::string& value) {
  if (!is_storable_env_entry(key, value)) return;
  // A key set again keeps the position where it was first set, which fixes its place in write_back
  // order.
  if (const auto it = index_.find(key); it != index_.end()) {
    layer_[it->second].second = value;
    return;
  }
  index_.emplace(key, layer_.size());
  layer_.emplace_back(key, value);
}

void LayeredEnvironment::write_back() {
  base_.set_all(layer_);
  layer_.clear();
  index_.clear();
}

}  // namespace eovanti
