/*
 * Reads JSON text as a pull parser over one string_view. Its state is a byte cursor index_, a
 * nesting depth_, a per-depth first_ flag marking whether the open container has yielded an entry
 * yet, and colon_pending_, which is set after a key so the next value read consumes the ':' first.
 * Callers either build a whole JsonValue tree (read_value, parse_json) or drive the typed readers
 * and next_key/next_element themselves, with skip_value passing over values nobody reads. Each
 * failure is a JsonError whose line and byte column are computed from the cursor only when the
 * error is raised.
 */
#include "driver/json/json_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "driver/common/unicode_text.hpp"

namespace eovanti {

namespace {

// Fixed messages of the reader; error, peek_error or fix_position gives each one a place when it
// is raised.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Only the four JSON whitespace bytes are skipped; any other space character is a reading error.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Places and errors

JsonPosition JsonReader::position() const {
  const std::size_t i = std::min(index_, text_.size());
  const auto head = text_.substr(0, i);
  const auto nl = head.rfind('\n');
  const std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  JsonPosition p;
  p.line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.begin() + start_of_line, '\n'));
  p.column = i - start_of_line;
  return p;
}

// Places the error on the byte under the cursor rather than on the last consumed one, by measuring
// from one byte further. At the end of the text the clamp keeps the place on the last byte.
JsonPosition JsonReader::peek_position() const {
  JsonReader probe(text_);
  probe.index_ = std::min(text_.size(), index_ + 1);
  return probe.position();
}

JsonError JsonReader::error(std::string message) const {
  const auto p = position();
  return JsonError(std::move(message), p.line, p.column);
}

JsonError JsonReader::peek_error(std::string message) const {
  const auto p = peek_position();
  return JsonError(std::move(message), p.line, p.column);
}

// An error built without a place, such as a json_invalid_type text, gets the cursor's place; an
// error that already has one is kept unchanged.
JsonError JsonReader::fix_position(JsonError e) const {
  if (e.has_position()) return e;
  const auto p = position();
  return JsonError(e.message(), p.line, p.column);
}

// ---------------------------------------------------------------------------------------
// Low-level reading

std::optional<char> JsonReader::peek_raw() const {
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

// Skipping whitespace moves the cursor, so a peek commits that skip even if the caller then fails.
std::optional<char> JsonReader::peek() {
  while (index_ < text_.size() && is_ws(text_[index_])) ++index_;
  return peek_raw();
}

JsonStatus JsonReader::value_prefix() {
  // The flag is cleared before the check, so the ':' is looked for at most once whether or not it
  // is there.
  if (!colon_pending_) return {};
  colon_pending_ = false;
  const auto c = peek();
  if (!c) return json_fail(peek_error(std::string(kEofObject)));
  if (*c != ':') return json_fail(peek_error(std::string(kExpectedColon)));
  ++index_;
  return {};
}

// Every value reader starts here: it consumes the pending ':' and returns the first byte of the
// value without consuming it.
JsonResult<char> JsonReader::peek_value() {
  if (auto s = value_prefix(); !s) return json_fail(s.error());
  const auto c = peek();
  if (!c) return json_fail(peek_error(std::string(kEofValue)));
  return *c;
}

// The cursor moves past a mismatched byte before failing, so the error's column names that byte.
// Input that ends early, such as "nul", fails with EOF while parsing a value.
JsonStatus JsonReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return json_fail(error(std::string(kEofValue)));
    const char c = text_[index_++];
    if (c != expected) return json_fail(error(std::string(kExpectedIdent)));
  }
  return {};
}

