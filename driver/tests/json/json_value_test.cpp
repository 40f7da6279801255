/*
 * Tests building and copying JsonValue trees. JsonElements<T> is created with an expected count,
 * elements are pushed into it, and JsonValue::array or JsonValue::object then takes it. The first
 * test checks that the result holds exactly what was pushed. The second copies a parsed tree, then
 * overwrites the original, and checks that the copy still holds all its texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/json/json_reader.hpp"
#include "driver/json/json_value.hpp"

namespace eovanti {
namespace {

TEST(JsonValue, ElementsGatheredBeyondOrShortOfTheNumberExpected) {
  // The reader expects the counts of its first scan; on a damaged text they may be off.
  for (const std::size_t expected : {0u, 2u, 7u, 40u}) {
    for (const std::size_t given : {0u, 1u, 7u, 25u}) {
      // expected is only a count given up front: given may exceed it (25 against 7) or fall short
      // (0 against 40), and the result must follow given.
      JsonElements<JsonValue> items(expected);
      JsonElements<JsonMember> members(expected);
      for (std::size_t i = 0; i < given; ++i) {
        items.push(JsonValue::from_string(std::string(i, 'x')));
        members.push(JsonMember{std::string(i, 'k'), JsonValue::from_uint(i)});
      }
      const JsonValue array = JsonValue::array(std::move(items));
      const JsonValue object = JsonValue::object(std::move(members));
      ASSERT_EQ(array.items().size(), given) << expected;
      ASSERT_EQ(object.members().size(), given) << expected;
      for (std::size_t i = 0; i < given; ++i) {
        EXPECT_EQ(array.items()[i].text(), std::string(i, 'x'));
        EXPECT_EQ(object.members()[i].key, std::string(i, 'k'));
        EXPECT_EQ(object.members()[i].value.uint_value(), i);
      }
    }
  }
}

TEST(JsonValue, CopiesKeepTextsAndNumberTexts) {
  // Strings and keys lie on both sides of the fourteen-byte length the texts mention, and Keep
  // makes the numbers carry their source text.
  auto v = parse_json(R"(["short","a text longer than fourteen bytes",{"k":1.50,"a key longer than fourteen":-7}])",
                      JsonNumberText::Keep);
  ASSERT_TRUE(v) << v.error().text();
  // Overwriting the original right after the copy would expose any storage the two still shared.
  JsonValue copy = *v;
  *v = JsonValue::null();  // the copy owns its own blocks
  ASSERT_EQ(copy.items().size(), 3u);
  EXPECT_EQ(copy.items()[0].text(), "short");
  EXPECT_EQ(copy.items()[1].text(), "a text longer than fourteen bytes");
  const JsonValue& object = copy.items()[2];
  // The kept text "1.50" retains its trailing zero, while the value reads as 1.5.
  EXPECT_EQ(object.find("k")->text(), "1.50");
  EXPECT_EQ(object.find("k")->as_double(), 1.5);
  EXPECT_EQ(object.members()[1].key, "a key longer than fourteen");
  EXPECT_EQ(object.members()[1].value.int_value(), -7);
  EXPECT_EQ(object.members()[1].value.text(), "-7");
  // Without asking, numbers keep no text.
  EXPECT_EQ(parse_json("[1.50]")->items()[0].text(), "");
}

}  // namespace
}  // namespace eovanti
