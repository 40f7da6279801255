/*
 * Runs the process-wide logger behind log_at and its level helpers. Each event's message is
 * escaped, copied to every live LogCapture, checked against the installed filter, formatted into
 * one line, and then handed either to the batching LineWriter on standard output or, under the
 * registry's output lock, to the sink. Until install_logger runs, only captures see events. Once
 * the logger is published through g_logger, logging threads read it without a lock.
 */
#include "driver/logging/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

#include "driver/common/time_format.hpp"
#include "driver/common/unicode_text.hpp"
#include "driver/logging/line_writer.hpp"
#include "driver/logging/log_text.hpp"

namespace eovanti {

namespace {

// Every level is five characters wide, with Info and Warn padded by a leading space, so targets
// line up; captures trim the padding.
std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return " INFO";
    case LogLevel::Warn: return " WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "ERROR";
}

std::string_view level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "\x1b[35m";
    case LogLevel::Debug: return "\x1b[34m";
    case LogLevel::Info: return "\x1b[32m";
    case LogLevel::Warn: return "\x1b[33m";
    case LogLevel::Error: return "\x1b[31m";
  }
  return "";
}

// Case-insensitive. The number becomes a directive's max_level and matches LogLevel's values, with
// -1 for off.
std::optional<int> parse_level(std::string_view word) {
  const std::string w = ascii_lower(word);
  if (w == "off") return -1;
  if (w == "trace") return 0;
  if (w == "debug") return 1;
  if (w == "info") return 2;
  if (w == "warn") return 3;
  if (w == "error") return 4;
  return std::nullopt;
}

// Only letters, digits, underscores and colons; a target with a space, dot or dash makes the whole
// filter invalid.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
  });
}

// A directive's target matches the target itself and every module below it.
bool target_matches(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  // The next two characters must be the separator: directive e_ovanti matches e_ovanti::x but not
  // e_ovanti_driver, whose next characters are _d.
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

struct Logger {
  LoggerSettings settings;
  // Standard output's writer when there is no sink; made once and never destroyed, so
  // that it outlives every thread that may still log while the process ends.
  LineWriter* stdout_writer = nullptr;
};

struct Registry {
  std::mutex mutex;  // guards the installation and the capture list
  std::shared_ptr<const Logger> logger;
  std::vector<std::weak_ptr<LogCapture::State>> captures;
  // Held only while one whole line is handed to a sink, so that lines never interleave;
  // each line is formatted before, outside it.
  std::mutex output;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The installed logger: set once, kept for the life of the process (the registry owns
// it), read without a lock.
std::atomic<const Logger*> g_logger{nullptr};
// Number of live LogCapture objects. It is read first on every event, so when there are none the
// capture path costs one load.
std::atomic<int> g_captures{0};

}  // namespace

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

// Splits on commas and trims each item, skipping empty items as in a,,b or after a trailing comma.
// A bare level sets the default for every target, a bare target allows that target at trace, and
// target=level sets that target alone. One bad item makes the whole text invalid.
std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  std::size_t start = 0;
  while (start <= directives.size()) {
    const auto comma = directives.find(',', start);
    std::string_view item = directives.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                      : comma - start);
    item = trim_white_space(item);
    if (!item.empty()) {
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(item)) {
          filter.directives_.push_back({"", *level});
        } else if (valid_target(item)) {
          filter.directives_.push_back({std::string(item), 0});
        } else {
          return std::nullopt;
        }
      } else {
        const std::string_view target = trim_white_space(item.substr(0, eq));
        const auto level = parse_level(trim_white_space(item.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Text of only commas and spaces gives no directive and is refused, so install_logging keeps the
  // default.
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

LogFilter LogFilter::info_default() {
  LogFilter f;
  f.directives_.push_back({"", 2});
  return f;
}

// Picks the matching directive with the longest target, the later one on a tie, so 'info,debug'
// enables debug. With no match, as when only other targets are named, nothing is enabled.
bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target_matches(d.target, target)) continue;
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  if (!best || best->max_level < 0) return false;
  // max_level is the lowest level let through: with info (2), Warn (3) passes and Debug (1) does
  // not.
  return static_cast<int>(level) >= best->max_level;
}

// Builds one string: a 19-character UTC date-time, six digits of microseconds and Z, the padded
// level, the target and a colon, then the message and a line feed. Colour dims the timestamp and
// target and colours the level.
std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level, std::string_view target,
                            std::string_view message, bool colour) {
  using namespace std::chrono;
  const auto us_total = duration_cast<microseconds>(when.time_since_epoch());
  // floor, not truncation, keeps the microseconds in 0..999999 before the epoch: -0.25 s gives
  // second -1 and 750000.
  const auto secs = floor<seconds>(us_total);
  const auto micros = static_cast<std::uint64_t>((us_total - secs).count());
  std::string line;
  line.reserve(64 + target.size() + message.size());
  if (colour) line += "\x1b[2m";
  const std::size_t stamp_at = line.size();
  line.resize(stamp_at + 19);
  write_utc_date_time(sys_seconds(secs), line.data() + stamp_at);
  line += '.';
  append_fixed_digits(line, micros, 6);
  line += 'Z';
  if (colour) {
    line += "\x1b[0m ";
    line += level_colour(level);
    line += level_text(level);
    line += "\x1b[0m \x1b[2m";
    line += target;
    line += ":\x1b[0m ";
  } else {
    line += ' ';
    line += level_text(level);
    line += ' ';
    line += target;
    line += ": ";
  }
  line += message;
  line += '\n';
  return line;
}

// The lock makes concurrent calls agree on one winner. The settings are complete before the
// pointer is stored with release, so a thread that loads it with acquire sees them whole.
bool install_logger(LoggerSettings settings) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.logger) return false;
  auto logger = std::make_shared<Logger>();
  logger->settings = std::move(settings);
  if (!logger->settings.sink) {
    logger->stdout_writer = new LineWriter(STDOUT_FILENO);
    // A normal end of the process, through exit or quick_exit, writes every line first.
    std::atexit(flush_logs);
    std::at_quick_exit(flush_logs);
  }
  r.logger = std::move(logger);
  g_logger.store(r.logger.get(), std::memory_order_release);
  return true;
}

