#pragma once
// An ordered JSON value tree: objects keep every member in text order, duplicates
// included; numbers stay integers or doubles as written and keep their text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/json/json_error.hpp"

namespace eovanti {

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Kind::Int: a negative integer
  std::uint64_t uint_value = 0;  // Kind::UInt: a non-negative integer
  double float_value = 0.0;      // Kind::Float; also set for Int and UInt (nearest double)
  // Kind::String: the unescaped text (valid UTF-8). Numbers: the text as written.
  std::string text;
  std::vector<JsonValue> items;     // Kind::Array
  std::vector<JsonMember> members;  // Kind::Object, in text order

  static JsonValue null() { return JsonValue{}; }
  static JsonValue from_bool(bool b);
  static JsonValue from_int(std::int64_t v);    // Int when negative, else UInt
  static JsonValue from_uint(std::uint64_t v);
  static JsonValue from_float(double v, std::string text = {});
  static JsonValue from_string(std::string s);
  static JsonValue array(std::vector<JsonValue> items = {});
  static JsonValue object(std::vector<JsonMember> members = {});

  bool is_null() const noexcept { return kind == Kind::Null; }
  bool is_bool() const noexcept { return kind == Kind::Bool; }
  bool is_number() const noexcept { return kind == Kind::Int || kind == Kind::UInt || kind == Kind::Float; }
  bool is_integer() const noexcept { return kind == Kind::Int || kind == Kind::UInt; }
  bool is_string() const noexcept { return kind == Kind::String; }
  bool is_array() const noexcept { return kind == Kind::Array; }
  bool is_object() const noexcept { return kind == Kind::Object; }

  // The number as the nearest double (integers converted); 0 for non-numbers.
  double as_double() const noexcept;

  // First member with this key (byte comparison), or nullptr.
  const JsonValue* find(std::string_view key) const noexcept;
  JsonValue* find(std::string_view key) noexcept;

  friend bool operator==(const JsonValue&, const JsonValue&);
};

struct JsonMember {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

// Typed reading of a tree value (no place in the errors): the value must be of the
// type, else "invalid type: {found}, expected {expected}".
JsonResult<std::string> json_take_string(JsonValue& value, std::string_view expected = "a string");
JsonResult<double> json_take_f64(const JsonValue& value, std::string_view expected = "f64");
JsonResult<bool> json_take_bool(const JsonValue& value, std::string_view expected = "a boolean");

}  // namespace eovanti
