/*
 * Tests JSON output. json_string quotes and escapes a byte string, and format_json_double writes
 * the shortest text of a double. Escapes are checked against fixed expected texts and by reading
 * written strings back through parse_json.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driver/json/json_reader.hpp"
#include "driver/json/json_write.hpp"

namespace eovanti {
namespace {

TEST(JsonWrite, StringEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\"quoted\" text\n", R"("\"quoted\" text\n")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x00\x01\x1b\x1f\x7f", 5), "\"\\u0000\\u0001\\u001b\\u001f\x7f\""},
      {"\xC3\xA9\xE2\x80\x99\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x80\x99\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 never reach the output as such.
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_string(text), expected);
}

TEST(JsonWrite, WrittenStringsReadBack) {
  // All texts are valid UTF-8, so reading back must give the input exactly. Invalid bytes would
  // come back replaced.
  const std::string_view texts[] = {"", "a\"b\\c", "line\nbreak\ttab", "\x01\x1f", "é’…—→·\xC2\xA0 x"};
  for (auto t : texts) {
    auto v = parse_json(json_string(t));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text(), t);
  }
}

TEST(JsonWrite, ShortestDoubleForm) {
  // Whole values keep ".0". Plain decimals are used from 1e-5 up to 1e15, so 1e15 is written out
  // in full while 1e16 becomes 1e+16. Positive exponents carry '+' and negative ones do not.
  // Infinities and NaN are written as null, since JSON has no literal for them.
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1000.0, "1000.0"},
      {100.0, "100.0"},
      {1.0, "1.0"},
      {12.5, "12.5"},
      {1234.5678, "1234.5678"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.001, "0.001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123456789012345.6, "123456789012345.6"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {0.000001, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {9007199254740992.0, "9007199254740992.0"},
      {1.2345678901234568e20, "1.2345678901234568e+20"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_json_double(value), expected) << expected;
}

}  // namespace
}  // namespace eovanti
