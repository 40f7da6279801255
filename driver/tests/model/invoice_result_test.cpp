/*
 * Tests the JSON form of CreateInvoiceResult. serialize_invoice_result writes the members in
 * declaration order and adds total_amount only when it is set. invoice_result_deserialize accepts
 * either an object with members in any order or a positional array of ten or eleven values. Read
 * errors report a line and column. read_invoice_result can also read from a JsonReader positioned
 * inside a larger document, and write_invoice_result_members with write_total_amount lets a caller
 * embed the members in its own object.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/model/invoice_result.hpp"

namespace eovanti {
namespace {

// total defaults to nullopt, so sample() is the result without a total. Every other field is
// fixed, so round trips can compare whole structs.
CreateInvoiceResult sample(std::optional<std::string> total = std::nullopt) {
  CreateInvoiceResult r;
  r.qr_code = "qr";
  r.security_code = "sec";
  r.nim = "nim";
  r.ifu = "ifu";
  r.invoice_number = "num";
  r.datetime = "dt";
  r.bill_counter = "bc";
  r.total_counter = "tc";
  r.bill_type = "bt";
  r.mcf_reference = "ref";
  r.total_amount = std::move(total);
  return r;
}

// kPlain has no total_amount member at all, which shows that an absent total is omitted rather
// than written as null.
constexpr std::string_view kPlain =
    R"({"qr_code":"qr","security_code":"sec","nim":"nim","ifu":"ifu","invoice_number":"num","datetime":"dt",)"
    R"("bill_counter":"bc","total_counter":"tc","bill_type":"bt","mcf_reference":"ref"})";

// Returns "<ok>" on success so that error tables can compare a single string.
std::string read_error(std::string_view text) {
  auto r = invoice_result_deserialize(text);
  return r ? std::string("<ok>") : r.error().text();
}

TEST(InvoiceResult, WrittenInDeclarationOrder) {
  EXPECT_EQ(serialize_invoice_result(sample()), kPlain);
  // Built by dropping kPlain's closing brace and appending, which requires total_amount to come
  // last.
  std::string with_total(kPlain.substr(0, kPlain.size() - 1));
  with_total += R"(,"total_amount":"118.00"})";
  EXPECT_EQ(serialize_invoice_result(sample("118.00")), with_total);

  auto back = invoice_result_deserialize(kPlain);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, sample());
  EXPECT_EQ(*invoice_result_deserialize(with_total), sample("118.00"));
}

TEST(InvoiceResult, AnyTextRoundTrips) {
  CreateInvoiceResult r = sample("1\"2");
  r.qr_code = "a\"b\\c\nd\te\r\x01\x1f/é’ — →";
  r.security_code = "";
  r.mcf_reference = "  blanks  ";
  const std::string text = serialize_invoice_result(r);
  EXPECT_NE(text.find(R"("qr_code":"a\"b\\c\nd\te\r\u0001\u001f/é’ — →")"), std::string::npos) << text;
  auto back = invoice_result_deserialize(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, r);
}

TEST(InvoiceResult, WriteTotalAmountSeparator) {
  // write_total_amount adds a leading comma only when out does not end in "{". This lets it serve
  // as a first member, follow other members, or follow write_invoice_result_members inside a
  // nested object.
  std::string out = "{";
  write_total_amount(out, "5.00");
  EXPECT_EQ(out, R"({"total_amount":"5.00")");
  out = R"({"a":"b")";
  write_total_amount(out, "5.00");
  EXPECT_EQ(out, R"({"a":"b","total_amount":"5.00")");
  out = R"({"data":{)";
  write_invoice_result_members(out, sample());
  write_total_amount(out, "1.00");
  EXPECT_EQ(out.substr(0, 20), R"({"data":{"qr_code":")");
  EXPECT_EQ(out.substr(out.size() - 22), R"(,"total_amount":"1.00")");
}

TEST(InvoiceResult, ReadingVariants) {
  // A null total is no total; unknown members are skipped whatever they hold; white
  // space is allowed around the value.
  std::string text(kPlain.substr(0, kPlain.size() - 1));
  text += R"(,"total_amount":null,"extra":{"a":[1,{"b":null}]},"more":"x"})";
  auto r = invoice_result_deserialize("\n  " + text + " \n");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, sample());

  // Member order does not matter.
  auto reordered = invoice_result_deserialize(
      R"({"total_amount":"9.99","mcf_reference":"ref","bill_type":"bt","total_counter":"tc","bill_counter":"bc",)"
      R"("datetime":"dt","invoice_number":"num","ifu":"ifu","nim":"nim","security_code":"sec","qr_code":"qr"})");
  ASSERT_TRUE(reordered) << reordered.error().text();
  EXPECT_EQ(*reordered, sample("9.99"));

  // Positional form: ten values, the total optional.
  const std::string ten = R"(["qr","sec","nim","ifu","num","dt","bc","tc","bt","ref")";
  EXPECT_EQ(*invoice_result_deserialize(ten + "]"), sample());
  EXPECT_EQ(*invoice_result_deserialize(ten + R"(,"7.00"])"), sample("7.00"));
  EXPECT_EQ(*invoice_result_deserialize(ten + R"(,null])"), sample());
}

TEST(InvoiceResult, ReadingErrorsCarryThePlace) {
  const std::string without_security =
      R"({"qr_code":"qr","nim":"nim","ifu":"ifu","invoice_number":"num","datetime":"dt",)"
      R"("bill_counter":"bc","total_counter":"tc","bill_type":"bt","mcf_reference":"ref"})";
  std::string duplicated(kPlain.substr(0, kPlain.size() - 1));
  duplicated += R"(,"nim":"again"})";
  // A missing field is reported at the closing brace, and a duplicate name at the end of the
  // repeated key. Type errors name the JSON type found. A 2-element array fails its length check,
  // while a 12th element is reported as trailing characters. Empty input reports column 0.
  const std::pair<std::string, std::string> cases[] = {
      {without_security,
       "missing field `security_code` at line 1 column " + std::to_string(without_security.size())},
      {"{}", "missing field `qr_code` at line 1 column 2"},
      {"{\n}", "missing field `qr_code` at line 2 column 1"},
      {duplicated, "duplicate field `nim` at line 1 column " + std::to_string(kPlain.size() + 5)},
      {R"({"qr_code":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"qr_code":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"total_amount":12.5})", "invalid type: floating point `12.5`, expected a string at line 1 column 20"},
      {R"("text")", "invalid type: string \"text\", expected struct CreateInvoiceResult at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected struct CreateInvoiceResult at line 1 column 1"},
      {"null", "invalid type: null, expected struct CreateInvoiceResult at line 1 column 4"},
      {R"(["qr","sec"])",
       "invalid length 2, expected struct CreateInvoiceResult with 11 elements at line 1 column 12"},
      {R"(["qr","sec","nim","ifu","num","dt","bc","tc","bt","ref","t","x"])",
       "trailing characters at line 1 column 61"},
      {std::string(kPlain) + " x", "trailing characters at line 1 column " + std::to_string(kPlain.size() + 2)},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"qr_code":"q)", "EOF while parsing a string at line 1 column 13"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(read_error(text), expected) << text;
  // invoice_result_expecting supplies the phrase that names the expected type in those messages.
  EXPECT_EQ(invoice_result_expecting(), "struct CreateInvoiceResult");
}

TEST(InvoiceResult, ReadNestedInAnotherDocument) {
  const std::string doc = R"({"result":)" + std::string(kPlain) + R"(,"after":1})";
  JsonReader r(doc);
  // next_key fails on bad input and gives an empty optional at the end of the object. The callback
  // must consume or skip every value, so "after" goes through skip_value. read_invoice_result
  // consumes only the nested object.
  auto v = r.read_object([](JsonReader& r) -> JsonResult<CreateInvoiceResult> {
    CreateInvoiceResult found;
    while (true) {
      auto key = r.next_key();
      if (!key) return json_fail(key.error());
      if (!*key) return found;
      if (**key == "result") {
        auto res = read_invoice_result(r);
        if (!res) return res;
        found = *res;
      } else if (auto s = r.skip_value(); !s) {
        return json_fail(s.error());
      }
    }
  });
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, sample());
}

}  // namespace
}  // namespace eovanti