// Expects the cursor just after the opening quote and leaves it just after the closing one.
// Escapes are decoded, while non-ASCII bytes are checked as UTF-8 and then copied unchanged.
JsonResult<std::string> JsonReader::parse_string_body() {
  std::string out;
  auto hex4 = [this]() -> JsonResult<std::uint32_t> {
    // With fewer than four bytes left, the cursor jumps to the end so the EOF error is placed
    // there.
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      return json_fail(error(std::string(kEofString)));
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(text_[index_++]);
      if (h < 0) return json_fail(error(std::string(kInvalidEscape)));
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    return v;
  };
  while (true) {
    // Copy the run of plain characters in one go.
    std::size_t run = index_;
    while (run < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[run]);
      // The run stops at a quote, a backslash, any control byte or any non-ASCII byte; each of
      // these needs its own handling below.
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out.append(text_.substr(index_, run - index_));
    index_ = run;
    if (index_ >= text_.size()) return json_fail(error(std::string(kEofString)));
    const auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      ++index_;
      return out;
    }
    // Raw control bytes below 0x20 are refused; inside a string they must be written as escapes.
    if (c < 0x20) {
      ++index_;
      return json_fail(error(std::string(kControlCharacter)));
    }
    if (c >= 0x80) {
      char32_t ignored = 0;
      const std::size_t n = decode_utf8_at(text_, index_, ignored);
      if (n == 0) {
        ++index_;
        return json_fail(error(std::string(kInvalidCodePoint)));
      }
      out.append(text_.substr(index_, n));
      index_ += n;
      continue;
    }
    // Backslash escape.
    ++index_;
    if (index_ >= text_.size()) return json_fail(error(std::string(kEofString)));
    const char e = text_[index_++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto first = hex4();
        if (!first) return json_fail(first.error());
        std::uint32_t cp = *first;
        // A low surrogate with no high surrogate before it.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return json_fail(error(std::string(kLoneSurrogate)));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (index_ >= text_.size()) return json_fail(error(std::string(kEofString)));
          if (text_[index_] != '\\') return json_fail(error(std::string(kUnexpectedEndOfHex)));
          ++index_;
          if (index_ >= text_.size()) return json_fail(error(std::string(kEofString)));
          if (text_[index_] != 'u') return json_fail(error(std::string(kUnexpectedEndOfHex)));
          ++index_;
          auto second = hex4();
          if (!second) return json_fail(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) return json_fail(error(std::string(kLoneSurrogate)));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return json_fail(error(std::string(kInvalidEscape)));
    }
  }
}

JsonStatus JsonReader::skip_string_body() {
  auto s = parse_string_body();
  if (!s) return json_fail(s.error());
  return {};
}

