#pragma once
// An ordered JSON value tree: objects keep every member in text order, duplicates
// included; numbers stay integers or doubles as written.
//
// A value costs what its kind needs: 16 bytes in place, and out of line only what does
// not fit there (a text longer than 14 bytes; the elements of an array, the members of
// an object), each in one block sized to what it holds. A number keeps the text it was
// written with only when its reader was asked to keep it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/json/json_error.hpp"

namespace eovanti {

namespace json_detail {

// The header of an out-of-line block: how many bytes of text, or how many elements,
// follow it.
struct BlockHeader {
  std::size_t size;
};

// The 15 bytes that follow a value's kind byte (a member key has the same layout): a
// text of up to 14 bytes in place, or an 8-byte word (a scalar, or the address of an
// out-of-line block) at the value's offset 8.
struct Slot {
  static constexpr std::uint8_t kMaxInline = 14;
  static constexpr std::uint8_t kOutOfLine = 0xFF;  // `aux` of a text kept out of line
  static constexpr std::size_t kWordAt = 6;         // in `bytes`: offset 8 of the value

  // A text: its length in place, or kOutOfLine; a boolean: its value; a number: whether
  // its written text is kept.
  std::uint8_t aux = 0;
  char bytes[14] = {};

  template <class T>
  T word() const noexcept {
    T v;
    std::memcpy(&v, bytes + kWordAt, sizeof v);
    return v;
  }
  template <class T>
  void set_word(T v) noexcept {
    std::memcpy(bytes + kWordAt, &v, sizeof v);
  }

  std::string_view text() const noexcept {
    if (aux != kOutOfLine) return {bytes, aux};
    const auto* block = word<const BlockHeader*>();
    return {reinterpret_cast<const char*>(block + 1), block->size};
  }
  // On an empty slot: holds a copy of `s`.
  void set_text(std::string_view s);
  // Frees the out-of-line block of a text, if any; the slot is left empty.
  void release_text() noexcept;
};

}  // namespace json_detail

// A text as a tree holds it (a member key): up to 14 bytes in place, a longer one in one
// out-of-line block of its size.
class alignas(8) JsonText {
 public:
  JsonText() noexcept = default;
  // Implicit: a key is built from, and compared with, any text.
  JsonText(std::string_view text) { slot_.set_text(text); }
  JsonText(const std::string& text) : JsonText(std::string_view(text)) {}
  JsonText(const char* text) : JsonText(std::string_view(text)) {}
  JsonText(const JsonText& other) : JsonText(other.view()) {}
  JsonText(JsonText&& other) noexcept : slot_(other.slot_) { other.slot_ = {}; }
  JsonText& operator=(JsonText other) noexcept {
    std::swap(slot_, other.slot_);
    return *this;
  }
  ~JsonText() { slot_.release_text(); }

  std::string_view view() const noexcept { return slot_.text(); }
  operator std::string_view() const noexcept { return view(); }

  friend bool operator==(const JsonText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const JsonText& text);

 private:
  std::uint8_t unused_ = 0;  // keeps the layout of a value's text
  json_detail::Slot slot_;
};

struct JsonMember;

// The elements of an array, or the members of an object, gathered one by one into one
// out-of-line block, then handed to a value (JsonValue::array / object) in a block of
// exactly their number. Gathering with the number expected allocates once.
template <class T>
class JsonElements {
 public:
  explicit JsonElements(std::size_t expected = 0);
  JsonElements(const JsonElements&) = delete;
  JsonElements& operator=(const JsonElements&) = delete;
  ~JsonElements();

  void push(T&& item);
  std::size_t size() const noexcept { return size_; }

 private:
  friend class JsonValue;
  // The block sized to the elements gathered (null when there are none); they now
  // belong to the caller.
  json_detail::BlockHeader* release();
  void reallocate(std::size_t capacity);

  json_detail::BlockHeader* block_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class alignas(8) JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

  JsonValue() noexcept = default;
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept : kind_(other.kind_), slot_(other.slot_) { other.forget(); }
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue() { release(); }

