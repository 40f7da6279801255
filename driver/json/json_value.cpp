#include "driver/json/json_value.hpp"

namespace eovanti {

JsonValue JsonValue::from_bool(bool b) {
  JsonValue v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

JsonValue JsonValue::from_int(std::int64_t i) {
  if (i >= 0) return from_uint(static_cast<std::uint64_t>(i));
  JsonValue v;
  v.kind = Kind::Int;
  v.int_value = i;
  v.float_value = static_cast<double>(i);
  return v;
}

JsonValue JsonValue::from_uint(std::uint64_t u) {
  JsonValue v;
  v.kind = Kind::UInt;
  v.uint_value = u;
  v.float_value = static_cast<double>(u);
  return v;
}

JsonValue JsonValue::from_float(double d, std::string text) {
  JsonValue v;
  v.kind = Kind::Float;
  v.float_value = d;
  v.text = std::move(text);
  return v;
}

JsonValue JsonValue::from_string(std::string s) {
  JsonValue v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
  JsonValue v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

JsonValue JsonValue::object(std::vector<JsonMember> members) {
  JsonValue v;
  v.kind = Kind::Object;
  v.members = std::move(members);
  return v;
}

double JsonValue::as_double() const noexcept {
  switch (kind) {
    case Kind::Int:
      return static_cast<double>(int_value);
    case Kind::UInt:
      return static_cast<double>(uint_value);
    case Kind::Float:
      return float_value;
    default:
      return 0.0;
  }
}

const JsonValue* JsonValue::find(std::string_view key) const noexcept {
  for (const auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) noexcept {
  for (auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case JsonValue::Kind::Null:
      return true;
    case JsonValue::Kind::Bool:
      return a.boolean == b.boolean;
    case JsonValue::Kind::Int:
      return a.int_value == b.int_value;
    case JsonValue::Kind::UInt:
      return a.uint_value == b.uint_value;
    case JsonValue::Kind::Float:
      return a.float_value == b.float_value;
    case JsonValue::Kind::String:
      return a.text == b.text;
    case JsonValue::Kind::Array:
      return a.items == b.items;
    case JsonValue::Kind::Object:
      return a.members == b.members;
  }
  return false;
}

JsonResult<std::string> json_take_string(JsonValue& value, std::string_view expected) {
  if (!value.is_string()) return json_fail(json_invalid_type(value, expected));
  return std::move(value.text);
}

JsonResult<double> json_take_f64(const JsonValue& value, std::string_view expected) {
  if (!value.is_number()) return json_fail(json_invalid_type(value, expected));
  return value.as_double();
}

JsonResult<bool> json_take_bool(const JsonValue& value, std::string_view expected) {
  if (!value.is_bool()) return json_fail(json_invalid_type(value, expected));
  return value.boolean;
}

}  // namespace eovanti
