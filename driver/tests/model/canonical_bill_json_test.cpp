/*
 * Checks that a bill read from JSON is rewritten as one fixed canonical JSON text and then hashed,
 * so requests that describe the same bill share one hash. read_bill runs parse_json and then
 * bill_input_deserialize; if either fails it records a test failure and returns an empty
 * BillInput. hash_of feeds that result into bill_request_hash. The expected texts show the rules:
 * every member appears in a fixed order, absent optionals are written as null, idempotency_key and
 * unknown members are dropped, and each number has exactly one written form. Later tests call the
 * individual member writers and sha256_hex directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "driver/json/json_reader.hpp"
#include "driver/model/bill_input_reader.hpp"
#include "driver/model/canonical_bill_json.hpp"

namespace eovanti {
namespace {

// Returns a default BillInput rather than aborting, so one bad case does not stop a loop over many
// cases; the EXPECT has already marked the test as failed.
BillInput read_bill(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  if (!v) return {};
  auto b = bill_input_deserialize(std::move(*v));
  // b.error() is only evaluated when b failed, because the conditional picks the empty string on
  // success.
  EXPECT_TRUE(b) << text << ": " << (b ? "" : b.error().text());
  return b ? *b : BillInput{};
}

std::string hash_of(std::string_view text) { return bill_request_hash(read_bill(text)); }

// Expected texts written out from the rules, hashes computed with sha256sum.
constexpr std::string_view kMinimalText =
    R"({"operator_id":null,"operator_name":null,"client_type":null,"client_ifu":null,"client_name":null,)"
    R"("client_address":null,"client_phone":null,"client_email":null,"client_rccm":null,"client_taxable":null,)"
    R"("isf":"ISF1","invoice_number":"F-001","price_mode":null,"vt":null,"rt":null,"rn":null,)"
    R"("receipt_nature":null,"psvb":null,"global_discount_value":null,"global_discount_type":null,)"
    R"("products":[],"payments":[],"supplementary_info":[]})";
constexpr std::string_view kMinimalHash = "1f3e7c85fd9c80601d7d18e8a99e6fa83e05081cfc12310618d58715e486bb2e";

constexpr std::string_view kFullInput = R"({
  "supplementary_info": [{"lid": "L1", "content": "c"}, {"lid": "L2"}],
  "idempotency_key": "key-1",
  "operator_name": "Awa Traoré", "operator_id": "OP1",
  "client_type": "CC", "client_ifu": "00012345A", "client_name": "Société \"Kadi\"\n",
  "client_address": "Ouaga\t2000", "client_phone": "+226 70 00 00 00", "client_email": "a@b.bf",
  "client_rccm": "BF-OUA-01\u0001", "client_taxable": true,
  "isf": "ISF1", "invoice_number": "F-002", "price_mode": "TTC", "vt": "FV", "rt": "", "rn": "R\/1",
  "receipt_nature": "N", "psvb": "B", "global_discount_value": 5, "global_discount_type": "%",
  "products": [
    {"discount_type": "%", "label": "Riz", "internal_code": "R1", "tax": "B", "price": 1000, "quantity": 2.5,
     "itype": "LOCBIE", "specific_tax_rate": "18", "specific_tax_total": 1e-6, "specific_tax_desc": "TS",
     "original_price": 1e16, "price_change_explanation": "promo", "discount_value": 0.00001},
    {"label": "Eau", "tax": "A", "price": -2.5, "quantity": null}
  ],
  "payments": [{"amount": 2497.5, "mode": "ESPECES"}],
  "extra": {"x": [1, 2]}
})";
// Compared with kFullInput, idempotency_key and extra are gone and "R\/1" becomes "R/1". The value
// 5 becomes 5.0 and 1e16 becomes 1e+16. The second product gains null for every absent optional,
// and L2 gains "content":null.
constexpr std::string_view kFullText =
    R"({"operator_id":"OP1","operator_name":"Awa Traoré","client_type":"CC","client_ifu":"00012345A",)"
    R"("client_name":"Société \"Kadi\"\n","client_address":"Ouaga\t2000","client_phone":"+226 70 00 00 00",)"
    R"("client_email":"a@b.bf","client_rccm":"BF-OUA-01\u0001","client_taxable":true,"isf":"ISF1",)"
    R"("invoice_number":"F-002","price_mode":"TTC","vt":"FV","rt":"","rn":"R/1","receipt_nature":"N",)"
    R"("psvb":"B","global_discount_value":5.0,"global_discount_type":"%","products":[{"label":"Riz",)"
    R"("internal_code":"R1","tax":"B","price":1000.0,"quantity":2.5,"itype":"LOCBIE",)"
    R"("specific_tax_rate":"18","specific_tax_total":1e-6,"specific_tax_desc":"TS","original_price":1e+16,)"
    R"("price_change_explanation":"promo","discount_value":0.00001,"discount_type":"%"},{"label":"Eau",)"
    R"("internal_code":null,"tax":"A","price":-2.5,"quantity":null,"itype":null,"specific_tax_rate":null,)"
    R"("specific_tax_total":null,"specific_tax_desc":null,"original_price":null,)"
    R"("price_change_explanation":null,"discount_value":null,"discount_type":null}],)"
    R"("payments":[{"mode":"ESPECES","amount":2497.5}],)"
    R"("supplementary_info":[{"lid":"L1","content":"c"},{"lid":"L2","content":null}]})";
constexpr std::string_view kFullHash = "fe20c92fd8bd35e8af7f250c02a4672134eb7d0a540ca62db5945ee3f7239b8b";

// Shows that omitted optional members are written as null, while empty arrays, including the
// omitted supplementary_info, are written as [].
TEST(CanonicalBillJson, MinimalBill) {
  const BillInput b = read_bill(R"({"isf":"ISF1","invoice_number":"F-001","products":[],"payments":[]})");
  EXPECT_EQ(canonical_bill_json(b), kMinimalText);
  EXPECT_EQ(bill_request_hash(b), kMinimalHash);
}

TEST(CanonicalBillJson, FullBill) {
  const BillInput b = read_bill(kFullInput);
  EXPECT_EQ(canonical_bill_json(b), kFullText);
  EXPECT_EQ(bill_request_hash(b), kFullHash);
}

// Integral values below 1e16 get a trailing ".0", and negative zero keeps its sign. Magnitudes of
// 1e16 and above, or below 1e-5, switch to exponent form: a plus sign for positive exponents
// ("e+16") and no padding for negative ones ("e-6"). Integers beyond double precision are rounded
// on reading, so 18446744073709551615 becomes 1.8446744073709552e+19.
TEST(CanonicalBillJson, NumberForms) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0", "0.0"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"1000", "1000.0"},
      {"1e3", "1000.0"},
      {"100", "100.0"},
      {"0.1", "0.1"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"1.5e16", "1.5e+16"},
      {"1e-5", "0.00001"},
      {"0.00001", "0.00001"},
      {"1e-6", "1e-6"},
      {"0.000001", "1e-6"},
      {"2.5e-7", "2.5e-7"},
      {"9007199254740992", "9007199254740992.0"},
      {"123456789012345678901", "1.2345678901234568e+20"},
      {"1.2345678901234568e20", "1.2345678901234568e+20"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"-1.7976931348623157e308", "-1.7976931348623157e+308"},
      {"-2.5", "-2.5"},
      {"18446744073709551615", "1.8446744073709552e+19"},
  };
  // Each case is placed as a payment amount so that only the number spelling varies. The search
  // includes the closing brace, so an expected value cannot match as the prefix of a longer
  // number.
  for (const auto& [json, expected] : cases) {
    const BillInput b = read_bill(std::string(R"({"isf":"I","invoice_number":"N","products":[],"payments":[{"mode":"M","amount":)") +
                                  std::string(json) + "}]}");
    const std::string text = canonical_bill_json(b);
    const std::string member = R"("amount":)" + std::string(expected) + "}";
    EXPECT_NE(text.find(member), std::string::npos) << json << " -> " << text;
  }
}

TEST(CanonicalBillJson, NonFiniteNumbersAreNull) {
  // Built in code rather than parsed from text, because JSON text cannot carry infinity or NaN;
  // the canonical writer turns both into null.
  BillInput b;
  b.isf = "I";
  b.invoice_number = "N";
  b.global_discount_value = std::numeric_limits<double>::infinity();
  b.payments.push_back({"M", std::nan("")});
  const std::string text = canonical_bill_json(b);
  EXPECT_NE(text.find(R"("global_discount_value":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("amount":null)"), std::string::npos);
}

TEST(CanonicalBillJson, TextEscapes) {
  BillInput b;
  b.isf = "a\nb\tc\"d\\e\x01\x1b\x7f/é";
  const std::string text = canonical_bill_json(b);
  EXPECT_NE(text.find("\"isf\":\"a\\nb\\tc\\\"d\\\\e\\u0001\\u001b\x7f/\xC3\xA9\""), std::string::npos) << text;
}

TEST(CanonicalBillJson, EquivalentRequestsHaveOneHash) {
  const std::string base = R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000}]})";
  const std::string h = hash_of(base);
  const std::string same[] = {
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000.0}]})",
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1e3}]})",
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":10E2}]})",
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000,"quantity":null}]})",
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000}],"vt":null})",
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000}],"supplementary_info":[]})",
      R"({"products":[{"price":1000,"tax":"B","label":"L"}],"payments":[],"invoice_number":"N","isf":"I"})",
      " {\n \"isf\" : \"I\" ,\t\"invoice_number\":\"N\",\"payments\":[ ],\"products\":[{\"label\":\"L\",\"tax\":\"B\",\"price\":1000}] }",
      R"({"idempotency_key":"k1","isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000}]})",
      R"({"idempotency_key":"k2","isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000}]})",
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000,"promo":{"a":1}}],"x":[1]})",
      R"({"isf":"\u0049","invoice_number":"N","payments":[],"products":[["L",null,"B",1000,null,null,null,null,null,null,null,null,null]]})",
  };
  for (const auto& text : same) EXPECT_EQ(hash_of(text), h) << text;
  const std::string different[] = {
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000.01}]})",
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":-1000}]})",
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000,"quantity":1}]})",
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L ","tax":"B","price":1000}]})",
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000}],"vt":""})",
      R"({"isf":"I","invoice_number":"N","payments":[],"products":[{"label":"L","tax":"B","price":1000}],"client_taxable":false})",
  };
  for (const auto& text : different) EXPECT_NE(hash_of(text), h) << text;
}

TEST(CanonicalBillJson, MemberWriters) {
  // The caller seeds out with "{" and closes it with end_json_object; the first member gets no
  // leading comma. The integer 3 still comes out as 3.0. The second check shows that
  // write_bill_products leaves the object open for further members.
  std::string out = "{";
  write_text_field(out, "a", "x");
  write_optional_text_field(out, "b", std::nullopt);
  write_client_taxable(out, false);
  write_optional_number_field(out, "n", 12.5);
  write_number_field(out, "m", 3);
  write_bill_payments(out, {{"E", 1}});
  write_supplementary_info(out, {});
  end_json_object(out);
  EXPECT_EQ(out,
            R"({"a":"x","b":null,"client_taxable":false,"n":12.5,"m":3.0,)"
            R"("payments":[{"mode":"E","amount":1.0}],"supplementary_info":[]})");
  out = "{";
  write_bill_products(out, {});
  EXPECT_EQ(out, R"({"products":[])");
}

TEST(CanonicalBillJson, Sha256Hex) {
  // Expected digests are 64 lowercase hex characters.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace eovanti
