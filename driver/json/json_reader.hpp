#pragma once
// A strict, streaming JSON text reader. Values can be pulled one piece at a time (for
// typed records: member keys, strings, numbers) or whole, as a JsonValue tree.
//
// - Grammar of RFC 8259; strings must be valid UTF-8 and their \u escapes must form
//   valid code points (a lone surrogate is refused).
// - Nesting of arrays and objects is limited to kMaxDepth levels.
// - Numbers: integers that fit 64 bits stay integers, others become the nearest double;
//   a magnitude beyond the double range is refused ("number out of range"), a tiny one
//   becomes zero. Exponents of any length are read without overflow.
// - Every error carries the place where the reader stopped.
//
// Typical use for a record:
//
//   JsonReader r(text);
//   auto c = r.peek_value();                 // skips white space
//   if (!c) return json_fail(c.error());
//   if (*c == '{') return r.read_object([&](JsonReader& r) -> JsonResult<Rec> {
//     while (true) {
//       auto key = r.next_key();             // nullopt at the closing brace
//       ...                                  // then one value read (or skip_value)
//     }
//   });
//   return json_fail(r.invalid_type("struct Rec"));

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "driver/json/json_error.hpp"
#include "driver/json/json_value.hpp"

namespace eovanti {

// Whether the numbers of a tree keep the text they were written with (JsonValue::text).
enum class JsonNumberText { Drop, Keep };

struct JsonPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

class JsonReader {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  // The text is not copied: it must outlive the reader.
  explicit JsonReader(std::string_view text, JsonNumberText numbers = JsonNumberText::Drop)
      : text_(text), keep_number_text_(numbers == JsonNumberText::Keep) {}

  // Skips JSON white space (blank, tab, line feed, carriage return) and returns the next
  // byte without consuming it; nullopt at the end of the text.
  std::optional<char> peek();
  // The first byte of the next value, not consumed: inside an object the colon after
  // the key is read first; at the end of the text "EOF while parsing a value".
  JsonResult<char> peek_value();

  // Place of the last consumed byte, and of the next byte.
  JsonPosition position() const;
  JsonPosition peek_position() const;
  std::size_t offset() const noexcept { return index_; }

  // An error placed at position() / peek_position().
  JsonError error(std::string message) const;
  JsonError peek_error(std::string message) const;
  // Gives an error without a place the place position().
  JsonError fix_position(JsonError e) const;

  // -- Values. Inside an object, each of these first reads the colon after the key.

  // A whole value as a tree. Each array and object of it is allocated once, to the size
  // it needs: a quick scan of the value's text first counts the elements of each.
  JsonResult<JsonValue> read_value();
  // A whole value, checked and dropped.
  JsonStatus skip_value();
  // A string; any other value gives "invalid type: {}, expected {expected}".
  JsonResult<std::string> read_string(std::string_view expected = "a string");
  // Any number as the nearest double; other values are an invalid type.
  JsonResult<double> read_f64(std::string_view expected = "f64");
  JsonResult<bool> read_bool(std::string_view expected = "a boolean");
  // When the next value is null, consumes it and gives true; otherwise consumes
  // nothing and gives false (the reading of an optional value).
  JsonResult<bool> read_null();

  // The invalid-type error for the next value: a scalar is consumed and named in the
  // text, an array or object is named without being consumed. A syntax error in the
  // value is returned instead.
  JsonError invalid_type(std::string_view expected);

  // -- Objects and arrays.
  //
  // read_object / read_array: the next value must be '{' / '['. Consumes it, calls
  // `body(reader)`, then reads the closing bracket. An error of the body wins over an
  // error of the closing and is given the place where the reader stopped after trying
  // the closing (so a missing field is placed at the closing brace). The body returns a
  // JsonResult<T> or a JsonStatus.
  template <class F>
  auto read_object(F&& body) -> std::invoke_result_t<F&, JsonReader&> {
    if (auto s = open('{'); !s) return json_fail(s.error());
    auto result = body(*this);
    return close('}', std::move(result));
  }
  template <class F>
  auto read_array(F&& body) -> std::invoke_result_t<F&, JsonReader&> {
    if (auto s = open('['); !s) return json_fail(s.error());
    auto result = body(*this);
    return close(']', std::move(result));
  }

  // Inside read_object: the next member key, or nullopt at the closing brace (not
  // consumed). The colon is read by the value reading that follows.
  JsonResult<std::optional<std::string>> next_key();
  // Inside read_array: true when another element follows (its comma consumed), false
  // at the closing bracket (not consumed).
  JsonResult<bool> next_element();

  // After the last value: only white space may follow ("trailing characters").
  JsonStatus finish();

 private:
  JsonStatus open(char bracket);
  JsonStatus close_bracket(char bracket);
  template <class R>
  R close(char bracket, R result) {
    auto closed = close_bracket(bracket);
    if (!result) return json_fail(fix_position(std::move(result.error())));
    if (!closed) return json_fail(closed.error());
    return result;
  }

  JsonStatus value_prefix();  // the pending colon after a key
  std::optional<char> peek_raw() const;
  JsonResult<std::string> parse_string_body();  // after the opening quote
  JsonStatus skip_string_body();
  JsonStatus parse_ident(std::string_view rest);
  JsonResult<JsonValue> parse_number();
  struct ElementCounts;
  JsonResult<JsonValue> read_tree(ElementCounts& counts);

  std::string_view text_;
  bool keep_number_text_ = false;
  std::size_t index_ = 0;
  std::size_t depth_ = 0;
  bool colon_pending_ = false;
  std::bitset<kMaxDepth + 1> first_;  // per open container: no member read yet
};

// Reads a whole text as one value followed by nothing but white space.
JsonResult<JsonValue> parse_json(std::string_view text, JsonNumberText numbers = JsonNumberText::Drop);

}  // namespace eovanti
