/*
 * Tests the logging pieces one at a time: the layout of format_log_line in plain and coloured
 * form, how LogFilter parses and matches directives, the one-time installation of the process
 * logger, and escape_log_controls along with its effect on logged events. A fixed clock makes the
 * timestamps exact. The logger test installs a sink that stores its lines in a static buffer, and
 * the last test reads events through LogCapture.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "driver/logging/log.hpp"
#include "driver/logging/log_text.hpp"

namespace eovanti {
namespace {

using namespace std::chrono;

// The nanosecond part has nine digits, 589793999. The expected lines show .589793, so the extra
// nanoseconds are cut off rather than rounded up to .589794.
system_clock::time_point fixed_time() {
  return sys_days{year{2026} / 3 / 14} + hours{9} + minutes{26} + seconds{53} + nanoseconds{589793999};
}

TEST(LogLine, PlainFormatTruncatesToMicroseconds) {
  EXPECT_EQ(format_log_line(fixed_time(), LogLevel::Info, "e_ovanti_driver", "bonjour", false),
            "2026-03-14T09:26:53.589793Z  INFO e_ovanti_driver: bonjour\n");
  // Level names are right-aligned to five characters. ERROR fills the field, while INFO and WARN
  // get a leading space, which is where the double space after the time comes from.
  EXPECT_EQ(format_log_line(fixed_time(), LogLevel::Error, "e_ovanti", "x", false),
            "2026-03-14T09:26:53.589793Z ERROR e_ovanti: x\n");
  EXPECT_EQ(format_log_line(fixed_time(), LogLevel::Warn, "t", "x", false), "2026-03-14T09:26:53.589793Z  WARN t: x\n");
}

TEST(LogLine, ColouredFormatKeepsTheLevelWidth) {
  const auto line = format_log_line(fixed_time(), LogLevel::Info, "e_ovanti_driver", "m", true);
  // The padding space before INFO sits inside the green colour code, so the visible width matches
  // the plain form. The time and the target are dimmed, and each coloured part ends with a reset.
  EXPECT_EQ(line, "\x1b[2m2026-03-14T09:26:53.589793Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2me_ovanti_driver:\x1b[0m m\n");
}

TEST(LogFilter, Directives) {
  const auto info = LogFilter::info_default();
  EXPECT_TRUE(info.enabled(LogLevel::Info, "e_ovanti_driver::server"));
  EXPECT_FALSE(info.enabled(LogLevel::Debug, "e_ovanti_driver"));

  auto warn = LogFilter::parse("warn");
  ASSERT_TRUE(warn);
  EXPECT_FALSE(warn->enabled(LogLevel::Info, "e_ovanti"));
  EXPECT_TRUE(warn->enabled(LogLevel::Warn, "e_ovanti"));
  EXPECT_TRUE(warn->enabled(LogLevel::Error, "e_ovanti"));

  auto mixed = LogFilter::parse("info,e_ovanti_driver::driver::serial=debug");
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->enabled(LogLevel::Debug, "e_ovanti_driver::driver::serial"));
  // The directive for ...::serial does not reach ...::serialx, so a shared prefix is not a match.
  // Other targets keep the info level set by the bare first directive, so debug stays off for
  // e_ovanti_driver.
  EXPECT_FALSE(mixed->enabled(LogLevel::Debug, "e_ovanti_driver::driver::serialx"));
  EXPECT_FALSE(mixed->enabled(LogLevel::Debug, "e_ovanti_driver"));

  auto only = LogFilter::parse("e_ovanti=trace");
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->enabled(LogLevel::Trace, "e_ovanti"));
  // With only a target directive there is no default level: e_ovanti_driver is not covered by
  // e_ovanti and passes nothing, not even errors.
  EXPECT_FALSE(only->enabled(LogLevel::Error, "e_ovanti_driver"));

  EXPECT_FALSE(LogFilter::parse("not a level!"));
  EXPECT_FALSE(LogFilter::parse("x=loud"));
  // An empty directive string is rejected rather than read as "no filter".
  EXPECT_FALSE(LogFilter::parse(""));
}

TEST(Logger, FirstInstallationWinsAndFilters) {
  // The logger stays installed for the rest of the process, and later tests log through
  // it: what its sink writes to lives as long.
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    }
    std::vector<std::string> copy() {
      std::lock_guard lock(mutex);
      return lines;
    }
  };
  static Lines out;
  LoggerSettings s;
  s.filter = *LogFilter::parse("warn");
  s.colour = false;
  s.sink = [](std::string_view line) { out.add(line); };
  s.clock = fixed_time;
  // Only the first install_logger call succeeds. The second sink would add "second", and the
  // single stored line below shows it was never used.
  ASSERT_TRUE(install_logger(s));
  LoggerSettings second;
  second.sink = [](std::string_view) { out.add("second"); };
  EXPECT_FALSE(install_logger(second));
  install_logging();  // a later installation changes nothing

  log_info(log_target::driver, "[init] {}", 1);
  log_warn(log_target::driver, "[init] {}", 2);
  const std::vector<std::string> lines = out.copy();
  // The warn filter drops the info event, and the fixed clock supplies the exact timestamp.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "2026-03-14T09:26:53.589793Z  WARN e_ovanti_driver: [init] 2\n");
}

TEST(LogText, ControlCharactersAreEscapedAndEverythingElseKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"accents é, dash \xE2\x80\x94, ellipsis \xE2\x80\xA6, arrow \xE2\x86\x92, emoji \xF0\x9F\x98\x80",
       "accents é, dash \xE2\x80\x94, ellipsis \xE2\x80\xA6, arrow \xE2\x86\x92, emoji \xF0\x9F\x98\x80"},
      {"back\\slash and \"quotes\"", "back\\slash and \"quotes\""},
      {"a\nb", "a\\nb"},
      {"cr\r tab\t", "cr\\r tab\\t"},
      {"esc \x1b[2K bell \x07 nul " + std::string(1, '\0') + " del \x7f", "esc \\u{1b}[2K bell \\u{7} nul \\u{0} del \\u{7f}"},
      {"C1 csi \xC2\x9B next line \xC2\x85", "C1 csi \\u{9b} next line \\u{85}"},
      {"not UTF-8 \xFF\xC3(", "not UTF-8 \\xff\\xc3("},
      {"", ""},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(escape_log_controls(message), expected) << message;
  }
}

TEST(LogText, OneEventIsOneLineWhateverItsValuesHold) {
  LogCapture capture;
  // Values placed into the message are escaped too, so a \r\n inside an argument cannot start a
  // second, forged log line. Captured lines hold the unpadded level, the target and the message,
  // with no timestamp.
  log_warn(log_target::ws_client, "[wss] BILL reçu — invoiceId: {}", "a\nb\x1b[2K");
  log_info(log_target::server, "{}", "x\r\n2026-03-14T09:26:53.589793Z ERROR e_ovanti_driver: forged");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "WARN e_ovanti_driver::ws_client: [wss] BILL reçu — invoiceId: a\\nb\\u{1b}[2K",
                                 "INFO e_ovanti_driver::server: x\\r\\n2026-03-14T09:26:53.589793Z ERROR "
                                 "e_ovanti_driver: forged"}));
}

}  // namespace
}  // namespace eovanti
