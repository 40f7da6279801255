#pragma once
// The process environment and working directory as the configuration loader sees them.
// The driver uses the real process; tests use an in-memory environment so that they
// never change the environment of the test process.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace eovanti {

class Environment {
 public:
  virtual ~Environment() = default;
  // The value as text; nullopt when unset or not valid UTF-8.
  virtual std::optional<std::string> get(const std::string& key) const = 0;
  // Sets (or replaces) a variable. Keys or values holding NUL, and keys holding '=' or
  // empty keys, cannot live in a process environment and are ignored.
  virtual void set(const std::string& key, const std::string& value) = 0;
  // Sets every pair, in order, as set() does one.
  virtual void set_all(const std::vector<std::pair<std::string, std::string>>& entries);
  // The working directory; nullopt when it cannot be determined.
  virtual std::optional<std::string> current_dir() const = 0;
};

// True when a variable of this name and value can be placed in a process environment.
bool is_storable_env_entry(const std::string& key, const std::string& value);

// The real process environment and working directory.
Environment& process_environment();

// An in-memory environment: for tests, and for reading a .env text without touching
// the process.
class MapEnvironment : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::vector<std::pair<std::string, std::string>> vars,
                          std::optional<std::string> cwd = std::nullopt);
  std::optional<std::string> get(const std::string& key) const override;
  void set(const std::string& key, const std::string& value) override;
  std::optional<std::string> current_dir() const override { return cwd_; }
  void set_current_dir(std::optional<std::string> cwd) { cwd_ = std::move(cwd); }
  // The raw stored value, valid UTF-8 or not (for tests).
  const std::string* raw(const std::string& key) const;

 private:
  std::unordered_map<std::string, std::string> vars_;
  std::optional<std::string> cwd_;
};

// An environment with a layer of variables above it, which the .env files fill: reads
// see the underlying environment first, then the layer; writes go to the layer, and
// write_back() hands the whole layer to the underlying environment at once. A process
// environment costs a scan of every variable for each one set, so filling it line by
// line from a large file would take quadratic time.
class LayeredEnvironment final : public Environment {
 public:
  explicit LayeredEnvironment(Environment& base) : base_(base) {}
  std::optional<std::string> get(const std::string& key) const override;
  void set(const std::string& key, const std::string& value) override;
  std::optional<std::string> current_dir() const override { return base_.current_dir(); }
  // Sets the layer's variables in the underlying environment, in the order they were
  // first set, and empties the layer.
  void write_back();

 private:
  Environment& base_;
  std::vector<std::pair<std::string, std::string>> layer_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace eovanti
