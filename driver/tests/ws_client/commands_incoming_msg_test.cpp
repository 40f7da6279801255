/*
 * Checks incoming_msg_from_str, which turns a websocket text into one of five command alternatives
 * or an error carrying the reader's description. It accepts an object with a type member placed
 * anywhere among other members, or an array whose first element is the tag; BILL also carries
 * invoiceId and payload. Refusals come in two stages: faults found while reading the JSON and the
 * tag report a line and column, while faults in the BILL fields report none. Members no command
 * reads are still parsed strictly, and an unknown tag stops reading before the rest of the text.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "driver/ws_client/incoming_msg.hpp"

namespace eovanti {
namespace {

// A complete valid payload that with_bill places between a head and a tail, so cases vary only the
// envelope around it.
constexpr const char* kBill =
    R"({"isf":"ISF-1","invoice_number":"F-1","products":[{"label":"Pain","tax":"B","price":1000}],)"
    R"("payments":[{"mode":"V","amount":1000}]})";

// The default tail closes the object, so the head must end with payload as its last member.
std::string with_bill(const std::string& head, const std::string& tail = "}") { return head + kBill + tail; }

// Listed in the order of the variant's alternatives, because the test compares each value cast to
// size_t with index().
enum class Want { Certify, Check, Info, Ports, Pong };

struct ParseCase {
  std::string name;
  std::string text;
  Want want;
};

class IncomingMsgParses : public ::testing::TestWithParam<ParseCase> {};

TEST_P(IncomingMsgParses, GivesTheCommand) {
  const auto& c = GetParam();
  auto msg = incoming_msg_from_str(c.text);
  ASSERT_TRUE(msg) << msg.error().text();
  EXPECT_EQ(msg->index(), static_cast<std::size_t>(c.want));
}

// Accepted here: whitespace around and inside the text, type coming last, members no command
// reads, an empty invoiceId and the array form.
INSTANTIATE_TEST_SUITE_P(
    Commands, IncomingMsgParses,
    ::testing::Values(
        ParseCase{"check", R"({"type":"CHECK"})", Want::Check},
        ParseCase{"check_with_extras", R"({"type":"CHECK","_reqId":"r-1","x":{"y":[1,2,null]},"z":false})",
                  Want::Check},
        ParseCase{"pong_with_extras", R"({"_reqId":7,"type":"PONG","other":"x"})", Want::Pong},
        ParseCase{"type_last", R"( {"x":1,"type":"INFO"} )", Want::Info},
        ParseCase{"ports", "\n{\"type\" : \"PORTS\"}\r\n\t", Want::Ports},
        ParseCase{"array_info", R"(["INFO"])", Want::Info},
        ParseCase{"bill_object", with_bill(R"({"type":"BILL","invoiceId":"INV-1","payload":)"), Want::Certify},
        ParseCase{"bill_type_last", with_bill(R"({"invoiceId":"","_reqId":"r","payload":)", R"(,"type":"BILL"})"),
                  Want::Certify},
        ParseCase{"bill_array", with_bill(R"(["BILL","INV-2",)", "]"), Want::Certify}),
    [](const auto& info) { return info.param.name; });

TEST(IncomingMsg, BillCarriesInvoiceIdAndPayload) {
  auto msg = incoming_msg_from_str(with_bill(R"({"payload":)", R"(,"invoiceId":"A\u00e9","type":"BILL"})"));
  ASSERT_TRUE(msg) << msg.error().text();
  const auto& certify = std::get<IncomingCertify>(*msg);
  EXPECT_EQ(certify.invoice_id, "A\xC3\xA9");
  EXPECT_EQ(certify.payload.isf, "ISF-1");
  ASSERT_EQ(certify.payload.products.size(), 1u);
  EXPECT_EQ(certify.payload.products[0].price, 1000.0);
}

struct ErrorCase {
  std::string name;
  std::string text;
  std::string error;
};

class IncomingMsgRefuses : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(IncomingMsgRefuses, WithTheReadersDescription) {
  const auto& c = GetParam();
  auto msg = incoming_msg_from_str(c.text);
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error().text(), c.error);
}

// {} marks where unknown() puts the tag; only the first occurrence is replaced.
const std::string kUnknown = "unknown variant `{}`, expected one of `BILL`, `CHECK`, `INFO`, `PORTS`, `PONG`";

std::string unknown(const std::string& tag, const std::string& place) {
  std::string s = kUnknown;
  s.replace(s.find("{}"), 2, tag);
  return s + place;
}

// Tags are matched case-sensitively. A missing field is reported ahead of trailing text. An array
// BILL with one or no element after the tag fails as a struct-variant length, and one with three
// fails as a sequence length.
INSTANTIATE_TEST_SUITE_P(
    Faults, IncomingMsgRefuses,
    ::testing::Values(
        // Stage 1: with the reader's place.
        ErrorCase{"lowercase_tag", R"({"type":"bill"})", unknown("bill", " at line 1 column 14")},
        ErrorCase{"mixed_case_tag_second_line", "{\n  \"type\": \"Bill\", \"payload\": [}",
                  unknown("Bill", " at line 2 column 16")},
        ErrorCase{"no_type", R"({"a":1})", "missing field `type` at line 1 column 7"},
        ErrorCase{"empty_array", "[ ]", "missing field `type` at line 1 column 3"},
        ErrorCase{"second_type", R"({"type":"INFO","type":"INFO"})", "duplicate field `type` at line 1 column 21"},
        ErrorCase{"tag_not_string", R"({"type":5})",
                  "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        ErrorCase{"tag_is_object", R"({"type":{}})", "invalid type: map, expected variant identifier at line 1 column 8"},
        ErrorCase{"top_string", R"("INFO")",
                  "invalid type: string \"INFO\", expected internally tagged enum IncomingMsg at line 1 column 6"},
        ErrorCase{"top_null", "null", "invalid type: null, expected internally tagged enum IncomingMsg at line 1 column 4"},
        ErrorCase{"not_json", "hello", "expected value at line 1 column 1"},
        ErrorCase{"empty_text", "", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"unclosed", R"({"type":"INFO")", "EOF while parsing an object at line 1 column 14"},
        ErrorCase{"trailing_text", R"({"type":"INFO"} x)", "trailing characters at line 1 column 17"},
        ErrorCase{"two_commands", R"(["INFO"]["INFO"])", "trailing characters at line 1 column 9"},
        // Members and elements that no command reads are checked as strictly, in place.
        ErrorCase{"ignored_member_malformed", R"({"type":"CHECK","x":[1,]})", "trailing comma at line 1 column 24"},
        ErrorCase{"ignored_number_out_of_range", R"({"x":1e400,"type":"PONG"})",
                  "number out of range at line 1 column 10"},
        ErrorCase{"ignored_member_of_bill_malformed", R"({"type":"BILL","invoiceId":"A","notes":{"k" 1},"payload":{}})",
                  "expected `:` at line 1 column 45"},
        ErrorCase{"extra_element_malformed", R"(["BILL","A",{},[1,]])", "trailing comma at line 1 column 19"},
        ErrorCase{"extra_element_lone_surrogate", R"(["INFO",{"a":"\ud800"}])",
                  "unexpected end of hex escape at line 1 column 20"},
        // Stage 2: without a place.
        ErrorCase{"invoice_id_number", with_bill(R"({"type":"BILL","invoiceId":5,"payload":)"),
                  "invalid type: integer `5`, expected a string"},
        ErrorCase{"bill_without_both", R"({"type":"BILL"})", "missing field `invoiceId`"},
        ErrorCase{"bill_without_payload", R"({"type":"BILL","invoiceId":"A"})", "missing field `payload`"},
        ErrorCase{"payload_first_and_bad", R"({"payload":{"invoice_number":"x","products":[],"payments":[]},"type":"BILL"})",
                  "missing field `isf`"},
        ErrorCase{"payload_lacks_isf", R"({"type":"BILL","invoiceId":"A","payload":{"invoice_number":"x"}})",
                  "missing field `isf`"},
        ErrorCase{"invoice_id_twice", R"({"type":"BILL","invoiceId":"A","invoiceId":"B"})",
                  "duplicate field `invoiceId`"},
        ErrorCase{"payload_twice", with_bill(R"({"type":"BILL","payload":)", R"(,"payload":1})"),
                  "duplicate field `payload`"},
        ErrorCase{"missing_beats_trailing", R"({"type":"BILL"} x)", "missing field `invoiceId`"},
        ErrorCase{"array_bill_one", R"(["BILL","A"])",
                  "invalid length 1, expected struct variant IncomingMsg::Certify with 2 elements"},
        ErrorCase{"array_bill_none", R"(["BILL"])",
                  "invalid length 0, expected struct variant IncomingMsg::Certify with 2 elements"},
        ErrorCase{"array_bill_three", with_bill(R"(["BILL","A",)", ",3]"),
                  "invalid length 3, expected 2 elements in sequence"},
        ErrorCase{"array_bill_id_number", R"(["BILL",1])", "invalid type: integer `1`, expected a string"},
        ErrorCase{"array_info_extra", R"(["INFO",1])", "invalid length 1, expected 0 elements in sequence"},
        ErrorCase{"array_check_two_extra", R"(["CHECK",1,2])", "invalid length 2, expected 0 elements in sequence"},
        ErrorCase{"array_check_three_extra", R"(["CHECK",1,2,[3,{"x":[]}]])",
                  "invalid length 3, expected 0 elements in sequence"}),
    [](const auto& info) { return info.param.name; });

// The same text as kUnknown with the tag filled in and no place appended.
TEST(IncomingMsg, UnknownVariantListsTheTagsInOrder) {
  EXPECT_EQ(incoming_msg_unknown_variant("PING").text(),
            "unknown variant `PING`, expected one of `BILL`, `CHECK`, `INFO`, `PORTS`, `PONG`");
}

TEST(IncomingMsg, UnknownTagIsRefusedBeforeTheRestIsRead) {
  // The malformed payload after the tag is never reached.
  auto msg = incoming_msg_from_str(R"({"type":"bill","payload":[}})");
  ASSERT_FALSE(msg);
  EXPECT_EQ(msg.error().text(), unknown("bill", " at line 1 column 14"));
}

}  // namespace
}  // namespace eovanti