// Precondition: the byte at the cursor is '-' or a digit, which every caller checks first. Leading
// zeros are refused, and digits are required after '.' and after the exponent mark. Integers that
// fit come back as UInt or Int; everything else comes back as Float.
JsonResult<JsonValue> JsonReader::parse_number() {
  const std::size_t start = index_;
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  if (index_ >= text_.size()) return json_fail(error(std::string(kEofValue)));
  const std::size_t int_start = index_;
  const char first = text_[index_++];
  // A leading zero may not be followed by another digit, so "01" fails at the '1'.
  if (first == '0') {
    if (auto c = peek_raw(); c && is_digit(*c)) return json_fail(peek_error(std::string(kInvalidNumber)));
  } else if (first >= '1' && first <= '9') {
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  } else {
    return json_fail(error(std::string(kInvalidNumber)));
  }
  const std::size_t int_end = index_;
  std::size_t frac_start = index_, frac_end = index_;
  bool is_float = false;
  std::int64_t exponent = 0;  // saturated: never beyond +-10^12
  if (auto c = peek_raw(); c && *c == '.') {
    ++index_;
    frac_start = index_;
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    frac_end = index_;
    // A '.' with no digit after it is an invalid number when another byte follows, and an EOF when
    // the text ends there.
    if (frac_end == frac_start) {
      if (index_ < text_.size()) return json_fail(peek_error(std::string(kInvalidNumber)));
      return json_fail(peek_error(std::string(kEofValue)));
    }
    is_float = true;
  }
  if (auto c = peek_raw(); c && (*c == 'e' || *c == 'E')) {
    ++index_;
    bool exp_negative = false;
    if (auto s = peek_raw(); s && (*s == '+' || *s == '-')) {
      exp_negative = *s == '-';
      ++index_;
    }
    // The first exponent digit is checked here; the cursor then steps back so the loop below reads
    // that digit too.
    if (index_ >= text_.size()) return json_fail(error(std::string(kEofValue)));
    if (!is_digit(text_[index_++])) return json_fail(error(std::string(kInvalidNumber)));
    --index_;
    while (index_ < text_.size() && is_digit(text_[index_])) {
      // Accumulation stops growing once the exponent reaches 10^12, so a huge exponent cannot
      // overflow int64. The out-of-range test below only needs its sign and rough size.
      if (exponent < 1'000'000'000'000) exponent = exponent * 10 + (text_[index_] - '0');
      ++index_;
    }
    if (exp_negative) exponent = -exponent;
    is_float = true;
  }
  const std::string_view text = text_.substr(start, index_ - start);

  if (!is_float) {
    // An integer: exact while it fits 64 bits (the overflow is caught before it wraps).
    std::uint64_t v = 0;
    bool overflow = false;
    for (std::size_t i = int_start; i < int_end; ++i) {
      const auto d = static_cast<std::uint64_t>(text_[i] - '0');
      // Tested before multiplying: v * 10 + d exceeds 2^64 - 1 exactly when v > (max - d) / 10 in
      // integer division.
      if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      v = v * 10 + d;
    }
    if (!overflow) {
      if (!negative) return JsonValue::from_uint(v);
      // Negative magnitudes up to 2^63 fit int64. 2^63 itself cannot be negated as an int64, so it
      // is mapped straight to the minimum: -9223372036854775808 becomes INT64_MIN.
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (v != 0 && v <= kMinMagnitude) {
        return JsonValue::from_int(v == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(v));
      }
      // -0 and integers below the 64-bit range are read as doubles.
    }
  }

  // from_chars parses the whole token, sign included. Integers that did not fit 64 bits also
  // arrive here and become doubles.
  double d = 0.0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), d);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: which one is given by the decimal exponent
    // of the first significant digit.
    std::int64_t lead;
    // Example: 123e400 has a lead of 2, and 2 + 400 >= 0, so it is out of range. 0.001e-400 has a
    // lead of -3, and -403 < 0, so it reads as zero with the sign kept.
    if (!(int_end - int_start == 1 && text_[int_start] == '0')) {
      lead = static_cast<std::int64_t>(int_end - int_start) - 1;
    } else {
      std::size_t k = frac_start;
      while (k < frac_end && text_[k] == '0') ++k;
      lead = -static_cast<std::int64_t>(k - frac_start) - 1;
    }
    if (lead + exponent >= 0) return json_fail(error(std::string(kNumberOutOfRange)));
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    return json_fail(error(std::string(kInvalidNumber)));
  }
  return JsonValue::from_float(d);
}

// ---------------------------------------------------------------------------------------
// Containers

JsonStatus JsonReader::open(char bracket) {
  // A bracket of the wrong kind is reported as an invalid type naming what was found. Each new
  // level starts with first_ set, so its first entry is read without a comma.
  auto c = peek_value();
  if (!c) return json_fail(c.error());
  if (*c != bracket) return json_fail(invalid_type(bracket == '{' ? "a map" : "a sequence"));
  // kMaxDepth bounds nesting, and with it the recursion of read_tree and skip_value.
  if (depth_ >= kMaxDepth) return json_fail(peek_error(std::string(kRecursionLimit)));
  ++depth_;
  first_[depth_] = true;
  ++index_;
  return {};
}

JsonStatus JsonReader::close_bracket(char bracket) {
  // Ends the current container: it drops any pending colon, leaves the level and expects the
  // closing bracket. A ',' before '}', or a ',' followed by ']', is reported as a trailing comma;
  // anything else there is reported as trailing characters.
  colon_pending_ = false;
  if (depth_ > 0) --depth_;
  const auto c = peek();
  if (!c) return json_fail(peek_error(std::string(bracket == '}' ? kEofObject : kEofList)));
  if (*c == bracket) {
    ++index_;
    return {};
  }
  if (*c == ',') {
    if (bracket == '}') return json_fail(peek_error(std::string(kTrailingComma)));
    ++index_;
    if (peek() == ']') return json_fail(peek_error(std::string(kTrailingComma)));
  }
  return json_fail(peek_error(std::string(kTrailingCharacters)));
}

