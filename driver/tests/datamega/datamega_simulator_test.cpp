/*
 * Tests the Datamega simulator at three levels: single mock replies looked up by command byte, the
 * identity query through a bound transact, and whole invoice and credit-note sequences recorded
 * command by command. The `sent` counter handed to datamega_mock_reply changes only on the first
 * 0x41 reply. A DatamegaMockState is built on a local `answered` flag, which the tests read
 * afterwards to see that the simulator replied.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/datamega/datamega_commands.hpp"
#include "driver/datamega/datamega_invoice.hpp"
#include "driver/datamega/datamega_simulator.hpp"
#include "driver/datamega/datamega_transact.hpp"
#include "driver/device_core/device_operation.hpp"

namespace eovanti {
namespace {

// Maps tax groups A, B and C to the Datamega letters T, R and E, with text client types.
const DatamegaInvoiceOptions kOptions{{{"A", 'T'}, {"B", 'R'}, {"C", 'E'}}, ClientTypeFormat::Text, nullptr};

TEST(DatamegaSimulator, Replies) {
  uint64_t sent = 0;
  // Checks that each reply carries sequence 0x20 and echoes its command. On a failed reply it
  // returns an empty string, so the caller's EXPECT_EQ fails instead of dereferencing an error.
  const auto data = [&](uint8_t cmd) {
    auto reply = datamega_mock_reply(cmd, sent);
    EXPECT_TRUE(reply) << int(cmd);
    if (!reply) return std::string();
    EXPECT_EQ(reply->seq, 0x20);
    EXPECT_EQ(reply->cmd, cmd);
    return reply->data;
  };
  // The identity reply is status 1 followed by six comma-separated fields, the last being the QR
  // prefix.
  EXPECT_EQ(data(0xC1), "1:MOCK-NIU,MOCK-DATAMEGA,18,5,0," + std::string(kDatamegaMockQrPrefix));
  EXPECT_TRUE(kDatamegaMockQrPrefix.starts_with("https://"));
  EXPECT_TRUE(kDatamegaMockQrPrefix.ends_with("/verify/"));
  for (const uint8_t cmd : {0xC0, 0xC3, 0x35, 0xC9}) EXPECT_EQ(data(cmd), "1");
  EXPECT_EQ(data(0xC4), "1,1,Client mock,,,,,,0");
  EXPECT_EQ(data(0x31), "1,100.00,100.00,18.00,118.00");
  const std::string totals = "1,100.00,18.00,0.00,0.00,18.00,0.00,0.00,0.00,0.00,118.00,118.00";
  // Pins the totals text at exactly 64 bytes.
  EXPECT_EQ(totals.size(), 64u);
  EXPECT_EQ(data(0x33), totals);
  EXPECT_EQ(data(0x43), totals);
  // The receipt reply writes `^amp;` where the QR query has `&`; the invoice test below shows the
  // sequence turning it back.
  EXPECT_EQ(data(0x38), "1,MOCK-RECEIPT-1,?sign=MOCK^amp;hmac=MOCK");
  // No command so far has moved the counter.
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(data(0x41), "1,Article mock,,product,100.00,1,0,fixed,T,100.00,100.00,18.00,118.00");
  EXPECT_EQ(sent, 1u);
  // Once the counter is 1, every further 0x41 answers `2,finish` and leaves the counter at 1.
  EXPECT_EQ(data(0x41), "2,finish");
  EXPECT_EQ(data(0x41), "2,finish");

  // An unknown command fails with its byte in hex in the text and does not touch the counter.
  const auto unknown = datamega_mock_reply(0xC2, sent);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(error_display(unknown.error()), "Erreur Datamega : commande mock inconnue 0xC2");
  EXPECT_EQ(sent, 1u);
}

TEST(DatamegaSimulator, IdentityHasSixFields) {
  bool answered = false;
  DatamegaMockState state{0, answered};
  const auto identity = datamega_query_status(bind_transact(state, &datamega_mock_transact));
  ASSERT_TRUE(identity) << error_display(identity.error());
  EXPECT_EQ(*identity, (DatamegaIdentity{"MOCK-NIU", "MOCK-DATAMEGA", "18", "5", "0",
                                         std::string(kDatamegaMockQrPrefix)}));
  EXPECT_TRUE(answered);
}

// Records the commands the sequence sends to the simulator.
struct RecordingSimulator {
  bool answered = false;
  DatamegaMockState state{0, answered};
  std::vector<uint8_t> commands;
  // The lambda captures `this`, so the RecordingSimulator must outlive the returned function and
  // stay in place.
  DatamegaTransact function() {
    return [this](uint8_t cmd, std::string_view data) {
      commands.push_back(cmd);
      return datamega_mock_transact(state, cmd, data);
    };
  }
};

TEST(DatamegaSimulator, InvoiceThroughTheSequence) {
  DeviceInvoice inv;
  inv.isf = "ISF1";
  inv.invoice_number = "F-1";
  ProductInput p;
  p.label = "Riz";
  p.tax = "A";
  p.price = 1000;
  inv.products = {p, p};
  inv.payments.push_back(PaymentInput{"E", 2000});
  RecordingSimulator sim;
  const auto result = datamega_create_invoice(sim.function(), inv, kOptions);
  ASSERT_TRUE(result) << error_display(result.error());
  // One 0x31 per product: the two products give two in a row, between the C3 and the 0x33 totals.
  EXPECT_EQ(sim.commands, (std::vector<uint8_t>{0xC1, 0xC0, 0xC3, 0x31, 0x31, 0x33, 0x35, 0x38}));
  EXPECT_EQ(result->security_code, "MOCK");
  // The QR code is the prefix from the identity reply plus the receipt reply's tail, with `^amp;`
  // turned into `&`.
  EXPECT_EQ(result->qr_code, std::string(kDatamegaMockQrPrefix) + "?sign=MOCK&hmac=MOCK");
  // The receipt identifier from 0x38 fills both the bill counter and the MCF reference; nim and
  // ifu come from the second and first identity fields.
  EXPECT_EQ(result->bill_counter, "MOCK-RECEIPT-1");
  EXPECT_EQ(result->mcf_reference, "MOCK-RECEIPT-1");
  EXPECT_EQ(result->nim, "MOCK-DATAMEGA");
  EXPECT_EQ(result->ifu, "MOCK-NIU");
  EXPECT_EQ(result->bill_type, "salesInvoice");
  EXPECT_TRUE(sim.answered);
}

// A credit note with an empty rt, a reference number and no products takes C4, two 0x41 exchanges
// (one article, then `2,finish`) and 0x43 instead of C3, 0x31 and 0x33.
TEST(DatamegaSimulator, CreditNoteReplaysOneArticle) {
  DeviceInvoice credit;
  credit.isf = "ISF1";
  credit.invoice_number = "AV-7";
  credit.rt = "";
  credit.rn = "F-001";
  credit.payments.push_back(PaymentInput{"E", 1});
  RecordingSimulator sim;
  const auto result = datamega_create_invoice(sim.function(), credit, kOptions);
  ASSERT_TRUE(result) << error_display(result.error());
  EXPECT_EQ(sim.commands, (std::vector<uint8_t>{0xC1, 0xC0, 0xC4, 0x41, 0x41, 0x43, 0x35, 0x38}));
  EXPECT_EQ(result->bill_type, "creditNote");
  EXPECT_EQ(result->security_code, "MOCK");
  EXPECT_EQ(result->invoice_number, "AV-7");
}

}  // namespace
}  // namespace eovanti
