/*
 * Tests the JSON reader in its two modes. parse_json builds a whole JsonValue tree. JsonReader
 * walks a text step by step: peek_value looks at the next value, read_object and read_array hand
 * the reader to a callback that pulls keys or elements, and typed reads, skip_value and finish are
 * called inside or after that walk. Each error carries a message and a line and column place.
 * error_text flattens a parse result to that text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "driver/json/json_reader.hpp"

namespace eovanti {
namespace {

// Returns "<ok>" on success so that an input which wrongly parses shows up as a plain mismatch.
// Calling error() on a successful result would not give a usable message.
std::string error_text(std::string_view text) {
  auto v = parse_json(text);
  return v ? std::string("<ok>") : v.error().text();
}

TEST(JsonReader, ObjectsKeepOrderAndDuplicates) {
  // The key "b" appears twice and both members are kept in source order, so the object has four
  // members, not three.
  auto v = parse_json(R"({"b":1,"a":2,"b":[true,false,null],"c":{"x":"y"}})");
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_TRUE(v->is_object());
  ASSERT_EQ(v->members().size(), 4u);
  EXPECT_EQ(v->members()[0].key, "b");
  EXPECT_EQ(v->members()[1].key, "a");
  EXPECT_EQ(v->members()[2].key, "b");
  EXPECT_EQ(v->members()[3].key, "c");
  EXPECT_EQ(v->members()[0].value, JsonValue::from_uint(1));
  EXPECT_EQ(v->members()[2].value,
            JsonValue::array({JsonValue::from_bool(true), JsonValue::from_bool(false), JsonValue::null()}));
  // find gives the first member with the key, which here is the 1, not the later array.
  EXPECT_EQ(v->find("b")->uint_value(), 1u);
  EXPECT_EQ(v->members()[3].value.find("x")->text(), "y");
}

// EXPECT_EQ treats -0.0 and 0.0 as equal, so negative_zero is checked through signbit only when
// value is 0.
struct NumberCase {
  std::string_view text;
  JsonValue::Kind kind;
  double value;
  bool negative_zero = false;
};

TEST(JsonReader, NumbersKeepTheirKindAndText) {
  // "-0" and "-0.0" become Float, not Int, so the sign survives. 18446744073709551615 is the
  // largest uint64 and stays UInt, while one more becomes Float. -9223372036854775808 is the
  // smallest int64 and stays Int, while one less becomes Float. A fraction or exponent always
  // gives Float, even for whole values like "1e3". Underflow such as "1e-400" gives 0, keeping the
  // sign when negative. A zero mantissa with a huge exponent is 0 rather than out of range.
  const NumberCase cases[] = {
      {"0", JsonValue::Kind::UInt, 0},
      {"-0", JsonValue::Kind::Float, 0, true},
      {"-0.0", JsonValue::Kind::Float, 0, true},
      {"-5", JsonValue::Kind::Int, -5},
      {"10", JsonValue::Kind::UInt, 10},
      {"18446744073709551615", JsonValue::Kind::UInt, 18446744073709551615.0},
      {"18446744073709551616", JsonValue::Kind::Float, 18446744073709551616.0},
      {"-9223372036854775808", JsonValue::Kind::Int, -9223372036854775808.0},
      {"-9223372036854775809", JsonValue::Kind::Float, -9223372036854775809.0},
      {"99999999999999999999999999999", JsonValue::Kind::Float, 1e29},
      {"1e3", JsonValue::Kind::Float, 1000},
      {"1000.0", JsonValue::Kind::Float, 1000},
      {"2.5", JsonValue::Kind::Float, 2.5},
      {"1E+2", JsonValue::Kind::Float, 100},
      {"0.1", JsonValue::Kind::Float, 0.1},
      {"1.7976931348623157e308", JsonValue::Kind::Float, std::numeric_limits<double>::max()},
      {"1e-400", JsonValue::Kind::Float, 0},
      {"-1e-400", JsonValue::Kind::Float, 0, true},
      {"1e-99999999999", JsonValue::Kind::Float, 0},
      {"0e99999999999", JsonValue::Kind::Float, 0},
      {"0.000e99999999999999999999", JsonValue::Kind::Float, 0},
      {"5e-324", JsonValue::Kind::Float, 5e-324},
  };
  for (const auto& c : cases) {
    // JsonNumberText::Keep makes each number also keep its source text, which text() must return
    // unchanged.
    auto v = parse_json(c.text, JsonNumberText::Keep);
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    // as_double works for all three number kinds, so one expected double serves every case.
    EXPECT_EQ(v->as_double(), c.value) << c.text;
    if (c.value == 0) {
      EXPECT_EQ(std::signbit(v->as_double()), c.negative_zero) << c.text;
    }
    EXPECT_EQ(v->text(), c.text);
  }
}

// These values go through uint_value and int_value because a double cannot hold
// 18446744073709551615 exactly.
TEST(JsonReader, IntegerValuesAreExact) {
  EXPECT_EQ(parse_json("18446744073709551615")->uint_value(), 18446744073709551615u);
  EXPECT_EQ(parse_json("-9223372036854775808")->int_value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_json("-42")->int_value(), -42);
}

TEST(JsonReader, SyntaxErrorsCarryTheirPlace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\\u00g0\"", "invalid escape at line 1 column 7"},
      {"\"a\\u00\"", "EOF while parsing a string at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"[1]]", "trailing characters at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"Infinity", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 13"},
      {"123456789e99999999999999999999", "number out of range at line 1 column 30"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"[\n1,\n\n2 3]", "expected `,` or `]` at line 4 column 3"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_text(text), expected) << text;
}

TEST(JsonReader, StringsAreUnescapedAndMustBeValidUtf8) {
  const std::pair<std::string_view, std::string_view> ok[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string_view("\0", 1)},
      {"\"\xC3\xA9\xE2\x80\x99\xF0\x9F\x98\x80\"", "\xC3\xA9\xE2\x80\x99\xF0\x9F\x98\x80"},
  };
  for (const auto& [text, expected] : ok) {
    auto v = parse_json(text);
    ASSERT_TRUE(v) << text << ": " << v.error().text();
    EXPECT_EQ(v->text(), expected) << text;
  }
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 7"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 7"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"ab\xC3\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 3"},
  };
  for (const auto& [text, expected] : bad) EXPECT_EQ(error_text(text), expected) << text;
  // Skipped values are checked as strictly as the others.
  JsonReader r(R"({"skip":"\udc00"})");
  // skip_value must still validate the string it skips. message() is the bare message, while
  // text() adds the place.
  auto s = r.skip_value();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "lone leading surrogate in hex escape");
}

// Exactly kMaxDepth nested arrays parse and one more fails. The column points at the first bracket
// past the limit.
TEST(JsonReader, NestingIsLimited) {
  const auto nested = [](std::size_t n, char open, char close) {
    return std::string(n, open) + std::string(n, close);
  };
  EXPECT_TRUE(parse_json(nested(JsonReader::kMaxDepth, '[', ']')));
  EXPECT_EQ(error_text(nested(JsonReader::kMaxDepth + 1, '[', ']')),
            "recursion limit exceeded at line 1 column 129");
  std::string objects;
  // Each `{"a":` is five characters. The failing 129th `{` therefore sits at column 128 × 5 + 1 =
  // 641.
  for (std::size_t i = 0; i < 200; ++i) objects += "{\"a\":";
  EXPECT_EQ(error_text(objects), "recursion limit exceeded at line 1 column 641");
  // A huge run of openings is refused without exhausting the stack.
  EXPECT_EQ(error_text(std::string(16u << 20, '[')), "recursion limit exceeded at line 1 column 129");
  // skip_value enforces the same depth limit as full parsing.
  const std::string openings(1000, '[');
  JsonReader r(openings);
  EXPECT_EQ(r.skip_value().error().message(), "recursion limit exceeded");
}

// Mirrors a generated record reader. peek_value shows the first character of the next value
// without consuming it. read_object runs the callback, whose next_key returns an empty optional at
// the closing brace. Duplicate and missing fields are checked by the callback itself, and the
// errors are placed at the reader's current position.
TEST(JsonReader, StreamingRecordReading) {
  // A record with one string field: the reading order and the places of the errors.
  auto read = [](std::string_view text) -> std::string {
    JsonReader r(text);
    auto c = r.peek_value();
    if (!c) return c.error().text();
    if (*c != '{') return r.invalid_type("struct Rec").text();
    auto rec = r.read_object([](JsonReader& r) -> JsonResult<std::string> {
      std::optional<std::string> name;
      while (true) {
        auto key = r.next_key();
        if (!key) return json_fail(key.error());
        // A key result nests an optional inside a result, hence the double dereference on the next
        // line.
        if (!*key) break;
        if (**key == "name") {
          if (name) return json_fail(json_duplicate_field("name"));
          auto v = r.read_string();
          if (!v) return json_fail(v.error());
          name = std::move(*v);
        } else if (auto s = r.skip_value(); !s) {
          return json_fail(s.error());
        }
      }
      if (!name) return json_fail(json_missing_field("name"));
      return *name;
    });
    if (!rec) return rec.error().text();
    // finish fails with "trailing characters" unless only whitespace is left.
    if (auto s = r.finish(); !s) return s.error().text();
    return "ok:" + *rec;
  };
  EXPECT_EQ(read(R"( {"x":{"y":[1,{}]},"name":"n"} )"), "ok:n");
  EXPECT_EQ(read(R"({"x":1})"), "missing field `name` at line 1 column 7");
  EXPECT_EQ(read("{\"x\":1\n }"), "missing field `name` at line 2 column 2");
  // The duplicate is placed at the closing quote of the second "name" key, which is the 18th
  // character.
  EXPECT_EQ(read(R"({"name":"a","name":"b"})"), "duplicate field `name` at line 1 column 18");
  // As these cases show, a scalar is placed at its last character after being read. A container is
  // placed at the character before its opening bracket, which is only peeked: the space at column
  // 9 for " [1]" and the colon at column 8 for "{}".
  EXPECT_EQ(read(R"({"name":5})"), "invalid type: integer `5`, expected a string at line 1 column 9");
  EXPECT_EQ(read(R"({"name":-2.5})"),
            "invalid type: floating point `-2.5`, expected a string at line 1 column 12");
  EXPECT_EQ(read(R"({"name":null})"), "invalid type: null, expected a string at line 1 column 12");
  EXPECT_EQ(read(R"({"name": [1]})"), "invalid type: sequence, expected a string at line 1 column 9");
  EXPECT_EQ(read(R"({"name":{}})"), "invalid type: map, expected a string at line 1 column 8");
  EXPECT_EQ(read(R"({"name":true})"), "invalid type: boolean `true`, expected a string at line 1 column 12");
  EXPECT_EQ(read(R"("abc")"), "invalid type: string \"abc\", expected struct Rec at line 1 column 5");
  EXPECT_EQ(read(R"({"name":"n"} x)"), "trailing characters at line 1 column 14");
  EXPECT_EQ(read(R"({"name" "n"})"), "expected `:` at line 1 column 9");
  EXPECT_EQ(read(R"({"name":"n",})"), "trailing comma at line 1 column 13");
}

// read_null consumes a null and yields true, or yields false and leaves the value in place for
// read_string. next_element yields false at the closing bracket.
TEST(JsonReader, OptionalValues) {
  JsonReader r(R"([null, "x"])");
  auto v = r.read_array([](JsonReader& r) -> JsonResult<std::string> {
    std::string out;
    while (true) {
      auto more = r.next_element();
      if (!more) return json_fail(more.error());
      if (!*more) return out;
      auto is_null = r.read_null();
      if (!is_null) return json_fail(is_null.error());
      if (*is_null) {
        out += "<none>";
      } else {
        auto s = r.read_string();
        if (!s) return json_fail(s.error());
        out += *s;
      }
    }
  });
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, "<none>x");
}

TEST(JsonReader, UnexpectedValueTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"18", "integer `18`"},
      {"-18", "integer `-18`"},
      {"2.5", "floating point `2.5`"},
      {"1e3", "floating point `1000.0`"},
      {"1e20", "floating point `1e+20`"},
      {R"("10")", "string \"10\""},
      {R"("a\"b\\c\n\t\r\u0000\u001b\u007f é")", "string \"a\\\"b\\\\c\\n\\t\\r\\0\\u{1b}\\u{7f} é\""},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, expected] : cases) {
    auto v = parse_json(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(json_unexpected_text(*v), expected) << text;
  }
  EXPECT_EQ(json_invalid_type(*parse_json("5"), "f64").text(), "invalid type: integer `5`, expected f64");
  EXPECT_EQ(json_invalid_length(22, "struct BillInput with 24 elements").text(),
            "invalid length 22, expected struct BillInput with 24 elements");
  EXPECT_EQ(json_elements_in_sequence(24), "24 elements in sequence");
  // The count picks the singular for 1.
  EXPECT_EQ(json_elements_in_sequence(1), "1 element in sequence");
  EXPECT_EQ(json_unknown_variant("bill", "one of `BILL`").text(), "unknown variant `bill`, expected one of `BILL`");
}

}  // namespace
}  // namespace eovanti
