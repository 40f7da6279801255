/*
 * Tests the shared text, time and OS-error helpers: white-space trimming and UTF-8 checks,
 * in-place left-to-right replacement, RFC 3339 UTC formatting with a fraction of 3, 6 or 9 digits,
 * and the form of an errno message.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "driver/common/os_error.hpp"
#include "driver/common/text_replace.hpp"
#include "driver/common/time_format.hpp"
#include "driver/common/unicode_text.hpp"

namespace eovanti {
namespace {

TEST(UnicodeText, TrimsEveryWhiteSpaceCharacter) {
  const std::string ws = "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
                         "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  // White space is removed from both ends only, and a string of white space alone trims to empty.
  EXPECT_EQ(trim_white_space(ws + "a b" + ws), "a b");
  EXPECT_EQ(trim_white_space(ws), "");
  // U+200B (zero width space) is not white space.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");
}

TEST(UnicodeText, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("é€𝄞"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // utf8_length counts characters, not bytes: the two accented letters take two bytes each, so
  // five bytes give 3.
  EXPECT_EQ(utf8_length("été"), 3u);
}

TEST(TextReplace, ReplacesLeftToRightWithoutRescanning) {
  struct Case {
    std::string text, from, to, expected;
  };
  const Case cases[] = {
      {"?sign=A^amp;b=1^amp;", "^amp;", "&", "?sign=A&b=1&"},
      {"aaa", "aa", "b", "ba"},        // left to right, no overlap
      {"ab", "a", "aa", "aab"},        // a replacement is not searched again
      {"abc", "", "x", "abc"},         // an empty pattern changes nothing
      {"abc", "z", "x", "abc"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    replace_all(text, c.from, c.to);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.from;
  }
}

TEST(TimeFormat, Rfc3339FractionDigits) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2026} / 3 / 14} + hours{9} + minutes{26} + seconds{53};
  EXPECT_EQ(rfc3339_utc(base), "2026-03-14T09:26:53+00:00");
  EXPECT_EQ(rfc3339_utc(base + milliseconds{12}), "2026-03-14T09:26:53.012+00:00");
  // The fraction keeps the fewest groups of three digits that hold the value exactly: 12 ms gives
  // 012, 12,500 µs gives 012500, and 1 ns needs all nine.
  EXPECT_EQ(rfc3339_utc(base + microseconds{12500}), "2026-03-14T09:26:53.012500+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds{1}), "2026-03-14T09:26:53.000000001+00:00");
  // The text of the previous second is kept per thread: other seconds, later and earlier.
  EXPECT_EQ(rfc3339_utc(base + seconds{1}), "2026-03-14T09:26:54+00:00");
  EXPECT_EQ(rfc3339_utc(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
            "1999-12-31T23:59:59+00:00");
  // A value just below a whole second keeps all nine digits and is not rounded up into the next
  // second.
  EXPECT_EQ(rfc3339_utc(sys_days{year{2000} / 1 / 1} + nanoseconds{999'999'999}), "2000-01-01T00:00:00.999999999+00:00");
  EXPECT_EQ(rfc3339_utc(base + milliseconds{999}), "2026-03-14T09:26:53.999+00:00");
}

TEST(OsError, TextCarriesTheNumber) {
  // The system message is followed by the errno number in parentheses.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace eovanti
