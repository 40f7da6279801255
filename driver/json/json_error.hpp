#pragma once
// Errors of the JSON readers. A reader error is an English text, optionally followed by
// the place where the reader stopped (" at line {} column {}", both counted from 1; the
// column counts bytes). Errors raised while reading an already parsed value tree carry
// no place.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace eovanti {

class JsonValue;

class JsonError {
 public:
  JsonError() = default;
  explicit JsonError(std::string message) : message_(std::move(message)) {}
  JsonError(std::string message, std::size_t line, std::size_t column)
      : message_(std::move(message)), line_(line), column_(column) {}

  // The text without its place.
  const std::string& message() const noexcept { return message_; }
  // 0 when the error has no place.
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }
  bool has_position() const noexcept { return line_ != 0; }

  // The full text: the message, then " at line {} column {}" when it has a place.
  std::string text() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;

 private:
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;
using JsonStatus = std::expected<void, JsonError>;

inline std::unexpected<JsonError> json_fail(JsonError e) { return std::unexpected<JsonError>(std::move(e)); }

// The standard texts of typed reading.
JsonError json_missing_field(std::string_view field);
JsonError json_duplicate_field(std::string_view field);
// "invalid type: {unexpected}, expected {expected}"
JsonError json_invalid_type(std::string_view unexpected, std::string_view expected);
JsonError json_invalid_type(const JsonValue& found, std::string_view expected);
// "invalid length {length}, expected {expected}"
JsonError json_invalid_length(std::size_t length, std::string_view expected);
// "{n} elements in sequence" ("1 element in sequence" for one), the expectation of a
// positional record that got too many values.
std::string json_elements_in_sequence(std::size_t count);
// "unknown variant `{variant}`, expected {expected}"
JsonError json_unknown_variant(std::string_view variant, std::string_view expected);

// How an invalid-type text names the value found: "null", "boolean `true`",
// "integer `-5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string json_unexpected_text(const JsonValue& value);
std::string json_unexpected_bool(bool value);
std::string json_unexpected_signed(std::int64_t value);
std::string json_unexpected_unsigned(std::uint64_t value);
std::string json_unexpected_float(double value);
std::string json_unexpected_string(std::string_view value);

// A text in double quotes with backslash escapes for quotes, backslashes and control
// characters, as the invalid-type texts show strings.
std::string json_debug_quote(std::string_view text);

}  // namespace eovanti
