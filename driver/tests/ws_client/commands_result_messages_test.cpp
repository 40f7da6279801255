/*
 * Checks the BILL_RESULT builders. The success form keeps a fixed member order, with data members
 * in declaration order and total_amount last when it is set; the error form has sorted keys. Each
 * success reply written logs one CERTIFIED line. The form written with a request id must equal
 * with_request_id applied to the plain form for any text, including control characters and invalid
 * UTF-8, which is replaced instead of thrown.
 */
#include <gtest/gtest.h>

#include <string>

#include "driver/logging/log.hpp"
#include "driver/ws_client/bill_result_messages.hpp"
#include "driver/ws_client/ws_messages.hpp"

namespace eovanti {
namespace {

// Gives the ten text members short distinct values and leaves total_amount unset.
CreateInvoiceResult sample_result() {
  CreateInvoiceResult r;
  r.qr_code = "QR";
  r.security_code = "SC";
  r.nim = "NIM1";
  r.ifu = "IFU1";
  r.invoice_number = "DGI-7";
  r.datetime = "2025-01-02 03:04:05";
  r.bill_counter = "12";
  r.total_counter = "34";
  r.bill_type = "FV";
  r.mcf_reference = "REF";
  return r;
}

TEST(BillResultMessage, SuccessWithoutTotalHasTenDataMembersInDeclarationOrder) {
  LogCapture cap;
  const auto text = bill_result_message("INV-1", sample_result());
  EXPECT_EQ(text,
            R"({"type":"BILL_RESULT","invoiceId":"INV-1","status":"success","data":{"qr_code":"QR","security_code":"SC",)"
            R"("nim":"NIM1","ifu":"IFU1","invoice_number":"DGI-7","datetime":"2025-01-02 03:04:05","bill_counter":"12",)"
            R"("total_counter":"34","bill_type":"FV","mcf_reference":"REF"}})");
  EXPECT_TRUE(cap.contains("INFO e_ovanti_driver::ws_client: [wss] CERTIFIED INV-1 \xE2\x80\x94 DGI# DGI-7"));
}

TEST(BillResultMessage, SuccessWithTotalPutsItLast) {
  auto r = sample_result();
  r.total_amount = "1000.00";
  // Quote, backslash and line feed are escaped, while the two-byte UTF-8 letter passes through
  // unchanged.
  r.qr_code = "a\"b\\c\nd\xC3\xA9";
  const auto text = bill_result_message("id \"x\"", r);
  EXPECT_TRUE(text.starts_with(R"({"type":"BILL_RESULT","invoiceId":"id \"x\"","status":"success","data":{"qr_code":"a\"b\\c\nd)"
                               "\xC3\xA9\""))
      << text;
  EXPECT_TRUE(text.ends_with(R"("mcf_reference":"REF","total_amount":"1000.00"}})")) << text;
}

// Written with the request id in place, the success form is byte for byte what the link's
// generic rewrite makes of the plain form, whatever the texts hold.
TEST(BillResultMessage, WithRequestIdEqualsTheGenericRewrite) {
  LogCapture cap;
  struct Case {
    std::string invoice_id;
    std::string request_id;
    std::string text;  // put into every text member
    bool total;
  };
  // The cases cover an empty request id, JSON-special characters, control bytes and DEL, non-ASCII
  // text including U+2028 and an emoji, and invalid UTF-8 sequences.
  const Case cases[] = {
      {"INV-1", "r-1", "plain", false},
      {"INV-2", "", "plain", true},
      {"in\"v\\", "r \"q\" \\", "quote \" backslash \\ solidus /", true},
      {"\x01\b\t\n\x0c\r\x1f", "\n\x7f", "ctl \x01\x02\x1f del \x7f", true},
      {"Fév\xE2\x80\xA8", "é-\xF0\x9F\x98\x80", "accents éà €, U+2028 \xE2\x80\xA8, emoji \xF0\x9F\x98\x80", false},
      {"bad\xff", "r", "invalid \xff \xc3 \xed\xa0\x80 end \xc3", true},
  };
  for (const auto& c : cases) {
    auto r = sample_result();
    // Appends the case text to every string member so escaping is exercised in each position.
    for (auto* member : {&r.qr_code, &r.security_code, &r.nim, &r.ifu, &r.invoice_number, &r.datetime, &r.bill_counter,
                         &r.total_counter, &r.bill_type, &r.mcf_reference}) {
      *member += c.text;
    }
    if (c.total) r.total_amount = "1500.00" + c.text;
    const auto direct = bill_result_message(c.invoice_id, r, c.request_id);
    EXPECT_EQ(direct, with_request_id(bill_result_message(c.invoice_id, r), c.request_id)) << c.text;
    EXPECT_TRUE(direct.starts_with(request_id_prefix(c.request_id))) << direct;
  }
  // Passing nullopt as the request id gives the plain form.
  EXPECT_EQ(bill_result_message("INV-1", sample_result(), std::nullopt), bill_result_message("INV-1", sample_result()));
  // Four: the first loop case writes two INV-1 replies, since its DGI-7plain still contains the
  // searched text, and the nullopt comparison writes two more.
  EXPECT_EQ(cap.count("[wss] CERTIFIED INV-1 \xE2\x80\x94 DGI# DGI-7"), 4u) << "once per reply written";
}

TEST(BillResultErrorMessage, KeysSortedAndTextEscaped) {
  EXPECT_EQ(bill_result_error_message("INV-2", "Validation : isf : champ obligatoire"),
            R"({"error":"Validation : isf : champ obligatoire","invoiceId":"INV-2","status":"error","type":"BILL_RESULT"})");
  EXPECT_EQ(bill_result_error_message("", "a \"q\"\nb\x01"),
            R"({"error":"a \"q\"\nb\u0001","invoiceId":"","status":"error","type":"BILL_RESULT"})");
}

TEST(BillResultErrorMessage, InvalidUtf8FromADeviceIsReplacedNotThrown) {
  const auto text = bill_result_error_message("INV-3", "Erreur MCF : \xFF\xFE" "fin");
  EXPECT_EQ(text, "{\"error\":\"Erreur MCF : \xEF\xBF\xBD\xEF\xBF\xBD" "fin\",\"invoiceId\":\"INV-3\",\"status\":\"error\","
                  "\"type\":\"BILL_RESULT\"}");
}

}  // namespace
}  // namespace eovanti
