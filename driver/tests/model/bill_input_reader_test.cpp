/*
 * Checks how bill_input_deserialize turns parsed JSON into a BillInput, both from objects keyed by
 * field name and from positional arrays, and the exact error texts it gives. Each case goes
 * through read_bill, which parses the text first and then deserializes the value. bill_error
 * reduces a result to its message. The with and with_product helpers build an otherwise valid bill
 * around the members or product under test, so each failing case differs from a good bill in one
 * place. The last test calls the per-list readers, the field-name lookups and the expected-kind
 * texts directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/json/json_reader.hpp"
#include "driver/model/bill_input_reader.hpp"

namespace eovanti {
namespace {

// A JSON syntax error fails the test at this point and is passed on through json_fail, so only
// text that parses reaches the model reader.
JsonResult<BillInput> read_bill(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().text());
  if (!v) return json_fail(v.error());
  return bill_input_deserialize(std::move(*v));
}

// A successful read yields "<ok>", which no expected message equals, so a bill that is wrongly
// accepted fails the comparison. Model errors are expected to carry no text position.
std::string bill_error(std::string_view text) {
  auto b = read_bill(text);
  if (b) return "<ok>";
  EXPECT_FALSE(b.error().has_position()) << text;
  return b.error().text();
}

// A valid bill with one member replaced or added (members later in the text win no
// special treatment: the reader sees them in order).
std::string with(std::string_view extra_members) {
  // The comma is added only when there are extra members, so with("") yields the base bill. The
  // base already holds all four required fields, so naming one of them again gives a
  // duplicate-field error.
  return std::string(R"({"isf":"ISF1","invoice_number":"F1","products":[],"payments":[])") +
         (extra_members.empty() ? "" : ",") + std::string(extra_members) + "}";
}

// Payments come before products here, and the product text goes into the products array exactly as
// given, so several comma-separated products or a non-object element can be tested.
std::string with_product(std::string_view product) {
  return std::string(R"({"isf":"ISF1","invoice_number":"F1","payments":[],"products":[)") + std::string(product) +
         "]}";
}

// Only the four required fields are present. Comparing with a default-built BillInput that has
// just isf and invoice_number set shows that every other member keeps its default.
TEST(BillInputReader, MinimalBill) {
  auto b = read_bill(R"({"isf":"ISF1","invoice_number":"F-001","products":[],"payments":[]})");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->isf, "ISF1");
  EXPECT_EQ(b->invoice_number, "F-001");
  EXPECT_TRUE(b->products.empty());
  EXPECT_TRUE(b->payments.empty());
  EXPECT_TRUE(b->supplementary_info.empty());
  EXPECT_FALSE(b->idempotency_key);
  EXPECT_FALSE(b->client_taxable);
  EXPECT_FALSE(b->global_discount_value);
  BillInput expected;
  expected.isf = "ISF1";
  expected.invoice_number = "F-001";
  EXPECT_EQ(*b, expected);
}

// Members outside the model are skipped, even nested ones. Strings keep their spaces, an empty isf
// is accepted, null leaves an optional field absent, and the integer 10 is accepted where a number
// is read.
TEST(BillInputReader, ValuesAsReceived) {
  auto b = read_bill(R"({
    "unknown": {"nested": [1, {"deep": null}], "x": "y"},
    "idempotency_key": "  k  ", "client_taxable": false, "client_email": null,
    "global_discount_value": 5, "isf": "", "invoice_number": " F ",
    "products": [
      {"label": "Riz", "tax": "B", "price": 10, "quantity": null, "LABEL": 5},
      ["Eau", null, "A", 2.5, 3, null, "18", 1e3, null, -1, null, 0.5, "%"]
    ],
    "payments": [{"mode": "ESPECES", "amount": 12}, ["MOMO", 0.1]],
    "supplementary_info": [{"lid": "L1"}, ["L2", "c"]]
  })");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->idempotency_key, "  k  ");
  EXPECT_EQ(b->client_taxable, false);
  EXPECT_FALSE(b->client_email);
  EXPECT_EQ(b->global_discount_value, 5.0);
  EXPECT_EQ(b->isf, "");
  EXPECT_EQ(b->invoice_number, " F ");
  ASSERT_EQ(b->products.size(), 2u);
  ProductInput first;
  first.label = "Riz";
  first.tax = "B";
  first.price = 10.0;
  // "LABEL" differs from "label" only in case, so it is skipped as unknown rather than reported as
  // a duplicate or allowed to replace the label.
  EXPECT_EQ(b->products[0], first);
  // The 13-element array maps by position: label, tax at index 2, price 3, quantity 4,
  // specific_tax_rate 6, specific_tax_total 7, original_price 9, discount_value 11 and
  // discount_type 12. So 1e3 becomes 1000.0, and the nulls at indexes 1, 5, 8 and 10 leave their
  // fields at their defaults.
  ProductInput second;
  second.label = "Eau";
  second.tax = "A";
  second.price = 2.5;
  second.quantity = 3.0;
  second.specific_tax_rate = "18";
  second.specific_tax_total = 1000.0;
  second.original_price = -1.0;
  second.discount_value = 0.5;
  second.discount_type = "%";
  EXPECT_EQ(b->products[1], second);
  // Payments and supplementary entries accept both the object form and the two-element array form.
  // An object without content gives std::nullopt.
  EXPECT_EQ(b->payments, (std::vector<PaymentInput>{{"ESPECES", 12.0}, {"MOMO", 0.1}}));
  EXPECT_EQ(b->supplementary_info,
            (std::vector<AdditionalInfoEntryInput>{{"L1", std::nullopt}, {"L2", "c"}}));
}

TEST(BillInputReader, PositionalForm) {
  const std::string nulls11 = "null,null,null,null,null,null,null,null,null,null,null,";
  // The head holds 23 elements: 11 nulls, isf at index 11, invoice_number at 12, eight nulls,
  // products at 21 and payments at 22.
  const std::string head = "[" + nulls11 + R"("ISF1","F1",null,null,null,null,null,null,null,null,[],[])";
  // A 23-element array is accepted, because the trailing supplementary_info at index 23 may be
  // left out.
  auto b23 = read_bill(head + "]");
  ASSERT_TRUE(b23) << b23.error().text();
  EXPECT_TRUE(b23->supplementary_info.empty());
  EXPECT_EQ(b23->isf, "ISF1");
  auto b24 = read_bill(head + R"(,[{"lid":"L"}]])");
  ASSERT_TRUE(b24) << b24.error().text();
  EXPECT_EQ(b24->supplementary_info.size(), 1u);
  // Too many and too few elements are worded differently. 25 elements report the expected sequence
  // length, while 22 or 0 name the struct.
  EXPECT_EQ(bill_error(head + R"(,[],1])"), "invalid length 25, expected 24 elements in sequence");
  EXPECT_EQ(bill_error("[" + nulls11 + R"("ISF1","F1",null,null,null,null,null,null,null,null,[]])"),
            "invalid length 22, expected struct BillInput with 24 elements");
  EXPECT_EQ(bill_error("[]"), "invalid length 0, expected struct BillInput with 24 elements");
  // When present, the supplementary_info slot must be a sequence, so null there is rejected, just
  // as in the object form.
  EXPECT_EQ(bill_error(head + ",null]"), "invalid type: null, expected a sequence");
}

TEST(BillInputReader, Errors) {
  // Values are checked as they are read, before any missing-field check: {"isf":5,"isf":"a"}
  // reports the type of 5 rather than a duplicate, and {"products":5} reports its type although
  // required fields are missing. A duplicate is likewise reported before missing tax or price.
  // When several required fields are missing, one is named: isf for {}, and label for a product
  // holding only price. Integers appear in backticks; strings appear in quotes with inner quotes
  // escaped as \".
  const std::pair<std::string, std::string_view> cases[] = {
      {"{}", "missing field `isf`"},
      {R"({"payments":[],"products":[],"invoice_number":"1"})", "missing field `isf`"},
      {R"({"products":[],"payments":[]})", "missing field `isf`"},
      {R"({"isf":"a","products":[],"payments":[]})", "missing field `invoice_number`"},
      {R"({"isf":"a","invoice_number":"1","payments":[]})", "missing field `products`"},
      {R"({"isf":"a","invoice_number":"1","products":[]})", "missing field `payments`"},
      {R"({"ISF":"a","invoice_number":"1","products":[],"payments":[]})", "missing field `isf`"},
      {with(R"("isf":"b")"), "duplicate field `isf`"},
      {with(R"("client_email":null,"client_email":"x")"), "duplicate field `client_email`"},
      {with(R"("supplementary_info":[],"supplementary_info":[])"), "duplicate field `supplementary_info`"},
      {R"({"isf":5,"isf":"a"})", "invalid type: integer `5`, expected a string"},
      {R"({"isf":null})", "invalid type: null, expected a string"},
      {R"({"products":5})", "invalid type: integer `5`, expected a sequence"},
      {with(R"("client_taxable":"true")"), "invalid type: string \"true\", expected a boolean"},
      {with(R"("client_taxable":1)"), "invalid type: integer `1`, expected a boolean"},
      {with(R"("global_discount_value":"5")"), "invalid type: string \"5\", expected f64"},
      {with(R"("global_discount_value":true)"), "invalid type: boolean `true`, expected f64"},
      {with(R"("operator_id":2.5)"), "invalid type: floating point `2.5`, expected a string"},
      {with(R"("operator_id":-3)"), "invalid type: integer `-3`, expected a string"},
      {with(R"("operator_id":[])"), "invalid type: sequence, expected a string"},
      {with(R"("operator_id":{})"), "invalid type: map, expected a string"},
      {with(R"("supplementary_info":null)"), "invalid type: null, expected a sequence"},
      {with(R"("supplementary_info":[{}])"), "missing field `lid`"},
      {with(R"("supplementary_info":[{"lid":"L","content":1}])"), "invalid type: integer `1`, expected a string"},
      {with(R"("supplementary_info":[["L"]])"),
       "invalid length 1, expected struct AdditionalInfoEntryInput with 2 elements"},
      {with(R"("supplementary_info":["L"])"), "invalid type: string \"L\", expected struct AdditionalInfoEntryInput"},
      {R"({"isf":"a","invoice_number":"1","products":{},"payments":[]})", "invalid type: map, expected a sequence"},
      {R"({"isf":"a","invoice_number":"1","products":null,"payments":[]})", "invalid type: null, expected a sequence"},
      {with_product("5"), "invalid type: integer `5`, expected struct ProductInput"},
      {with_product("null"), "invalid type: null, expected struct ProductInput"},
      {with_product(R"({"label":"a","tax":"B","price":"10"})"), "invalid type: string \"10\", expected f64"},
      {with_product(R"({"label":"a","tax":"B","price":null})"), "invalid type: null, expected f64"},
      {with_product(R"({"label":"a","tax":"B","price":1,"quantity":"2"})"),
       "invalid type: string \"2\", expected f64"},
      {with_product(R"({"label":"a","tax":"B","price":1,"specific_tax_rate":18})"),
       "invalid type: integer `18`, expected a string"},
      {with_product(R"({"label":"a","tax":"B"})"), "missing field `price`"},
      {with_product(R"({"tax":"B","price":1})"), "missing field `label`"},
      {with_product(R"({"price":1})"), "missing field `label`"},
      {with_product(R"({"label":"a","price":1})"), "missing field `tax`"},
      {with_product(R"({"label":"a","label":"b"})"), "duplicate field `label`"},
      {with_product("[]"), "invalid length 0, expected struct ProductInput with 13 elements"},
      {with_product(R"(["a",null,"B",1,null,null,null,null,null,null,null,null])"),
       "invalid length 12, expected struct ProductInput with 13 elements"},
      {with_product(R"(["a",null,"B",1,null,null,null,null,null,null,null,null,null,null])"),
       "invalid length 14, expected 13 elements in sequence"},
      {with_product(R"({"label":"a","tax":"B","price":1},{"label":"b"})"), "missing field `tax`"},
      {R"({"isf":"a","invoice_number":"1","products":[],"payments":[{"mode":"E"}]})", "missing field `amount`"},
      {R"({"isf":"a","invoice_number":"1","products":[],"payments":[{"amount":1}]})", "missing field `mode`"},
      {R"({"isf":"a","invoice_number":"1","products":[],"payments":[["E"]]})",
       "invalid length 1, expected struct PaymentInput with 2 elements"},
      {R"({"isf":"a","invoice_number":"1","products":[],"payments":[["E",1,2]]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"isf":"a","invoice_number":"1","products":[],"payments":[{"mode":"E","amount":"1"}]})",
       "invalid type: string \"1\", expected f64"},
      {R"("x")", "invalid type: string \"x\", expected struct BillInput"},
      {R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct BillInput"},
      {"5", "invalid type: integer `5`, expected struct BillInput"},
      {"2.5", "invalid type: floating point `2.5`, expected struct BillInput"},
      {"null", "invalid type: null, expected struct BillInput"},
      {"true", "invalid type: boolean `true`, expected struct BillInput"},
  };
  // Every text has to give exactly its message through bill_error, so a case that is accepted
  // shows up as "<ok>".
  for (const auto& [text, expected] : cases) EXPECT_EQ(bill_error(text), expected) << text;
}

TEST(BillInputReader, ListReadersAndFieldVisitors) {
  // The list readers take a whole JSON array and return one entry per element. An object where a
  // list belongs gives the sequence type error, and an empty array gives an empty list.
  auto products = product_input_deserialize(*parse_json(R"([{"label":"a","tax":"B","price":1}])"));
  ASSERT_TRUE(products);
  EXPECT_EQ(products->size(), 1u);
  EXPECT_EQ(payment_input_deserialize(*parse_json("{}")).error().text(), "invalid type: map, expected a sequence");
  EXPECT_TRUE(additional_info_entry_deserialize(*parse_json("[]"))->empty());

  // The field visitors return a field's position in the array form (isf 11 and supplementary_info
  // 23, matching the positional test). They return nothing for any name that is not an exact,
  // case-sensitive match, with no trimming or prefix matching.
  EXPECT_EQ(bill_input_field_visitor("idempotency_key"), 0u);
  EXPECT_EQ(bill_input_field_visitor("isf"), 11u);
  EXPECT_EQ(bill_input_field_visitor("supplementary_info"), 23u);
  EXPECT_FALSE(bill_input_field_visitor("ISF"));
  EXPECT_FALSE(bill_input_field_visitor("is"));
  EXPECT_FALSE(bill_input_field_visitor("isf "));
  EXPECT_EQ(product_input_field_visitor("label"), 0u);
  EXPECT_EQ(product_input_field_visitor("discount_type"), 12u);
  EXPECT_FALSE(product_input_field_visitor("Label"));

  // These are the words that follow "expected" in the error texts above, such as f64 for every
  // number field.
  EXPECT_EQ(model_expecting_text(ModelExpecting::Text), "a string");
  EXPECT_EQ(model_expecting_text(ModelExpecting::Number), "f64");
  EXPECT_EQ(model_expecting_text(ModelExpecting::Boolean), "a boolean");
  EXPECT_EQ(model_expecting_text(ModelExpecting::Sequence), "a sequence");
  EXPECT_EQ(model_expecting_text(ModelExpecting::BillInput), "struct BillInput");
  EXPECT_EQ(model_expecting_text(ModelExpecting::ProductInput), "struct ProductInput");
  EXPECT_EQ(model_expecting_text(ModelExpecting::PaymentInput), "struct PaymentInput");
  EXPECT_EQ(model_expecting_text(ModelExpecting::AdditionalInfoEntryInput), "struct AdditionalInfoEntryInput");
  EXPECT_EQ(model_expecting_text(ModelExpecting::IncomingMsgCertify), "struct variant IncomingMsg::Certify");
}

}  // namespace
}  // namespace eovanti