  static JsonValue null() { return JsonValue{}; }
  static JsonValue from_bool(bool b);
  static JsonValue from_int(std::int64_t v);  // Int when negative, else UInt
  static JsonValue from_uint(std::uint64_t v);
  static JsonValue from_float(double v);
  static JsonValue from_string(std::string_view s);
  static JsonValue array(std::vector<JsonValue> items = {});
  static JsonValue array(JsonElements<JsonValue>&& items);
  static JsonValue object(std::vector<JsonMember> members = {});
  static JsonValue object(JsonElements<JsonMember>&& members);
  // A number (Int, UInt or Float) that also keeps the text it was written with.
  static JsonValue number_with_text(const JsonValue& number, std::string_view text);

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_number() const noexcept { return kind_ == Kind::Int || kind_ == Kind::UInt || kind_ == Kind::Float; }
  bool is_integer() const noexcept { return kind_ == Kind::Int || kind_ == Kind::UInt; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Bool: its value; false for other kinds.
  bool boolean() const noexcept { return kind_ == Kind::Bool && slot_.aux != 0; }
  // Int: the negative integer; 0 for other kinds.
  std::int64_t int_value() const noexcept;
  // UInt: the non-negative integer; 0 for other kinds.
  std::uint64_t uint_value() const noexcept;
  // The number as the nearest double (integers converted); 0 for non-numbers.
  double as_double() const noexcept;
  // String: the unescaped text (valid UTF-8). A number: the text as written when it was
  // kept, else empty. Empty for other kinds.
  std::string_view text() const noexcept;

  // Array: its elements; Object: its members, in text order. Empty for other kinds.
  std::span<const JsonValue> items() const noexcept { return elements<const JsonValue>(Kind::Array); }
  std::span<JsonValue> items() noexcept { return elements<JsonValue>(Kind::Array); }
  std::span<const JsonMember> members() const noexcept { return elements<const JsonMember>(Kind::Object); }
  std::span<JsonMember> members() noexcept { return elements<JsonMember>(Kind::Object); }

  // First member with this key (byte comparison), or nullptr.
  const JsonValue* find(std::string_view key) const noexcept;
  JsonValue* find(std::string_view key) noexcept;

  friend bool operator==(const JsonValue&, const JsonValue&);

 private:
  // `slot_.aux` of a number whose written text is kept: its word is the address of a
  // block holding the number's bits, then its text.
  static constexpr std::uint8_t kNumberTextKept = 1;

  explicit JsonValue(Kind kind) noexcept : kind_(kind) {}
  // An array or object owning this block of elements (null: none).
  static JsonValue holding(Kind kind, json_detail::BlockHeader* elements) noexcept;
  // A block of the elements of `from`, copied, or moved out of it when `move`.
  template <class T, class Range>
  static json_detail::BlockHeader* gather(Range&& from, bool move);
  std::uint64_t number_bits() const noexcept;
  void release() noexcept;
  void forget() noexcept {
    kind_ = Kind::Null;
    slot_ = {};
  }
  template <class T>
  std::span<T> elements(Kind kind) const noexcept {
    if (kind_ != kind) return {};
    auto* block = slot_.word<json_detail::BlockHeader*>();
    if (block == nullptr) return {};
    return {reinterpret_cast<T*>(block + 1), block->size};
  }

  Kind kind_ = Kind::Null;
  json_detail::Slot slot_;
};

struct JsonMember {
  JsonText key;
  JsonValue value;
  friend bool operator==(const JsonMember& a, const JsonMember& b) {
    return a.key.view() == b.key.view() && a.value == b.value;
  }
};

static_assert(sizeof(JsonValue) == 16);
static_assert(sizeof(JsonText) == 16);
static_assert(sizeof(JsonMember) == 32);

// Typed reading of a tree value (no place in the errors): the value must be of the
// type, else "invalid type: {found}, expected {expected}".
JsonResult<std::string> json_take_string(JsonValue& value, std::string_view expected = "a string");
JsonResult<double> json_take_f64(const JsonValue& value, std::string_view expected = "f64");
JsonResult<bool> json_take_bool(const JsonValue& value, std::string_view expected = "a boolean");

extern template class JsonElements<JsonValue>;
extern template class JsonElements<JsonMember>;

}  // namespace eovanti
