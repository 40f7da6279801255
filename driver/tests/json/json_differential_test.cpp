// The reader against nlohmann-json on the same texts: generated documents of every kind
// and shape (empty, single and long containers, nesting, escapes, numbers at the edges of
// the integer and double ranges, random white space) must read to the same tree, and
// damaged copies of them must be refused or accepted by both alike.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "driver/json/json_reader.hpp"

namespace eovanti {
namespace {

using Theirs = nlohmann::ordered_json;

// Generates JSON texts from a seeded mt19937, so a given seed yields the same documents on every
// run.
class DocumentMaker {
 public:
  explicit DocumentMaker(std::uint32_t seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    space(out);
    value(out, 0);
    space(out);
    return out;
  }

  // The text with one byte removed, replaced or added, or cut short.
  std::string damaged(std::string text) {
    // Bytes that matter to JSON syntax, so a replaced or added byte often breaks structure,
    // numbers, strings or escapes.
    static constexpr std::string_view kBytes = "[]{},:\"0-.eE+ \\ux1";
    // An empty text returns unchanged, because pick(0) would compute n - 1 as the largest size_t
    // and give an index out of range.
    if (text.empty()) return text;
    // `at` is below the text size, so truncating at `at` always drops at least the last byte, and
    // at 0 leaves an empty text.
    const std::size_t at = pick(text.size());
    const char byte = kBytes[pick(kBytes.size())];
    switch (pick(4)) {
      case 0:
        text.erase(at, 1);
        break;
      case 1:
        text[at] = byte;
        break;
      case 2:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
        break;
      default:
        text.resize(at);
    }
    return text;
  }

 private:
  // Returns a uniform value in 0..n-1; n must be non-zero.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void space(std::string& out) {
    static constexpr std::string_view kSpace = " \t\n\r";
    // One time in three, one to three white-space characters are added; otherwise nothing.
    if (pick(3) != 0) return;
    for (std::size_t n = 1 + pick(3); n > 0; --n) out += kSpace[pick(kSpace.size())];
  }

  // Elements of a container: mostly none, one or a few, sometimes many.
  std::size_t length() {
    // One in six is empty, one in six has a single element, one in six has 20 to 79, and the other
    // half has 2 to 6.
    switch (pick(6)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 5:
        return 20 + pick(60);
      default:
        return 2 + pick(5);
    }
  }

  void value(std::string& out, int depth) {
    // From depth 5 only cases 0–5, the scalars, can come up, which bounds nesting. Above it,
    // numbers and strings each take 2/8, while null, booleans, arrays and objects take 1/8 each.
    switch (pick(depth >= 5 ? 6 : 8)) {
      case 0:
        out += "null";
        break;
      case 1:
        out += pick(2) == 0 ? "true" : "false";
        break;
      case 2:
      case 3:
        number(out);
        break;
      case 4:
      case 5:
        string(out, "");
        break;
      case 6: {
        out += '[';
        space(out);
        for (std::size_t i = 0, n = length(); i < n; ++i) {
          if (i > 0) out += ',';
          space(out);
          value(out, depth + 1);
          space(out);
        }
        out += ']';
        break;
      }
      default: {
        out += '{';
        space(out);
        for (std::size_t i = 0, n = length(); i < n; ++i) {
          if (i > 0) out += ',';
          space(out);
          string(out, std::to_string(i));  // keys differ: nlohmann keeps one of a repeated key
          space(out);
          out += ':';
          space(out);
          value(out, depth + 1);
          space(out);
        }
        out += '}';
      }
    }
  }

  void number(std::string& out) {
    static constexpr std::string_view kEdges[] = {
        "0", "7", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "99999999999999999999999", "5e-324", "1e-400", "1.7976931348623157e308",
        "2.5", "-0.0", "1E+2", "1e3", "0.000123", "123456789.987654321", "-1.5e-7", "4.9e15",
    };
    // One number in three is an edge case: around the uint64 maximum, the int64 minimum, beyond
    // both, the smallest subnormal, an underflow and the double maximum.
    if (pick(3) == 0) {
      out += kEdges[pick(std::size(kEdges))];
      return;
    }
    if (pick(4) == 0) out += '-';
    // The first digit is 1–9, so no invalid leading zero, followed by up to 12 more digits. At
    // most 13 integer digits always fit in int64.
    out += static_cast<char>('1' + pick(9));
    for (std::size_t n = pick(12); n > 0; --n) out += static_cast<char>('0' + pick(10));
    if (pick(3) == 0) {
      out += '.';
      for (std::size_t n = 1 + pick(6); n > 0; --n) out += static_cast<char>('0' + pick(10));
    }
    if (pick(4) == 0) {
      out += pick(2) == 0 ? 'e' : 'E';
      if (pick(2) == 0) out += pick(2) == 0 ? '-' : '+';
      // Exponents stay within 0–39, which keeps random numbers finite.
      out += std::to_string(pick(40));
    }
  }

  void string(std::string& out, std::string_view suffix) {
    static constexpr std::string_view kPieces[] = {
        "a", "Zz", "riz 25 kg", " ", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u00e9",
        "\\u20AC", "\\ud83d\\ude00", "\\u0000", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "0123456789",
    };
    out += '"';
    for (std::size_t n = pick(3) == 0 ? 0 : pick(12); n > 0; --n) out += kPieces[pick(std::size(kPieces))];
    out += suffix;
    out += '"';
  }

