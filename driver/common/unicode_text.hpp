#pragma once
// UTF-8 text helpers shared by the whole driver: white-space trimming in the Unicode
// sense, validity checks and code-point iteration.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eovanti {

// True for the characters with the Unicode White_Space property (tab, line feed,
// vertical tab, form feed, carriage return, blank, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);

// Removes Unicode white space from both ends. Invalid UTF-8 is left as it is.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

bool contains_white_space(std::string_view text);

// Whole-text UTF-8 validity (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// A description of the first invalid UTF-8 sequence of the bytes, in the decoder's usual
// words ("invalid utf-8 sequence of {n} bytes from index {i}", "incomplete utf-8 byte
// sequence from index {i}"); empty when the text is valid UTF-8.
std::string utf8_error_description(std::string_view bytes);

// Replaces every invalid sequence with U+FFFD, as a lossy conversion does.
std::string utf8_lossy(std::string_view bytes);

// Decodes valid UTF-8 into code points; nullopt when the text is not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

// Decodes the code point starting at offset i (below text.size()): its length in bytes
// (1 to 4), or 0 when the bytes there are not valid UTF-8.
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& out);

void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

// Number of code points of a valid UTF-8 text (bytes that do not start a sequence are
// not counted).
std::size_t utf8_length(std::string_view text);

// ASCII-only case changes, as the settings and protocols need them.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Full Unicode upper-casing (ICU), used where a setting is upper-cased as a whole.
std::string unicode_upper(std::string_view text);

// A character with the Alphabetic property or of the general categories Nd, Nl or No.
bool is_unicode_alphanumeric(char32_t c);

}  // namespace eovanti