JsonResult<std::optional<std::string>> JsonReader::next_key() {
  // A caller can drop a member it does not want just by asking for the next key; the unread value
  // is passed over here so the cursor reaches the next ',' or '}'.
  if (colon_pending_) {
    // The previous member's value was not read: skip it.
    if (auto s = skip_value(); !s) return json_fail(s.error());
  }
  auto c = peek();
  if (!c) return json_fail(peek_error(std::string(kEofObject)));
  // The closing '}' is left unconsumed and the empty optional marks the end of the members.
  if (*c == '}') return std::optional<std::string>{};
  // A comma is accepted only between members. Before the first member it falls through to the key
  // check, so "{,}" fails with key must be a string.
  if (*c == ',' && !first_[depth_]) {
    ++index_;
    c = peek();
  } else if (first_[depth_]) {
    first_[depth_] = false;
  } else {
    return json_fail(peek_error(std::string(kExpectedObjectCommaOrEnd)));
  }
  if (!c) return json_fail(peek_error(std::string(kEofValue)));
  if (*c == '"') {
    ++index_;
    auto key = parse_string_body();
    if (!key) return json_fail(key.error());
    colon_pending_ = true;
    return std::optional<std::string>(std::move(*key));
  }
  // A '}' right after a comma, as in {"a":1,}.
  if (*c == '}') return json_fail(peek_error(std::string(kTrailingComma)));
  return json_fail(peek_error(std::string(kKeyMustBeString)));
}

// Returns true when an element follows, with the cursor on its first byte, and false at ']', which
// stays unconsumed. "[1,]" fails as a trailing comma and "[1 2]" as expected `,` or `]`.
JsonResult<bool> JsonReader::next_element() {
  auto c = peek();
  if (!c) return json_fail(peek_error(std::string(kEofList)));
  if (*c == ']') return false;
  if (*c == ',' && !first_[depth_]) {
    ++index_;
    c = peek();
    if (!c) return json_fail(peek_error(std::string(kEofValue)));
    if (*c == ']') return json_fail(peek_error(std::string(kTrailingComma)));
    return true;
  }
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
  }
  return json_fail(peek_error(std::string(kExpectedListCommaOrEnd)));
}

// ---------------------------------------------------------------------------------------
// Values

// How many elements or members each non-empty array and object of one value holds, in
// the order they open, as a quick scan of the value's text counts them: it follows only
// the brackets, the commas and the strings. On a well-formed text the counts are exact;
// on another one they may be wrong, which costs the reading (which refuses that text
// anyway) only a reallocation. One byte per container; the few counts too large for it
// are kept beside.
struct JsonReader::ElementCounts {
  static constexpr std::uint8_t kLarge = 0xFF;  // the count is in `large`

  std::vector<std::uint8_t> counts;
  std::vector<std::pair<std::size_t, std::size_t>> large;  // (index in counts, count), by index
  std::size_t next = 0;

  // The count of the next non-empty container the reading opens; 0 when unknown.
  std::size_t take() {
    // Counts are stored in opening order, which is the order in which read_tree calls take(). Each
    // container takes its own count before reading its children, and empty containers neither
    // store a count nor take one.
    if (next >= counts.size()) return 0;
    const std::size_t index = next++;
    if (counts[index] != kLarge) return counts[index];
    // scan sorts large by index, so a binary search finds the entry.
    const auto it = std::lower_bound(large.begin(), large.end(), std::pair<std::size_t, std::size_t>(index, 0));
    return it != large.end() && it->first == index ? it->second : 0;
  }

  // Counts those of the value that opens at text[start] ('[' or '{').
  void scan(std::string_view text, std::size_t start) {
    count(text, start);
    std::sort(large.begin(), large.end());
  }