void install_logging() {
  LoggerSettings settings;
  const char* filter = std::getenv("EOVANTI_LOG");
  if (filter) {
    // An unset or unparsable EOVANTI_LOG leaves the info default in place, and no error is
    // reported.
    if (auto parsed = LogFilter::parse(filter)) settings.filter = *parsed;
  }
  const char* no_colour = std::getenv("NO_COLOR");
  settings.colour = !(no_colour && *no_colour);
  install_logger(std::move(settings));
}

bool log_enabled(LogLevel level, std::string_view target) {
  // While any capture is alive, every event is reported enabled so that log_at formats it and
  // captures see all levels; log_event applies the filter again.
  if (g_captures.load(std::memory_order_acquire) > 0) return true;
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger && logger->settings.filter.enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view raw_message) {
  // The values formatted into a message come from outside (keys, device replies, paths):
  // their control characters are written escaped, so that one event is one line.
  const std::string message = escape_log_controls(raw_message);
  auto& r = registry();
  if (g_captures.load(std::memory_order_acquire) > 0) {
    std::lock_guard lock(r.mutex);
    if (!r.captures.empty()) {
      // Formatted once and pushed to each capture, for example 'INFO e_ovanti_driver: started'.
      std::string recorded = fmt::format("{} {}: {}", trim_white_space(level_text(level)), target, message);
      for (auto& weak : r.captures) {
        if (auto state = weak.lock()) {
          std::lock_guard l(state->mutex);
          state->lines.push_back(recorded);
        }
      }
    }
  }
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  if (!logger) return;
  const auto& s = logger->settings;
  if (!s.filter.enabled(level, target)) return;
  const auto now = s.clock ? s.clock() : std::chrono::system_clock::now();
  const std::string line = format_log_line(now, level, target, message, s.colour);
  if (logger->stdout_writer) {
    logger->stdout_writer->write(line);
    return;
  }
  // The sink runs while output is held, so lines from two threads never interleave, but a sink
  // that blocks holds up every other logging thread.
  std::lock_guard lock(r.output);
  s.sink(line);
}

void flush_logs() {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger && logger->stdout_writer) logger->stdout_writer->flush();
}

bool flush_logs_within(std::chrono::milliseconds limit) {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  return !(logger && logger->stdout_writer) || logger->stdout_writer->flush_for(limit);
}

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.captures.push_back(state_);
  g_captures.fetch_add(1, std::memory_order_acq_rel);
}

LogCapture::~LogCapture() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Removes this capture's entry and any entry whose capture is already gone, since nothing else
  // prunes the list.
  std::erase_if(r.captures, [&](const std::weak_ptr<State>& w) {
    auto s = w.lock();
    return !s || s == state_;
  });
  g_captures.fetch_sub(1, std::memory_order_acq_rel);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard l(state_->mutex);
  return state_->lines;
}

std::size_t LogCapture::count(std::string_view text) const {
  std::lock_guard l(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->lines.begin(), state_->lines.end(), [&](const std::string& s) {
    return s.find(text) != std::string::npos;
  }));
}

void LogCapture::clear() {
  std::lock_guard l(state_->mutex);
  state_->lines.clear();
}

}  // namespace eovanti
