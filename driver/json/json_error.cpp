/*
 * Builds the English texts of JSON reading errors and the phrases that name an unexpected value
 * inside them. The json_* constructors return a JsonError with no place; the reader gives it one
 * later through its own position logic. json_unexpected_text chooses the phrase from the kind of
 * an already parsed JsonValue, and json_debug_quote renders strings inside those phrases with
 * escapes.
 */
#include "driver/json/json_error.hpp"

#include <fmt/format.h>

#include "driver/common/unicode_text.hpp"
#include "driver/json/json_value.hpp"
#include "driver/json/json_write.hpp"

namespace eovanti {

std::string JsonError::text() const {
  if (!has_position()) return message_;
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

JsonError json_missing_field(std::string_view field) { return JsonError(fmt::format("missing field `{}`", field)); }

JsonError json_duplicate_field(std::string_view field) {
  return JsonError(fmt::format("duplicate field `{}`", field));
}

JsonError json_invalid_type(std::string_view unexpected, std::string_view expected) {
  return JsonError(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

JsonError json_invalid_type(const JsonValue& found, std::string_view expected) {
  return json_invalid_type(json_unexpected_text(found), expected);
}

JsonError json_invalid_length(std::size_t length, std::string_view expected) {
  return JsonError(fmt::format("invalid length {}, expected {}", length, expected));
}

// Only a count of exactly one is singular; 0 gives "0 elements in sequence".
std::string json_elements_in_sequence(std::size_t count) {
  if (count == 1) return "1 element in sequence";
  return fmt::format("{} elements in sequence", count);
}

JsonError json_unknown_variant(std::string_view variant, std::string_view expected) {
  return JsonError(fmt::format("unknown variant `{}`, expected {}", variant, expected));
}

std::string json_unexpected_bool(bool value) { return fmt::format("boolean `{}`", value ? "true" : "false"); }
std::string json_unexpected_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string json_unexpected_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string json_unexpected_float(double value) {
  return fmt::format("floating point `{}`", format_json_double(value));
}
std::string json_unexpected_string(std::string_view value) { return "string " + json_debug_quote(value); }

std::string json_unexpected_text(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return json_unexpected_bool(value.boolean());
    case JsonValue::Kind::Int:
      return json_unexpected_signed(value.int_value());
    case JsonValue::Kind::UInt:
      return json_unexpected_unsigned(value.uint_value());
    case JsonValue::Kind::Float:
      return json_unexpected_float(value.as_double());
    case JsonValue::Kind::String:
      return json_unexpected_string(value.text());
    case JsonValue::Kind::Array:
      return "sequence";
    case JsonValue::Kind::Object:
      return "map";
  }
  // Reached only when the kind holds a value outside the listed enumerators.
  return "null";
}

std::string json_debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    // n is the length of the UTF-8 sequence at i, or 0 when the bytes there are not valid UTF-8.
    // An invalid run is therefore replaced one byte at a time.
    std::size_t n = decode_utf8_at(text, i, cp);
    if (n == 0) {  // not UTF-8: shown as the replacement character
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (cp) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace eovanti
