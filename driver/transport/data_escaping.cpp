#include "driver/transport/data_escaping.hpp"

#include <array>
#include <utility>

#include "driver/common/text_replace.hpp"

namespace eovanti {

namespace {

// The ligatures, replaced as whole-text passes in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLigatures{{
    {"\xC5\x93", "oe"},  // U+0153 œ
    {"\xC5\x92", "OE"},  // U+0152 Œ
    {"\xC3\xA6", "ae"},  // U+00E6 æ
    {"\xC3\x86", "AE"},  // U+00C6 Æ
}};

// U+00C0 .. U+00FC, indexed by code point minus U+00C0; 0 keeps the letter.
constexpr std::array<char, 61> kLatin1Fold = {
    // C0   C1   C2   C3   C4   C5   C6   C7   C8   C9   CA   CB   CC   CD   CE   CF
    'A', 0,   'A', 0,   'A', 0,   0,   'C', 'E', 'E', 'E', 'E', 0,   0,   'I', 'I',
    // D0   D1   D2   D3   D4   D5   D6   D7   D8   D9   DA   DB   DC   DD   DE   DF
    0,   'N', 0,   0,   'O', 0,   'O', 0,   0,   'U', 0,   'U', 'U', 0,   0,   0,
    // E0   E1   E2   E3   E4   E5   E6   E7   E8   E9   EA   EB   EC   ED   EE   EF
    'a', 0,   'a', 0,   'a', 0,   0,   'c', 'e', 'e', 'e', 'e', 0,   0,   'i', 'i',
    // F0   F1   F2   F3   F4   F5   F6   F7   F8   F9   FA   FB   FC
    0,   'n', 0,   0,   'o', 0,   'o', 0,   0,   'u', 0,   'u', 'u',
};

// The escape table in writing order.
constexpr std::array<std::pair<char, std::string_view>, 6> kEscapes{{
    {'&', "^amp;"},
    {'<', "^lt;"},
    {'>', "^gt;"},
    {'\r', "^xa;"},
    {'\n', "^xd;"},
    {',', "^x2c;"},
}};

// Reading order: the ampersand last, so "^amp;lt;" reads back as "&lt;".
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kUnescapes{{
    {"^x2c;", ","},
    {"^xa;", "\r"},
    {"^xd;", "\n"},
    {"^lt;", "<"},
    {"^gt;", ">"},
    {"^amp;", "&"},
}};

std::string escape_table(std::string text) {
  // No row writes a character that a later row replaces, so the six passes amount to
  // one left-to-right pass.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    bool escaped = false;
    for (const auto& [from, to] : kEscapes) {
      if (c == from) {
        out.append(to);
        escaped = true;
        break;
      }
    }
    if (!escaped) out.push_back(c);
  }
  return out;
}

}  // namespace

std::string ascii_transliterate(std::string_view text) {
  std::string folded(text);
  for (const auto& [from, to] : kLigatures) replace_all(folded, from, to);

  // The letters U+00C0..U+00FC are the two-byte sequences C3 80 .. C3 BC; 0xC3 is never
  // a continuation byte, so a byte scan finds exactly these code points.
  std::string out;
  out.reserve(folded.size());
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto b = static_cast<unsigned char>(folded[i]);
    if (b == 0xC3 && i + 1 < folded.size()) {
      const auto next = static_cast<unsigned char>(folded[i + 1]);
      if (next >= 0x80 && next <= 0xBC) {
        const char ascii = kLatin1Fold[next - 0x80];
        if (ascii != 0) {
          out.push_back(ascii);
          ++i;
          continue;
        }
      }
    }
    out.push_back(folded[i]);
  }
  return out;
}

std::string bcc_escape_field(std::string_view text) { return escape_table(ascii_transliterate(text)); }

std::string datamega_escape(std::string_view text) { return escape_table(std::string(text)); }

std::string datamega_unescape(std::string_view text) {
  std::string out(text);
  for (const auto& [from, to] : kUnescapes) replace_all(out, from, to);
  return out;
}

}  // namespace eovanti