 private:
  // Each non-empty container starts at count 1 and gains one for each comma at its own level.
  // Strings are jumped over, with a backslash skipping the next byte so an escaped quote does not
  // end them. Example: [1,[2,3],{}] stores 3 for the outer array and 2 for the inner one; {}
  // stores nothing.
  void count(std::string_view text, std::size_t start) {
    struct Open {
      std::size_t index;  // in counts
      std::size_t count;
    };
    std::array<Open, JsonReader::kMaxDepth> open;
    std::size_t depth = 0;
    std::size_t i = start;
    const std::size_t n = text.size();
    counts.reserve(16);
    while (i < n) {
      const char c = text[i++];
      switch (c) {
        case '"':
          while (i < n) {
            const char s = text[i++];
            if (s == '"') break;
            if (s == '\\') ++i;
          }
          break;
        case '[':
        case '{': {
          std::size_t j = i;
          while (j < n && is_ws(text[j])) ++j;
          if (j < n && text[j] == (c == '[' ? ']' : '}')) {  // empty: nothing to count
            i = j + 1;
            // An empty top-level container has nothing to count, so the scan ends.
            if (depth == 0) return;
            break;
          }
          // Past kMaxDepth the reading fails anyway, so the scan stops here. Containers left open
          // keep count 0, which take() reports as unknown.
          if (depth == open.size()) return;  // deeper than the reading goes
          open[depth++] = Open{counts.size(), 1};
          counts.push_back(0);
          break;
        }
        case ']':
        case '}': {
          if (depth == 0) return;
          const Open& closed = open[--depth];
          if (closed.count < kLarge) {
            counts[closed.index] = static_cast<std::uint8_t>(closed.count);
          } else {
            counts[closed.index] = kLarge;
            large.emplace_back(closed.index, closed.count);
          }
          // The scan covers only the one value that started it and stops when that value closes.
          if (depth == 0) return;
          break;
        }
        case ',':
          if (depth > 0) ++open[depth - 1].count;
          break;
        default:
          break;
      }
    }
  }
};

// The text is scanned once for the whole value; the tree reading then takes counts from that scan
// in the same order.
JsonResult<JsonValue> JsonReader::read_value() {
  auto c = peek_value();
  if (!c) return json_fail(c.error());
  ElementCounts counts;
  if (*c == '[' || *c == '{') counts.scan(text_, index_);
  return read_tree(counts);
}

JsonResult<JsonValue> JsonReader::read_tree(ElementCounts& counts) {
  auto c = peek_value();
  if (!c) return json_fail(c.error());
  switch (*c) {
    case 'n':
      ++index_;
      if (auto s = parse_ident("ull"); !s) return json_fail(s.error());
      return JsonValue::null();
    case 't':
      ++index_;
      if (auto s = parse_ident("rue"); !s) return json_fail(s.error());
      return JsonValue::from_bool(true);
    case 'f':
      ++index_;
      if (auto s = parse_ident("alse"); !s) return json_fail(s.error());
      return JsonValue::from_bool(false);
    case '"': {
      ++index_;
      auto s = parse_string_body();
      if (!s) return json_fail(s.error());
      return JsonValue::from_string(*s);
    }
    case '[':
      return read_array([&counts](JsonReader& r) -> JsonResult<JsonValue> {
        auto more = r.next_element();
        if (!more) return json_fail(more.error());
        if (!*more) return JsonValue::array();
        // Passes the scanned element count, or 0 when it is unknown, as the number of items to
        // expect.
        JsonElements<JsonValue> items(counts.take());
        while (true) {
          auto item = r.read_tree(counts);
          if (!item) return json_fail(item.error());
          items.push(std::move(*item));
          more = r.next_element();
          if (!more) return json_fail(more.error());
          if (!*more) return JsonValue::array(std::move(items));
        }
      });
    case '{':
      return read_object([&counts](JsonReader& r) -> JsonResult<JsonValue> {
        auto key = r.next_key();
        if (!key) return json_fail(key.error());
        if (!*key) return JsonValue::object();
        JsonElements<JsonMember> members(counts.take());
        while (true) {
          auto item = r.read_tree(counts);
          if (!item) return json_fail(item.error());
          // The key is still held in *key here; the next call to next_key replaces it.
          members.push(JsonMember{JsonText(**key), std::move(*item)});
          key = r.next_key();
          if (!key) return json_fail(key.error());
          if (!*key) return JsonValue::object(std::move(members));
        }
      });
    default:
      if (*c == '-' || is_digit(*c)) {
        const std::size_t start = index_;
        auto n = parse_number();
        // With keep_number_text_ set, the number also keeps its exact source text, for example the
        // trailing zero of 1.50 that the double loses.
        if (!n || !keep_number_text_) return n;
        return JsonValue::number_with_text(*n, text_.substr(start, index_ - start));
      }
      return json_fail(peek_error(std::string(kExpectedValue)));
  }
}