  std::mt19937 rng_;
};

// Whether our tree holds what nlohmann's does; a difference is reported with its path.
bool same_tree(const JsonValue& ours, const Theirs& theirs, const std::string& path) {
  auto differ = [&](std::string_view what) {
    // Returns false, so each check can read `match || differ(...)`.
    ADD_FAILURE() << path << ": " << what << " (nlohmann: " << theirs.dump() << ")";
    return false;
  };
  switch (theirs.type()) {
    case Theirs::value_t::null:
      return ours.is_null() || differ("not null");
    case Theirs::value_t::boolean:
      return (ours.is_bool() && ours.boolean() == theirs.get<bool>()) || differ("not the same boolean");
    // nlohmann reads non-negative integers as unsigned and negative ones as signed, so ours must
    // use UInt and Int the same way. Values out of range, such as 18446744073709551616, reach the
    // float case instead.
    case Theirs::value_t::number_unsigned:
      return (ours.kind() == JsonValue::Kind::UInt && ours.uint_value() == theirs.get<std::uint64_t>()) ||
             differ("not the same unsigned integer");
    case Theirs::value_t::number_integer:
      if (theirs.get<std::int64_t>() == 0) {
        // "-0": nlohmann reads an integer zero, this reader a negative zero double.
        return (ours.kind() == JsonValue::Kind::Float && ours.as_double() == 0.0) || differ("not zero");
      }
      return (ours.kind() == JsonValue::Kind::Int && ours.int_value() == theirs.get<std::int64_t>()) ||
             differ("not the same integer");
    case Theirs::value_t::number_float: {
      const double d = theirs.get<double>();
      // `==` holds between 0.0 and -0.0, so the sign bit is compared separately.
      const bool same_sign = std::signbit(ours.as_double()) == std::signbit(d);
      return (ours.kind() == JsonValue::Kind::Float && ours.as_double() == d && same_sign) ||
             differ("not the same double");
    }
    case Theirs::value_t::string:
      return (ours.is_string() && ours.text() == theirs.get_ref<const std::string&>()) || differ("not the same text");
    case Theirs::value_t::array: {
      if (!ours.is_array() || ours.items().size() != theirs.size()) return differ("not an array of that length");
      for (std::size_t i = 0; i < theirs.size(); ++i) {
        if (!same_tree(ours.items()[i], theirs[i], path + "[" + std::to_string(i) + "]")) return false;
      }
      return true;
    }
    case Theirs::value_t::object: {
      if (!ours.is_object() || ours.members().size() != theirs.size()) return differ("not an object of that size");
      std::size_t i = 0;
      for (const auto& [key, value] : theirs.items()) {
        // Members are matched by position; this works because ordered_json keeps the text's member
        // order.
        const JsonMember& member = ours.members()[i++];
        if (member.key != key) return differ("not the same key in that place");
        if (!same_tree(member.value, value, path + "." + key)) return false;
      }
      return true;
    }
    // Covers kinds such as binary or discarded, which a successful text parse does not produce.
    default:
      return differ("a kind nlohmann does not read from text");
  }
}

TEST(JsonReaderAgainstNlohmann, GeneratedDocumentsReadToTheSameTree) {
  DocumentMaker maker(20240611);
  for (int n = 0; n < 1500; ++n) {
    const std::string text = maker.document();
    // Parsing with no callback and exceptions off marks a bad text as discarded instead of
    // throwing. Every generated text must be valid JSON.
    const Theirs theirs = Theirs::parse(text, nullptr, false);
    ASSERT_FALSE(theirs.is_discarded()) << text;
    auto ours = parse_json(text);
    ASSERT_TRUE(ours) << ours.error().text() << "\n" << text;
    ASSERT_TRUE(same_tree(*ours, theirs, "$")) << text;
    // A copy is equal and independent of its source.
    JsonValue copy = *ours;
    EXPECT_EQ(copy, *ours);
    JsonValue moved = std::move(*ours);
    EXPECT_EQ(moved, copy);
  }
}

TEST(JsonReaderAgainstNlohmann, DamagedDocumentsAreRefusedAlike) {
  DocumentMaker maker(7);
  int refused = 0;
  for (int n = 0; n < 3000; ++n) {
    const std::string text = maker.damaged(maker.document());
    const Theirs theirs = Theirs::parse(text, nullptr, false);
    auto ours = parse_json(text);
    // Both readers must agree on accepting or refusing. Some damage, such as deleting a space or
    // truncating inside white space at the end, leaves valid JSON.
    ASSERT_EQ(static_cast<bool>(ours), !theirs.is_discarded())
        << (ours ? std::string("read") : ours.error().text()) << "\n" << text;
    if (ours) {
      ASSERT_TRUE(same_tree(*ours, theirs, "$")) << text;
    } else {
      ++refused;
    }
  }
  EXPECT_GT(refused, 600);  // the damage mostly makes texts that must be refused
}

}  // namespace
}  // namespace eovanti
