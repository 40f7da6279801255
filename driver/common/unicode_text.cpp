/*
 * UTF-8 handling built on ICU. decode_utf8_at is the single decoder that the trimming,
 * white-space, validity, lossy and decoding functions step through. utf8_error_description instead
 * checks byte ranges itself, so that it can say where and how a text goes wrong. Encoding,
 * counting and ASCII case changes work on bytes directly, while unicode_upper converts through
 * UTF-16 to use ICU's case mapping.
 */
#include "driver/common/unicode_text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <memory>

namespace eovanti {

bool is_unicode_white_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& out) {
  // At most one sequence is read: a window of four bytes keeps ICU's 32-bit offsets
  // small whatever the length of the text.
  const std::string_view window = text.substr(i, 4);
  const auto* s = reinterpret_cast<const uint8_t*>(window.data());
  int32_t pos = 0;
  UChar32 c = 0;
  // U8_NEXT sets c negative for an ill-formed or truncated sequence, and that case returns 0
  // whatever pos reached.
  U8_NEXT(s, pos, static_cast<int32_t>(window.size()), c);
  if (c < 0) return 0;
  out = static_cast<char32_t>(c);
  return static_cast<std::size_t>(pos);
}

namespace {

// Length of the valid code point ending just before offset end, or 0.
std::size_t decode_before(std::string_view text, std::size_t end, char32_t& out) {
  // Steps back over at most four bytes to the first byte that is not a continuation byte
  // (10xxxxxx), then decodes forward from there. The result counts only when that sequence ends
  // exactly at `end`.
  std::size_t start = end;
  for (int k = 0; k < 4 && start > 0; ++k) {
    --start;
    const auto b = static_cast<uint8_t>(text[start]);
    if ((b & 0xC0) != 0x80) {
      const std::size_t n = decode_utf8_at(text, start, out);
      // For "é" (C3 A9) just before `end`, start steps back twice to C3; decoding gives 2, which
      // equals end - start.
      return n == end - start ? n : 0;
    }
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8_at(text, i, c);
    // Stops at the first invalid sequence, so that sequence and everything after it stay in the
    // result.
    if (n == 0 || !is_unicode_white_space(c)) break;
    i += n;
  }
  return text.substr(i);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    char32_t c = 0;
    const std::size_t n = decode_before(text, end, c);
    // Stops at the first code point that is not white space, or whose bytes do not form one valid
    // sequence ending at `end`.
    if (n == 0 || !is_unicode_white_space(c)) break;
    end -= n;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

bool contains_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8_at(text, i, c);
    // Invalid bytes are stepped over one at a time rather than ending the search, so white space
    // after them is still found.
    if (n == 0) {
      ++i;
      continue;
    }
    if (is_unicode_white_space(c)) return true;
    i += n;
  }
  return false;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<uint8_t>(text[i]) < 0x80) {  // ASCII is valid as it stands
      ++i;
      continue;
    }
    char32_t c = 0;
    const std::size_t n = decode_utf8_at(text, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Checks the well-formed byte ranges itself. After E0, ED, F0 and F4 the bounds of the second byte
// narrow, which keeps out overlong forms, surrogates and values above U+10FFFF. C0, C1, bare
// continuation bytes and F5 to FF are refused as lead bytes.
std::string utf8_error_description(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    std::size_t len = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (std::size_t good = 1; good < len; ++good) {
      // The count reported is the lead byte plus the good continuation bytes before the fault. E2
      // 28 gives "invalid utf-8 sequence of 1 bytes", and E2 82 at the end of the text gives
      // "incomplete".
      if (i + good >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto c = static_cast<uint8_t>(bytes[i + good]);
      const uint8_t l = good == 1 ? lo : 0x80;
      const uint8_t h = good == 1 ? hi : 0xBF;
      if (c < l || c > h) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, i);
    }
    i += len;
  }
  return {};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8_at(bytes, i, c);
    if (n == 0) {
      // Skip the maximal invalid subpart, as ICU's U8_NEXT does, one replacement each.
      const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
      int32_t pos = static_cast<int32_t>(i);
      UChar32 ignored = 0;
      U8_NEXT(s, pos, static_cast<int32_t>(bytes.size()), ignored);
      (void)ignored;
      out += "\xEF\xBF\xBD";
      // The guard moves on by at least one byte, so the loop always progresses.
      i = static_cast<std::size_t>(pos) > i ? static_cast<std::size_t>(pos) : i + 1;
      continue;
    }
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  // One code point per byte is the most a text can need.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8_at(text, i, c);
    if (n == 0) return std::nullopt;
    out.push_back(c);
    i += n;
  }
  return out;
}

// The form is chosen by value: one byte below 0x80, two below 0x800, three below 0x10000, else
// four. For example, U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (char ch : text) {
    if ((static_cast<uint8_t>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string unicode_upper(std::string_view text) {
  // Invalid UTF-8, like any ICU failure below, falls back to upper-casing the ASCII letters only.
  if (!is_valid_utf8(text)) return ascii_upper(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t wlen = 0;
  // Each ICU step runs twice. A first call with no buffer only measures the length, and the
  // overflow status it sets is cleared. A second call then fills a buffer of that size.
  u_strFromUTF8(nullptr, 0, &wlen, text.data(), static_cast<int32_t>(text.size()), &status);
  status = U_ZERO_ERROR;
  std::u16string wide(static_cast<std::size_t>(wlen), u'\0');
  u_strFromUTF8(wide.data(), wlen, nullptr, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return ascii_upper(text);
  status = U_ZERO_ERROR;
  // The empty locale name selects ICU's root case mapping, which can lengthen text: "ß" becomes
  // "SS".
  const int32_t ulen = u_strToUpper(nullptr, 0, wide.data(), wlen, "", &status);
  status = U_ZERO_ERROR;
  std::u16string upper(static_cast<std::size_t>(ulen), u'\0');
  u_strToUpper(upper.data(), ulen, wide.data(), wlen, "", &status);
  if (U_FAILURE(status)) return ascii_upper(text);
  status = U_ZERO_ERROR;
  int32_t blen = 0;
  u_strToUTF8(nullptr, 0, &blen, upper.data(), ulen, &status);
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(blen), '\0');
  u_strToUTF8(out.data(), blen, nullptr, upper.data(), ulen, &status);
  if (U_FAILURE(status)) return ascii_upper(text);
  return out;
}

bool is_unicode_alphanumeric(char32_t c) {
  const auto uc = static_cast<UChar32>(c);
  // The property test covers letters; the three number categories add digits and other numeric
  // characters.
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(uc);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace eovanti