// Checks a value with the same rules as read_tree but builds nothing. next_key uses it to pass
// over members that were not read.
JsonStatus JsonReader::skip_value() {
  auto c = peek_value();
  if (!c) return json_fail(c.error());
  switch (*c) {
    case 'n':
      ++index_;
      return parse_ident("ull");
    case 't':
      ++index_;
      return parse_ident("rue");
    case 'f':
      ++index_;
      return parse_ident("alse");
    case '"':
      ++index_;
      return skip_string_body();
    case '[':
      return read_array([](JsonReader& r) -> JsonStatus {
        while (true) {
          auto more = r.next_element();
          if (!more) return json_fail(more.error());
          if (!*more) return {};
          if (auto s = r.skip_value(); !s) return s;
        }
      });
    case '{':
      return read_object([](JsonReader& r) -> JsonStatus {
        while (true) {
          auto key = r.next_key();
          if (!key) return json_fail(key.error());
          if (!*key) return {};
          if (auto s = r.skip_value(); !s) return s;
        }
      });
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return json_fail(n.error());
        return {};
      }
      return json_fail(peek_error(std::string(kExpectedValue)));
  }
}

JsonResult<std::string> JsonReader::read_string(std::string_view expected) {
  auto c = peek_value();
  if (!c) return json_fail(c.error());
  // A value of another type is consumed so the error can name it: 5 where a string is expected
  // gives "invalid type: integer `5`, expected" followed by the caller's text.
  if (*c != '"') return json_fail(invalid_type(expected));
  ++index_;
  return parse_string_body();
}

JsonResult<double> JsonReader::read_f64(std::string_view expected) {
  auto c = peek_value();
  if (!c) return json_fail(c.error());
  // Integers are accepted too and converted by as_double.
  if (*c != '-' && !is_digit(*c)) return json_fail(invalid_type(expected));
  auto n = parse_number();
  if (!n) return json_fail(n.error());
  return n->as_double();
}

JsonResult<bool> JsonReader::read_bool(std::string_view expected) {
  auto c = peek_value();
  if (!c) return json_fail(c.error());
  if (*c == 't' || *c == 'f') {
    ++index_;
    const bool value = *c == 't';
    if (auto s = parse_ident(value ? "rue" : "alse"); !s) return json_fail(s.error());
    return value;
  }
  return json_fail(invalid_type(expected));
}

// Consumes a null and returns true. Otherwise it returns false and leaves the value unconsumed,
// with any pending ':' already taken, for another reader.
JsonResult<bool> JsonReader::read_null() {
  if (auto s = value_prefix(); !s) return json_fail(s.error());
  if (peek() != 'n') return false;
  ++index_;
  if (auto s = parse_ident("ull"); !s) return json_fail(s.error());
  return true;
}

// Scalars are read so they can be quoted in the message, and an error inside that scalar is
// returned instead. Arrays and objects are named without being consumed. The error's place is the
// cursor after the scalar, added through fix_position.
JsonError JsonReader::invalid_type(std::string_view expected) {
  if (auto s = value_prefix(); !s) return s.error();
  const auto c = peek();
  if (!c) return peek_error(std::string(kEofValue));
  std::string found;
  switch (*c) {
    case 'n':
      ++index_;
      if (auto s = parse_ident("ull"); !s) return s.error();
      found = "null";
      break;
    case 't':
    case 'f': {
      ++index_;
      const bool value = *c == 't';
      if (auto s = parse_ident(value ? "rue" : "alse"); !s) return s.error();
      found = json_unexpected_bool(value);
      break;
    }
    case '"': {
      ++index_;
      auto s = parse_string_body();
      if (!s) return s.error();
      found = json_unexpected_string(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return n.error();
        found = json_unexpected_text(*n);
        break;
      }
      return peek_error(std::string(kExpectedValue));
  }
  return fix_position(json_invalid_type(found, expected));
}

JsonStatus JsonReader::finish() {
  // Only whitespace may follow the top-level value; the first extra byte is reported as trailing
  // characters.
  if (peek()) return json_fail(peek_error(std::string(kTrailingCharacters)));
  return {};
}

// Reads exactly one value from the text and then requires the rest of the text to be whitespace.
JsonResult<JsonValue> parse_json(std::string_view text, JsonNumberText numbers) {
  JsonReader r(text, numbers);
  auto v = r.read_value();
  if (!v) return v;
  if (auto s = r.finish(); !s) return json_fail(s.error());
  return v;
}

}  // namespace eovanti
