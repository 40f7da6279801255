/*
 * Parses a hosted-service command in two stages. Stage 1 (read_object_form or read_array_form)
 * walks the JSON once and reads the tag with incoming_msg_tag_visitor. It holds in a Held only the
 * members or elements a command may read, skipping the rest while still checking them as JSON.
 * Stage 2 (build) turns the Held into an IncomingMsg: it deserializes a BILL's payload and checks
 * duplicates and element counts. parse_incoming chains the stages, takes the object form's
 * "_reqId" from the held members, and calls reader.finish only after build succeeds, so an error
 * inside the message is reported before one after it.
 */
#include "driver/ws_client/incoming_msg.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "driver/json/json_value.hpp"

namespace eovanti {

namespace {

constexpr std::string_view kTagField = "type";
constexpr std::string_view kInvoiceIdField = "invoiceId";
constexpr std::string_view kPayloadField = "payload";
constexpr std::string_view kRequestIdField = "_reqId";
constexpr std::string_view kTagList = "one of `BILL`, `CHECK`, `INFO`, `PORTS`, `PONG`";
constexpr std::string_view kMessageExpected = "internally tagged enum IncomingMsg";
constexpr std::string_view kCertifySeqExpected = "struct variant IncomingMsg::Certify with 2 elements";

// The elements after the tag that the array form of a BILL uses: the invoice id and the
// payload. The other commands use none.
constexpr std::size_t kUsedItems = 2;

// Whether stage 2 or the request id can read this member of the object form. The others
// are only checked as JSON (skipped), not held: no command reads them.
bool is_read_member(std::string_view key) {
  // "_reqId" is held even though no command reads it, because parse_incoming takes the request id
  // from these held members.
  return key == kInvoiceIdField || key == kPayloadField || key == kRequestIdField;
}

// What stage 1 leaves for stage 2: the tag, and the other members or elements as read
// (of the elements after the tag, those its command uses, and how many there are).
struct Held {
  // Pong is only a placeholder: both readers set the tag or fail before returning a Held.
  IncomingTag tag = IncomingTag::Pong;
  bool from_array = false;
  std::vector<JsonMember> members;
  std::vector<JsonValue> items;
  // Counts every element after the tag, skipped ones included, so length errors report the real
  // number. ["BILL","a",{},7] gives 3 while items holds 2.
  std::size_t item_count = 0;
};

JsonResult<Held> read_object_form(JsonReader& reader) {
  return reader.read_object([](JsonReader& r) -> JsonResult<Held> {
    Held held;
    bool have_tag = false;
    while (true) {
      auto key = r.next_key();
      if (!key) return json_fail(key.error());
      if (!*key) break;
      if (**key == kTagField) {
        // Placed where the reader stops when the object is given up.
        if (have_tag) return json_fail(json_duplicate_field(kTagField));
        auto tag = incoming_msg_tag_visitor(r);
        if (!tag) return json_fail(tag.error());
        held.tag = *tag;
        have_tag = true;
        continue;
      }
      if (!is_read_member(**key)) {
        if (auto s = r.skip_value(); !s) return json_fail(s.error());
        continue;
      }
      auto value = r.read_value();
      if (!value) return json_fail(value.error());
      held.members.push_back(JsonMember{std::move(**key), std::move(*value)});
    }
    // The tag may come anywhere, so its absence is known only after the last member.
    if (!have_tag) return json_fail(json_missing_field(kTagField));
    return held;
  });
}

JsonResult<Held> read_array_form(JsonReader& reader) {
  return reader.read_array([](JsonReader& r) -> JsonResult<Held> {
    Held held;
    held.from_array = true;
    auto first = r.next_element();
    if (!first) return json_fail(first.error());
    // An empty array [] fails as a missing "type" field.
    if (!*first) return json_fail(json_missing_field(kTagField));
    auto tag = incoming_msg_tag_visitor(r);
    if (!tag) return json_fail(tag.error());
    held.tag = *tag;
    // A BILL keeps its first two elements; every other command keeps none, so any element it has
    // only counts.
    const std::size_t used = held.tag == IncomingTag::Certify ? kUsedItems : 0;
    while (true) {
      auto more = r.next_element();
      if (!more) return json_fail(more.error());
      if (!*more) break;
      ++held.item_count;
      // Once `used` elements are held, further ones are skipped but still counted.
      if (held.items.size() == used) {
        if (auto s = r.skip_value(); !s) return json_fail(s.error());
        continue;
      }
      auto value = r.read_value();
      if (!value) return json_fail(value.error());
      held.items.push_back(std::move(*value));
    }
    return held;
  });
}

JsonResult<std::string> take_invoice_id(JsonValue& value) { return json_take_string(value, "a string"); }

JsonResult<IncomingMsg> certify_from_members(std::vector<JsonMember>& members) {
  std::optional<std::string> invoice_id;
  std::optional<BillInput> payload;
  for (auto& member : members) {
    if (member.key == kInvoiceIdField) {
      // Stage 1 keeps every occurrence in order, so a repeated invoiceId or payload is caught
      // here; "_reqId" members match neither branch and are ignored.
      if (invoice_id) return json_fail(json_duplicate_field(kInvoiceIdField));
      auto id = take_invoice_id(member.value);
      if (!id) return json_fail(id.error());
      invoice_id = std::move(*id);
    } else if (member.key == kPayloadField) {
      if (payload) return json_fail(json_duplicate_field(kPayloadField));
      auto bill = bill_input_deserialize(std::move(member.value));
      if (!bill) return json_fail(bill.error());
      payload.emplace(std::move(*bill));
    }
  }
  if (!invoice_id) return json_fail(json_missing_field(kInvoiceIdField));
  if (!payload) return json_fail(json_missing_field(kPayloadField));
  return IncomingMsg(IncomingCertify{std::move(*invoice_id), std::move(*payload)});
}

JsonResult<IncomingMsg> certify_from_items(std::vector<JsonValue>& items, std::size_t count) {
  // ["BILL"] fails with length 0 before anything else is checked.
  if (items.empty()) return json_fail(json_invalid_length(0, kCertifySeqExpected));
  // The invoice id's type is checked before the length. ["BILL",5] reports the type error, while
  // ["BILL","a"] reports invalid length 1.
  auto id = take_invoice_id(items[0]);
  if (!id) return json_fail(id.error());
  if (count < kUsedItems) return json_fail(json_invalid_length(count, kCertifySeqExpected));
  auto bill = bill_input_deserialize(std::move(items[1]));
  if (!bill) return json_fail(bill.error());
  // Too many elements is found only after the payload deserialized: ["BILL","a",{…},x] fails with
  // length 3 against two expected elements.
  if (count > kUsedItems) return json_fail(json_invalid_length(count, json_elements_in_sequence(kUsedItems)));
  return IncomingMsg(IncomingCertify{std::move(*id), std::move(*bill)});
}

JsonResult<IncomingMsg> build(Held& held) {
  if (held.tag == IncomingTag::Certify) {
    return held.from_array ? certify_from_items(held.items, held.item_count) : certify_from_members(held.members);
  }
  // For example, ["INFO",1] fails with length 1, while the object form ignores extra members.
  if (held.from_array && held.item_count > 0) {
    return json_fail(json_invalid_length(held.item_count, json_elements_in_sequence(0)));
  }
  switch (held.tag) {
    case IncomingTag::Check:
      return IncomingMsg(IncomingCheck{});
    case IncomingTag::Info:
      return IncomingMsg(IncomingInfo{});
    case IncomingTag::Ports:
      return IncomingMsg(IncomingPorts{});
    // Certify was handled above; both cases fall to the final Pong return.
    case IncomingTag::Pong:
    case IncomingTag::Certify:
      break;
  }
  return IncomingMsg(IncomingPong{});
}

}  // namespace

JsonError incoming_msg_unknown_variant(std::string_view tag) { return json_unknown_variant(tag, kTagList); }

JsonResult<IncomingTag> incoming_msg_tag_visitor(JsonReader& reader) {
  auto c = reader.peek_value();
  if (!c) return json_fail(c.error());
  // The value is only peeked here, so a non-string tag is refused before anything is consumed.
  if (*c != '"') return json_fail(reader.invalid_type("variant identifier"));
  auto tag = reader.read_string("variant identifier");
  if (!tag) return json_fail(tag.error());
  if (*tag == "BILL") return IncomingTag::Certify;
  if (*tag == "CHECK") return IncomingTag::Check;
  if (*tag == "INFO") return IncomingTag::Info;
  if (*tag == "PORTS") return IncomingTag::Ports;
  if (*tag == "PONG") return IncomingTag::Pong;
  // fix_position attaches the reader's current place to the unknown-variant error.
  return json_fail(reader.fix_position(incoming_msg_unknown_variant(*tag)));
}

namespace {

JsonResult<IncomingMsg> parse_incoming(std::string_view text, std::optional<std::string>* request_id) {
  JsonReader reader(text);
  auto c = reader.peek_value();
  if (!c) return json_fail(c.error());
  // Any other first value, such as a number or string, fails as an invalid type against the tagged
  // enum.
  JsonResult<Held> held = *c == '{'   ? read_object_form(reader)
                          : *c == '[' ? read_array_form(reader)
                                      : JsonResult<Held>(json_fail(reader.invalid_type(kMessageExpected)));
  if (!held) return json_fail(held.error());
  std::optional<std::string> id;
  // The array form has no request id; id stays empty for it.
  if (request_id && !held->from_array) {
    for (const JsonMember& member : held->members) {
      if (member.key != kRequestIdField) continue;
      // The last "_reqId" wins: a later non-string one resets an earlier string one.
      if (member.value.is_string()) {
        id = std::string(member.value.text());
      } else {
        id.reset();
      }
    }
  }
  auto msg = build(*held);
  if (!msg) return msg;
  if (auto s = reader.finish(); !s) return json_fail(s.error());
  // request_id is written only on full success; after any failure the caller's value is left
  // untouched.
  if (request_id) *request_id = std::move(id);
  return msg;
}

}  // namespace

// Passing nullptr skips the request-id extraction entirely.
JsonResult<IncomingMsg> incoming_msg_from_str(std::string_view text) { return parse_incoming(text, nullptr); }

JsonResult<IncomingMsg> incoming_msg_from_str(std::string_view text, std::optional<std::string>& request_id) {
  return parse_incoming(text, &request_id);
}

}  // namespace eovanti
