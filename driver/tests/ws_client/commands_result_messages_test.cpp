#include <gtest/gtest.h>

#include <string>

#include "driver/logging/log.hpp"
#include "driver/ws_client/bill_result_messages.hpp"

namespace eovanti {
namespace {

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
  r.qr_code = "a\"b\\c\nd\xC3\xA9";
  const auto text = bill_result_message("id \"x\"", r);
  EXPECT_TRUE(text.starts_with(R"({"type":"BILL_RESULT","invoiceId":"id \"x\"","status":"success","data":{"qr_code":"a\"b\\c\nd)"
                               "\xC3\xA9\""))
      << text;
  EXPECT_TRUE(text.ends_with(R"("mcf_reference":"REF","total_amount":"1000.00"}})")) << text;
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
