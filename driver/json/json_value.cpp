/*
 * Implements the out-of-line storage behind the 16-byte values: texts over 14 bytes, element and
 * member blocks, and kept number texts, each in one allocation starting with its BlockHeader or,
 * for a kept number, its bits. JsonElements gathers values or members into a growing block, and
 * release trims it to exactly their count before JsonValue::array or object takes ownership;
 * gather sends vectors and copies down the same path. A value's storage is freed by release(),
 * which the destructor calls and which leaves the value Null. Move assignment swaps, so the old
 * contents die with a temporary. The typed take functions at the end check the kind and otherwise
 * return an invalid-type error.
 */
#include "driver/json/json_value.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <ostream>

namespace eovanti {

namespace json_detail {

namespace {

// A block of a header and `bytes` more, uninitialised after the header.
BlockHeader* allocate_block(std::size_t size, std::size_t bytes) {
  // The header is placed in raw storage of header plus payload; the payload after it stays
  // uninitialised, so callers must copy or construct into it.
  return ::new (::operator new(sizeof(BlockHeader) + bytes)) BlockHeader{size};
}

void free_block(BlockHeader* block) noexcept { ::operator delete(block); }

char* block_bytes(BlockHeader* block) noexcept { return reinterpret_cast<char*>(block + 1); }

}  // namespace

void Slot::set_text(std::string_view s) {
  // aux then holds a length of 0 to 14, which never equals kOutOfLine. For example, "hello" gives
  // aux 5 in place, while a 20-byte text gets a block of size 20, aux 0xFF, and the block's
  // address at bytes offset 6.
  if (s.size() <= kMaxInline) {
    aux = static_cast<std::uint8_t>(s.size());
    // An empty view may have a null data pointer, and memcpy from null is undefined even for zero
    // bytes.
    if (!s.empty()) std::memcpy(bytes, s.data(), s.size());
    return;
  }
  BlockHeader* block = allocate_block(s.size(), s.size());
  std::memcpy(block_bytes(block), s.data(), s.size());
  aux = kOutOfLine;
  set_word(block);
}

void Slot::release_text() noexcept {
  // Only an out-of-line text owns memory. Resetting the slot afterwards means a second call frees
  // nothing.
  if (aux == kOutOfLine) free_block(word<BlockHeader*>());
  *this = {};
}

}  // namespace json_detail

using json_detail::BlockHeader;

std::ostream& operator<<(std::ostream& out, const JsonText& text) { return out << text.view(); }

// ---------------------------------------------------------------------------------------
// Gathering elements

template <class T>
JsonElements<T>::JsonElements(std::size_t expected) {
  // With nothing expected no block is allocated; the first push then allocates room for 8.
  if (expected > 0) reallocate(expected);
}

template <class T>
JsonElements<T>::~JsonElements() {
  if (block_ == nullptr) return;
  // Only the first size_ elements were constructed; the rest of the capacity is raw memory.
  std::destroy_n(reinterpret_cast<T*>(block_ + 1), size_);
  json_detail::free_block(block_);
}

template <class T>
void JsonElements<T>::reallocate(std::size_t capacity) {
  // The header's size stays 0 while gathering and is set only in release. Elements are moved over
  // and the old ones destroyed before their block is freed.
  BlockHeader* fresh = json_detail::allocate_block(0, capacity * sizeof(T));
  if (block_ != nullptr) {
    T* from = reinterpret_cast<T*>(block_ + 1);
    std::uninitialized_move_n(from, size_, reinterpret_cast<T*>(fresh + 1));
    std::destroy_n(from, size_);
    json_detail::free_block(block_);
  }
  block_ = fresh;
  capacity_ = capacity;
}

template <class T>
void JsonElements<T>::push(T&& item) {
  // Capacity grows 8, 16, 32 and so on. Gathering with the exact expected count never grows.
  if (size_ == capacity_) reallocate(std::max<std::size_t>(8, capacity_ * 2));
  ::new (reinterpret_cast<T*>(block_ + 1) + size_) T(std::move(item));
  ++size_;
}

template <class T>
BlockHeader* JsonElements<T>::release() {
  // No elements gives a null block, which elements() reads as an empty span. A block with spare
  // room is trimmed: for example, 9 pushes into capacity 16 move into a 9-element block.
  if (size_ == 0) {
    if (block_ != nullptr) json_detail::free_block(block_);
  } else if (size_ != capacity_) {
    reallocate(size_);
  }
  BlockHeader* block = size_ == 0 ? nullptr : block_;
  // destroy_elements and elements() read the element count from the header, so it must be set
  // here.
  if (block != nullptr) block->size = size_;
  // The gatherer is left empty, so its destructor frees nothing after the hand-over.
  block_ = nullptr;
  size_ = capacity_ = 0;
  return block;
}

template class JsonElements<JsonValue>;
template class JsonElements<JsonMember>;

// ---------------------------------------------------------------------------------------
// Values

namespace {

// The block of a number that keeps its text: the number's bits, then the text.
struct KeptNumber {
  std::uint64_t bits;
  BlockHeader text;
};

template <class T>
void destroy_elements(BlockHeader* block) noexcept {
  if (block == nullptr) return;
  std::destroy_n(reinterpret_cast<T*>(block + 1), block->size);
  json_detail::free_block(block);
}

}  // namespace

JsonValue JsonValue::from_bool(bool b) {
  JsonValue v(Kind::Bool);
  v.slot_.aux = b ? 1 : 0;
  return v;
}

JsonValue JsonValue::from_int(std::int64_t i) {
  // Int therefore only ever holds negatives, so from_int(5) equals from_uint(5).
  if (i >= 0) return from_uint(static_cast<std::uint64_t>(i));
  JsonValue v(Kind::Int);
  v.slot_.set_word(i);
  return v;
}

JsonValue JsonValue::from_uint(std::uint64_t u) {
  JsonValue v(Kind::UInt);
  v.slot_.set_word(u);
  return v;
}

// The double is stored as its bit pattern; as_double bit-casts it back.
JsonValue JsonValue::from_float(double d) {
  JsonValue v(Kind::Float);
  v.slot_.set_word(d);
  return v;
}

JsonValue JsonValue::from_string(std::string_view s) {
  JsonValue v(Kind::String);
  v.slot_.set_text(s);
  return v;
}

template <class T, class Range>
BlockHeader* JsonValue::gather(Range&& from, bool move) {
  JsonElements<T> gathered(std::size(from));
  // When moving, the source elements are left moved-from, which for values means Null.
  for (auto& item : from) gathered.push(move ? T(std::move(item)) : T(item));
  return gathered.release();
}

JsonValue JsonValue::holding(Kind kind, BlockHeader* elements) noexcept {
  JsonValue v(kind);
  v.slot_.set_word(elements);
  return v;
}

JsonValue JsonValue::array(std::vector<JsonValue> items) {
  return holding(Kind::Array, gather<JsonValue>(items, true));
}

JsonValue JsonValue::array(JsonElements<JsonValue>&& items) { return holding(Kind::Array, items.release()); }

JsonValue JsonValue::object(std::vector<JsonMember> members) {
  return holding(Kind::Object, gather<JsonMember>(members, true));
}

JsonValue JsonValue::object(JsonElements<JsonMember>&& members) { return holding(Kind::Object, members.release()); }

JsonValue JsonValue::number_with_text(const JsonValue& number, std::string_view text) {
  if (!number.is_number()) return number;
  // Bits and text share one allocation, and release frees them with a single delete. For example,
  // "1.50" adds a 4-byte tail. number_bits reads the bits through the source's own kept block when
  // it has one.
  void* raw = ::operator new(sizeof(KeptNumber) + text.size());
  auto* kept = ::new (raw) KeptNumber{number.number_bits(), BlockHeader{text.size()}};
  std::memcpy(reinterpret_cast<char*>(kept + 1), text.data(), text.size());
  JsonValue v(number.kind_);
  v.slot_.aux = kNumberTextKept;
  v.slot_.set_word(kept);
  return v;
}

JsonValue::JsonValue(const JsonValue& other) : kind_(other.kind_) {
  switch (kind_) {
    case Kind::String:
      slot_.set_text(other.slot_.text());
      break;
    case Kind::Int:
    case Kind::UInt:
    case Kind::Float:
      // A kept text gets a fresh block through move assignment; the state replaced here has an
      // empty slot, so nothing is freed.
      if (other.slot_.aux == kNumberTextKept) {
        *this = number_with_text(other, other.text());
      } else {
        slot_ = other.slot_;
      }
      break;
    case Kind::Array:
      // Each element is copied through this constructor recursively; an empty array yields a null
      // block.
      slot_.set_word(gather<JsonValue>(other.items(), false));
      break;
    case Kind::Object:
      slot_.set_word(gather<JsonMember>(other.members(), false));
      break;
    case Kind::Null:
    case Kind::Bool:
      slot_ = other.slot_;
      break;
  }
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  // The copy is built before anything is replaced, so a throwing copy leaves this value as it was.
  if (this != &other) *this = JsonValue(other);
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  // Taken first, so that `other` may live inside this value (`v = std::move(v.items()[0])`).
  JsonValue taken(std::move(other));
  // After the swap, taken holds the old contents and frees them when the function returns.
  std::swap(kind_, taken.kind_);
  std::swap(slot_, taken.slot_);
  return *this;
}

void JsonValue::release() noexcept {
  switch (kind_) {
    case Kind::String:
      slot_.release_text();
      break;
    case Kind::Int:
    case Kind::UInt:
    case Kind::Float:
      if (slot_.aux == kNumberTextKept) ::operator delete(slot_.word<KeptNumber*>());
      break;
    case Kind::Array:
      destroy_elements<JsonValue>(slot_.word<BlockHeader*>());
      break;
    case Kind::Object:
      destroy_elements<JsonMember>(slot_.word<BlockHeader*>());
      break;
    case Kind::Null:
    case Kind::Bool:
      break;
  }
  // Null with an empty slot, so a later release or the destructor frees nothing.
  forget();
}

std::uint64_t JsonValue::number_bits() const noexcept {
  if (slot_.aux == kNumberTextKept) return slot_.word<const KeptNumber*>()->bits;
  return slot_.word<std::uint64_t>();
}

std::int64_t JsonValue::int_value() const noexcept {
  // A negative is stored as its two's-complement bits; for example, -3 comes back as -3 through
  // the signed cast.
  return kind_ == Kind::Int ? static_cast<std::int64_t>(number_bits()) : 0;
}

std::uint64_t JsonValue::uint_value() const noexcept { return kind_ == Kind::UInt ? number_bits() : 0; }

double JsonValue::as_double() const noexcept {
  switch (kind_) {
    case Kind::Int:
      // Converting through int64 first makes negatives negative doubles rather than values near
      // 2^64.
      return static_cast<double>(static_cast<std::int64_t>(number_bits()));
    case Kind::UInt:
      return static_cast<double>(number_bits());
    case Kind::Float:
      return std::bit_cast<double>(number_bits());
    default:
      return 0.0;
  }
}

std::string_view JsonValue::text() const noexcept {
  if (kind_ == Kind::String) return slot_.text();
  if (is_number() && slot_.aux == kNumberTextKept) {
    const auto* kept = slot_.word<const KeptNumber*>();
    return {reinterpret_cast<const char*>(kept + 1), kept->text.size};
  }
  return {};
}

// A linear scan in text order, so with duplicate keys the first one wins. A non-object has no
// members and gives nullptr.
const JsonValue* JsonValue::find(std::string_view key) const noexcept {
  for (const auto& m : members())
    if (m.key == key) return &m.value;
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) noexcept {
  for (auto& m : members())
    if (m.key == key) return &m.value;
  return nullptr;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JsonValue::Kind::Null:
      return true;
    case JsonValue::Kind::Bool:
      return a.boolean() == b.boolean();
    case JsonValue::Kind::Int:
    case JsonValue::Kind::UInt:
      // Integers compare by bits, and Int and UInt never compare equal since kinds differ. Floats
      // compare as doubles: NaN is unequal to itself, and 0.0 equals -0.0. Kept texts are ignored.
      return a.number_bits() == b.number_bits();
    case JsonValue::Kind::Float:
      return a.as_double() == b.as_double();
    case JsonValue::Kind::String:
      return a.text() == b.text();
    case JsonValue::Kind::Array:
      return std::ranges::equal(a.items(), b.items());
    case JsonValue::Kind::Object:
      return std::ranges::equal(a.members(), b.members());
  }
  // Reached only for a kind outside the enumerators.
  return false;
}

JsonResult<std::string> json_take_string(JsonValue& value, std::string_view expected) {
  if (!value.is_string()) return json_fail(json_invalid_type(value, expected));
  // The text is copied into a new string; the value itself is left unchanged.
  return std::string(value.text());
}

JsonResult<double> json_take_f64(const JsonValue& value, std::string_view expected) {
  if (!value.is_number()) return json_fail(json_invalid_type(value, expected));
  return value.as_double();
}

JsonResult<bool> json_take_bool(const JsonValue& value, std::string_view expected) {
  if (!value.is_bool()) return json_fail(json_invalid_type(value, expected));
  return value.boolean();
}

}  // namespace eovanti
