/*
 * Writes JSON string literals and JSON numbers for the record writers. append_json_string makes
 * sure the text is valid UTF-8, passing bad input through utf8_lossy first. escape_valid then
 * copies runs of ordinary bytes in one append each and escapes only quotes, backslashes and
 * control bytes. append_json_double turns a finite non-zero double into its shortest round-trip
 * digits and exponent through shortest_digits, then picks plain notation (append_plain_digits) or
 * scientific notation from that exponent. The json_string and format_json_double functions wrap
 * the append forms into a fresh string.
 */
#include "driver/json/json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "driver/common/unicode_text.hpp"

namespace eovanti {

namespace {

void escape_valid(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Each escaped byte first flushes text[plain, i), so the bytes between escapes are copied in
  // bulk rather than one at a time.
  std::size_t plain = 0;  // start of the characters not yet copied that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The cast to unsigned char keeps bytes 0x80 and above (UTF-8 continuation and lead bytes) and
    // 0x7F on the pass-through path.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:  // another control character
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
  }
  // Copies the tail after the last escape. Empty text yields just the two quotes.
  out.append(text, plain);
  out += '"';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    escape_valid(out, text);
  } else {
    escape_valid(out, utf8_lossy(text));
  }
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

ShortestDigits shortest_digits(double value) {
  ShortestDigits r;
  r.negative = std::signbit(value);
  char buf[64];
  // Scientific form of the shortest round-trip digits: d[.ddd]e(+|-)xx
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') r.digits += c;
  while (r.digits.size() > 1 && r.digits.back() == '0') r.digits.pop_back();
  auto exp_text = s.substr(e + 1);
  // from_chars does not accept a leading '+', so it is removed: "+03" reads as 3, "-06" as -6.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), r.exponent);
  return r;
}

void append_plain_digits(std::string& out, const ShortestDigits& d) {
  const int m = d.exponent;
  const auto n = static_cast<int>(d.digits.size());
  if (d.negative) out += '-';
  // Below one: digits "125" with m = -2 give "0." plus one zero plus "125", that is "0.0125".
  if (m < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-m - 1), '0');
    out += d.digits;
  } else if (n > m + 1) {
    out.append(d.digits, 0, static_cast<std::size_t>(m + 1));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(m + 1));
  } else {
    out += d.digits;
    out.append(static_cast<std::size_t>(m + 1 - n), '0');
  }
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0.0) {
    // Zero is handled here because shortest_digits expects a non-zero value; the sign of negative
    // zero is kept.
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const ShortestDigits d = shortest_digits(value);
  const int m = d.exponent;
  const auto n = static_cast<int>(d.digits.size());
  // 1e-5 has m = -5 and prints as "0.00001"; 1e-6 has m = -6 and goes to scientific form as
  // "1e-6".
  if (m >= -5 && m <= 15) {
    append_plain_digits(out, d);
    if (m >= 0 && n <= m + 1) out += ".0";  // a whole number keeps one fraction digit
    return;
  }
  if (d.negative) out += '-';
  out += d.digits[0];
  if (n > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  // m is never 0 here, since 0 falls in the plain range. The exponent is not zero-padded, so 1e16
  // gives "1e+16".
  out += m > 0 ? '+' : '-';
  out += std::to_string(std::abs(m));
}

std::string format_json_double(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

}  // namespace eovanti
