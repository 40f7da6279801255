/*
 * Tests the JSON text helpers of the WebSocket client against tables of input texts and expected
 * results. is_pong_text must accept only one well-formed JSON value whose top-level "type" is
 * exactly the string PONG, or a one-element array holding that string. ws_request_id and the
 * link's command parse must agree on the top-level string "_reqId". with_request_id must rewrite
 * an object reply with sorted keys and the id inserted, and leave any other text unchanged.
 * Several cases probe the nesting limit, where 128 levels still parse and 129 do not.
 */
#include "driver/ws_client/ws_messages.hpp"
#include "driver/ws_client/ws_dispatch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace eovanti {
namespace {

// The exact bytes of the keepalive text are checked: compact, with no spaces, and compared as a
// string rather than as parsed JSON.
TEST(WsMessages, PingText) { EXPECT_EQ(kWsPingText, "{\"type\":\"PING\"}"); }

TEST(WsMessages, PongRecognition) {
  struct Case {
    std::string text;
    bool pong;
  };
  // The object holding 128 nested arrays is 129 levels deep, one past the limit. ok_deep, with 127
  // arrays, is exactly 128 levels and still counts.
  std::string deep = "{\"type\":\"PONG\",\"x\":" + std::string(128, '[') + std::string(128, ']') + "}";
  std::string ok_deep = "{\"type\":\"PONG\",\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  // Accepted are whitespace around tokens, other members in any order, escapes that decode to
  // PONG, and the bare one-string array. Rejected are case differences, a repeated type member
  // even with equal values, text after the value (including a second value on a new line),
  // non-string types, and truncated or empty input.
  const Case cases[] = {
      {R"({"type":"PONG"})", true},
      {R"(  {"type" : "PONG"} )", true},
      {R"({"_reqId":"r-1","type":"PONG"})", true},
      {R"({"type":"PONG","extra":{"type":"BILL"},"n":[1,2]})", true},
      {R"({"type":"P\u004fNG"})", true},
      {R"(["PONG"])", true},
      {ok_deep, true},
      {deep, false},
      {R"({"type":"pong"})", false},
      {R"({"type":"PING"})", false},
      {R"({"type":"PONG","type":"PONG"})", false},
      {R"({"type":"PONG"} x)", false},
      {R"({"type":"PONG"})"
       "\n{}",
       false},
      {R"({"type":1})", false},
      {R"({"type":["PONG"]})", false},
      {R"({})", false},
      {R"([])", false},
      {R"(["PONG",1])", false},
      {R"([["PONG"]])", false},
      {R"("PONG")", false},
      {R"({"type":"PONG")", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The first 60 characters identify a failing case without printing the long nested texts in
    // full.
    EXPECT_EQ(is_pong_text(c.text), c.pong) << c.text.substr(0, 60);
  }
}

// nullopt means the text yields no usable id, which is distinct from an empty string id.
struct RequestIdCase {
  std::string text;
  std::optional<std::string> id;
};

// Both the standalone reader and the link's command parse are checked against this one table, so
// they are held to the same rules.
std::vector<RequestIdCase> request_id_cases() {
  // A complete bill payload is reused inside larger messages, so the id must be found past a
  // realistic nested body.
  const std::string bill =
      R"({"isf":"ISF-1","invoice_number":"F-1","products":[{"label":"Pain","tax":"B","price":1000}],)"
      R"("payments":[{"mode":"V","amount":1000}]})";
  // The table pins these rules: only a top-level object member counts, its value must be a string,
  // the last of duplicate members decides, and any text that is not one valid UTF-8 JSON value
  // within the nesting limit yields no id, even when an id appears before the fault.
  return {
      {R"({"type":"INFO","_reqId":"r-1"})", "r-1"},
      {R"({"type":"BILL","_reqId":"r-2","payload":{"products":[{"price":1.5,"tags":[]}],"n":null}})", "r-2"},
      {R"({"payload":{"_reqId":"inner"},"_reqId":"outer","x":[true]})", "outer"},
      {R"({"_reqId":"","type":"CHECK"})", ""},
      {R"({"_reqId":"a\"b"})", "a\"b"},
      {R"({"type":"INFO","_reqId":7})", std::nullopt},
      {R"({"type":"INFO","_reqId":null})", std::nullopt},
      {R"({"type":"INFO","_reqId":["r"]})", std::nullopt},
      {R"({"type":"INFO","data":{"_reqId":"nested"}})", std::nullopt},
      {R"([{"_reqId":"r"}])", std::nullopt},
      {R"({"_reqId":"r-1")", std::nullopt},
      {"garbage", std::nullopt},
      // The last member of the name counts, as in a map.
      {R"({"_reqId":"a","_reqId":"b"})", "b"},
      {R"({"_reqId":"a","_reqId":1})", std::nullopt},
      {R"({"_reqId":1,"x":[{"_reqId":"n"}],"_reqId":"b"})", "b"},
      {R"({"_reqId":{"id":"r"}})", std::nullopt},
      {R"({"_reqId":"r"} trailing)", std::nullopt},
      {"{\"_reqId\":\"r\",\"bad\":\"\xff\"}", std::nullopt},  // not UTF-8
      // Nesting: 128 levels are JSON, 129 are not.
      {"{\"_reqId\":\"r\",\"d\":" + std::string(127, '[') + std::string(127, ']') + "}", "r"},
      {"{\"_reqId\":\"r\",\"d\":" + std::string(128, '[') + std::string(128, ']') + "}", std::nullopt},
      // Messages the link parses in full.
      {R"({"_reqId":"b-1","type":"BILL","invoiceId":"I-1","payload":)" + bill + "}", "b-1"},
      {R"({"type":"BILL","invoiceId":"I-1","_reqId":"x","payload":)" + bill + R"(,"_reqId":"b-2"})", "b-2"},
      {R"({"type":"BILL","invoiceId":"I-1","_reqId":"x","payload":)" + bill + R"(,"_reqId":false})", std::nullopt},
      {R"({"type":"BILL","invoiceId":"I-1","payload":)" + bill + "}", std::nullopt},
      {R"(["BILL","I-1",)" + bill + "]", std::nullopt},
      {R"({"type":"PONG","_reqId":"p"})", "p"},
      {R"({"type":"CHECK","_reqId":"\u00e9\n"})", "\xC3\xA9\n"},
      {R"({"type":"INFO","_reqId":"a","extra":{"_reqId":"n"}})", "a"},
      // Texts that are not messages: read for "_reqId" alone.
      {R"({"type":"BILL","_reqId":"m-1","invoiceId":"I-1"})", "m-1"},
      {R"({"type":"NOPE","_reqId":"m-2"})", "m-2"},
      {R"({"type":"INFO","_reqId":"m-3","d":)" + std::string(128, '[') + std::string(128, ']') + "}", std::nullopt},
  };
}

