#pragma once
// Process-wide logger: one line per event on standard output,
// "{timestamp} {LEVEL} {target}: {message}".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace eovanti {

enum class LogLevel { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Targets of the system's log lines (module paths).
namespace log_target {
inline constexpr std::string_view entry = "e_ovanti";
inline constexpr std::string_view driver = "e_ovanti_driver";
inline constexpr std::string_view server = "e_ovanti_driver::server";
inline constexpr std::string_view ws_client = "e_ovanti_driver::ws_client";
inline constexpr std::string_view fiscal = "e_ovanti_driver::driver::fiscal";
inline constexpr std::string_view transport = "e_ovanti_driver::driver::transport";
inline constexpr std::string_view serial = "e_ovanti_driver::driver::serial";
inline constexpr std::string_view commands = "e_ovanti_driver::driver::commands::invoice";
inline constexpr std::string_view mock = "e_ovanti_driver::driver::mock";
inline constexpr std::string_view datamega = "e_ovanti_driver::driver::datamega";
inline constexpr std::string_view operations = "e_ovanti_driver::driver::operations";
inline constexpr std::string_view config = "e_ovanti_driver::config";
}  // namespace log_target

// A list of filter directives: "level", "target" or "target=level", comma-separated;
// "off" is accepted as a level. The most specific matching target wins.
class LogFilter {
 public:
  static std::optional<LogFilter> parse(std::string_view directives);
  static LogFilter info_default();
  bool enabled(LogLevel level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // -1 for off, else the most verbose level allowed (0 trace .. 4 error)
  };
  std::vector<Directive> directives_;
};

// "2026-03-14T09:26:53.589793Z  INFO e_ovanti_driver: message\n"
std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level,
                            std::string_view target, std::string_view message, bool colour);

// Reads the level filter from EOVANTI_LOG and NO_COLOR, and installs the process-wide
// logger unless one is installed already (a later call changes nothing). Lines go to
// standard output through a writer thread that writes them in batches (every line, whole,
// in the order logged); a normal exit of the process (exit, quick_exit) writes them all
// first.
void install_logging();

// Returns once every line logged before the call is written.
void flush_logs();
// The same, waiting at most `limit`; false when lines were still waiting then.
bool flush_logs_within(std::chrono::milliseconds limit);

// Installs a logger with explicit settings; false when one is installed already.
struct LoggerSettings {
  LogFilter filter = LogFilter::info_default();
  bool colour = true;
  // Where whole lines go, called at once under a lock; standard output, through the
  // batching writer, when empty.
  std::function<void(std::string_view line)> sink;
  std::function<std::chrono::system_clock::time_point()> clock;
};
bool install_logger(LoggerSettings settings);

bool log_enabled(LogLevel level, std::string_view target);
void log_event(LogLevel level, std::string_view target, std::string_view message);

template <class... A>
void log_at(LogLevel level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!log_enabled(level, target)) return;
  log_event(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void log_trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log_at(LogLevel::Trace, target, f, std::forward<A>(args)...);
}
template <class... A>
void log_debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log_at(LogLevel::Debug, target, f, std::forward<A>(args)...);
}
template <class... A>
void log_info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log_at(LogLevel::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void log_warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log_at(LogLevel::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void log_error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log_at(LogLevel::Error, target, f, std::forward<A>(args)...);
}

// For tests: while alive, every event (all levels, whatever the installed filter) is
// also recorded as "LEVEL target: message" (LEVEL as in the line, trimmed).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // Lines that contain the given text.
  std::size_t count(std::string_view text) const;
  bool contains(std::string_view text) const { return count(text) > 0; }
  void clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace eovanti