TEST(WsMessages, RequestIdOnlyFromTopLevelString) {
  for (const auto& c : request_id_cases()) {
    EXPECT_EQ(ws_request_id(c.text), c.id) << c.text;
  }
}

// The link takes the id from its one parse of a message: the same id as a reading of
// the text for "_reqId" alone.
TEST(WsMessages, LinkCommandCarriesTheSameRequestId) {
  for (const auto& c : request_id_cases()) {
    // The request_id of the parsed command must equal the table's id in every case, including
    // texts that are not valid messages.
    EXPECT_EQ(ws_command_with_request_id(c.text).request_id, c.id) << c.text;
  }
}

// The whole object is re-serialised: keys at every level come out sorted, which puts _reqId first,
// and no whitespace is kept.
TEST(WsMessages, RequestIdInsertedAndKeysSorted) {
  EXPECT_EQ(with_request_id(R"({"type":"INFO_RESULT","status":"success","data":{"tax_p":"1","address_line1":"x"}})",
                            "r-1"),
            R"({"_reqId":"r-1","data":{"address_line1":"x","tax_p":"1"},"status":"success","type":"INFO_RESULT"})");
  // A BILL_RESULT success loses the declaration order of its data when rewritten.
  EXPECT_EQ(with_request_id(R"({"type":"BILL_RESULT","invoiceId":"F-1","status":"success","data":{"qr_code":"q",)"
                            R"("security_code":"s","nim":"n","ifu":"i","invoice_number":"1","datetime":"d",)"
                            R"("bill_counter":"b","total_counter":"t","bill_type":"FV","mcf_reference":"m"}})",
                            "abc"),
            R"({"_reqId":"abc","data":{"bill_counter":"b","bill_type":"FV","datetime":"d","ifu":"i",)"
            R"("invoice_number":"1","mcf_reference":"m","nim":"n","qr_code":"q","security_code":"s",)"
            R"("total_counter":"t"},"invoiceId":"F-1","status":"success","type":"BILL_RESULT"})");
  // An existing member of that name is replaced.
  EXPECT_EQ(with_request_id(R"({"_reqId":5,"type":"X"})", "new"), R"({"_reqId":"new","type":"X"})");
  // Texts keep their characters; control characters are escaped.
  EXPECT_EQ(with_request_id(R"({"error":"Délai — \"x\"\n"})", "é"), R"({"_reqId":"é","error":"Délai — \"x\"\n"})");
}

TEST(WsMessages, RequestIdNotInsertedIntoOtherReplies) {
  // Replies that are not a JSON object, or cannot be parsed, come back byte for byte.
  for (std::string reply : {"[1,2]", "\"text\"", "not json", "{\"a\":1", ""}) {
    EXPECT_EQ(with_request_id(reply, "r-1"), reply);
  }
  // This text is 129 levels deep, over the limit, so the reply is returned unchanged instead of
  // rewritten.
  const std::string deep = "{\"d\":" + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_EQ(with_request_id(deep, "r-1"), deep);
  // This text is 128 levels deep: it is parsed and rewritten, and the id is inserted before d by
  // key order.
  const std::string deepest_allowed = "{\"d\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(with_request_id(deepest_allowed, "r-1"),
            "{\"_reqId\":\"r-1\",\"d\":" + std::string(127, '[') + std::string(127, ']') + "}");
}

}  // namespace
}  // namespace eovanti
