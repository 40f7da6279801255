/*
 * Drives the simulated fiscal device `mock_handle_command` one command at a time against a
 * `MockDeviceState`. C1h, C2h and 2Bh report status, transmission state and company details, and
 * C3h always answers "R". C0h opens an invoice, which 31h (article), 35h (payment), 36h and 38h
 * (close or abandon) then require. Closing a document advances the total counter and the counter
 * for its kind, wrapping at 2^32. It also builds the MOCKSIG signature and records the last
 * document, which the next C1h reply shows.
 */
#include <gtest/gtest.h>

#include <regex>

#include "driver/korvane/mock_device.hpp"
#include "driver/korvane/korvane_status.hpp"

namespace eovanti {
namespace {

// A sale header: document type FV in field 4, price mode TTC in field 5, and the invoice number in
// field 7.
const std::string kSale = "1,Caisse,0000000000001,FV,TTC,ISF1,INV-1";

// Turns a refusal into the device's "E:" text form, so successes and refusals compare as plain
// strings.
std::string reply(MockDeviceState& s, uint8_t cmd, std::string_view data = "") {
  auto a = mock_handle_command(s, cmd, data);
  return a ? *a : "E:" + a.error();
}

// A date-time is checked only as 14 digits.
bool is_datetime(const std::string& text) { return std::regex_match(text, std::regex("[0-9]{14}")); }

TEST(MockDevice, StatusOfAFreshDevice) {
  MockDeviceState s;
  // The DATA sent with C1h is ignored.
  const auto f = split_data_fields(reply(s, 0xC1, "ignored"));
  ASSERT_EQ(f.size(), 31u);
  EXPECT_EQ(f[0], "XX01000001-1");
  EXPECT_EQ(f[1], "0000000000001");
  EXPECT_TRUE(is_datetime(f[2])) << f[2];
  const std::vector<std::string> rest(f.begin() + 3, f.end());
  // Fields 3 to 10 are empty or zero before any document. Group rates start at field 11 with A =
  // 0.00, B = 18.00, C = 10.00, and the remaining groups read 0.00.
  std::vector<std::string> expected = {"0", "0", "0", "", "", "", "", "", "0.00", "18.00", "10.00"};
  for (int i = 0; i < 13; ++i) expected.push_back("0.00");
  for (int i = 0; i < 4; ++i) expected.push_back("0");
  EXPECT_EQ(rest, expected);

  const auto t = split_data_fields(reply(s, 0xC2));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], "0");
  EXPECT_EQ(t[1], "0");
  EXPECT_TRUE(is_datetime(t[2]));
}

TEST(MockDevice, CommandsThatNeedNothing) {
  struct Case {
    uint8_t cmd;
    std::string data;
    std::string expected;
  };
  // The 2Bh index is trimmed but matched case-sensitively, and unknown indices answer empty text.
  // Commands that are not simulated are named in two-digit upper-case hex.
  const std::vector<Case> cases = {
      {0x2B, "I0", "SOCIÉTÉ DE TEST SARL"},
      {0x2B, "  I1 \t", "1 RUE DU DÉVELOPPEUR"},
      {0x2B, "I2", "QUARTIER DIGITAL"},
      {0x2B, "I3", "+000 00 00 00 00"},
      {0x2B, "i1", ""},
      {0x2B, "I5", ""},
      {0x2B, "I10", ""},
      {0xC3, "", "R"},
      {0xC3, "anything,at,all", "R"},
      {0x42, "", "E:Commande non simulée : 0x42"},
      {0x05, "", "E:Commande non simulée : 0x05"},
      {0xFF, "", "E:Commande non simulée : 0xFF"},
  };
  for (const auto& c : cases) {
    MockDeviceState s;
    EXPECT_EQ(reply(s, c.cmd, c.data), c.expected) << int(c.cmd) << " " << c.data;
  }
  MockDeviceState s;
  EXPECT_FALSE(reply(s, 0x2B, "I4").empty());
}

TEST(MockDevice, InvoiceCommandsNeedAnOpenInvoice) {
  // Every combination is refused with the same text on a fresh state, whatever DATA is sent.
  for (uint8_t cmd : {0x31, 0x33, 0x35, 0x36, 0x38}) {
    for (std::string data : {"", "C", "x\tx,B18%1\t1"}) {
      MockDeviceState s;
      EXPECT_EQ(reply(s, cmd, data), "E:Aucune facture ouverte") << int(cmd);
    }
  }
}

TEST(MockDevice, OpeningTheInvoice) {
  struct Case {
    std::string data;
    std::string expected;
  };
  // Opening answers the next kind counter and the next total counter. The credit form (FA/EA)
  // carries two extra fields, so its price mode sits in field 7. The price mode must be exactly
  // TTC or HT. An empty invoice number after a trailing comma is accepted, but a missing field is
  // not.
  const std::vector<Case> cases = {
      {kSale, "1,1,,,,,,"},
      {"1,Caisse,0000000000001,FA,RRR,RRR,TTC,ISF2,INV-2", "1,1,,,,,,"},
      {"1,Caisse,0000000000001,FV,ttc,ISF1,INV-1", "E:Mode de prix invalide"},
      {"1,Caisse,0000000000001,FV", "E:Mode de prix absent"},
      {"1,Caisse,0000000000001,FV,TTC,ISF1", "E:Numéro de facture absent"},
      {"1,Caisse,0000000000001,FV,TTC,ISF1,", "1,1,,,,,,"},
      {"1,Caisse,0000000000001", "E:En-tête incomplet"},
      {"", "E:En-tête incomplet"},
      // The credit-note form reads the price mode from field 7.
      {"1,Caisse,0000000000001,FA,RRR,TTC,X,ISF2,INV-2", "E:Mode de prix invalide"},
      {"1,Caisse,0000000000001,EA,RRR,RRR,HT,ISF2", "E:Numéro de facture absent"},
  };
  for (const auto& c : cases) {
    MockDeviceState s;
    EXPECT_EQ(reply(s, 0xC0, c.data), c.expected) << c.data;
    // A refused header never leaves an invoice open.
    EXPECT_EQ(s.open_invoice.has_value(), !c.expected.starts_with("E:")) << c.data;
  }

  MockDeviceState s;
  ASSERT_EQ(reply(s, 0xC0, "1,Caisse,0000000000001,FA,RRR,RRR,HT,ISF2,INV-2"), "1,1,,,,,,");
  EXPECT_EQ(s.open_invoice->doc_type, "FA");
  EXPECT_EQ(s.open_invoice->doc_number, "INV-2");
  EXPECT_TRUE(s.open_invoice->prices_exclude_tax);
  // A second open is refused, and the invoice already open is kept.
  EXPECT_EQ(reply(s, 0xC0, kSale), "E:Facture déjà ouverte");
  EXPECT_EQ(s.open_invoice->doc_number, "INV-2");
}

TEST(MockDevice, AbandonDropsTheInvoice) {
  MockDeviceState s;
  ASSERT_EQ(reply(s, 0xC0, kSale), "1,1,,,,,,");
  EXPECT_EQ(reply(s, 0x31, "L\tx,B18%118.00\t118.00"), "118.00,100.00,18.00,0.00");
  EXPECT_EQ(reply(s, 0x36, "1,info"), "R");
  // "C" abandons the invoice. The answer is a refusal text, the invoice is dropped, and no counter
  // moves.
  EXPECT_EQ(reply(s, 0x38, "C"), "E:ANNULEE");
  EXPECT_FALSE(s.open_invoice.has_value());
  EXPECT_EQ(s.total_count, 0u);
  EXPECT_EQ(reply(s, 0x38, "C"), "E:Aucune facture ouverte");
}

TEST(MockDevice, ClosingChecksInOrder) {
  MockDeviceState s;
  ASSERT_EQ(reply(s, 0xC0, kSale), "1,1,,,,,,");
  // Checks run in order: the amount must parse, equal the invoice total, and a payment must have
  // started. An empty invoice totals 0.00, yet 0.00 is still refused.
  EXPECT_EQ(reply(s, 0x38, "0.00"), "E:Le montant n'est pas valide");  // nothing sold yet
  ASSERT_EQ(reply(s, 0x31, "L\tx,B18%118.00\t118.00"), "118.00,100.00,18.00,0.00");
  EXPECT_EQ(reply(s, 0x38, "abc"), "E:Validation : mock : valeur décimale invalide 'abc'");
  EXPECT_EQ(reply(s, 0x38, "118.01"), "E:Le montant n'est pas valide");
  EXPECT_EQ(reply(s, 0x38, "118.00"), "E:Paiement requis avant clôture");
  ASSERT_EQ(reply(s, 0x35, "V100"), "R-18.00");
  // A partial payment is enough; the exact decimal comparison ignores trailing zeros.
  const auto closing = split_data_fields(reply(s, 0x38, "118.000"));
  ASSERT_EQ(closing.size(), 8u);
  // The closing reply holds: kind counter, total counter, document type, date-time, mid, ifu,
  // signature and invoice number.
  EXPECT_EQ(closing[0], "1");
  EXPECT_EQ(closing[1], "1");
  EXPECT_EQ(closing[2], "FV");
  EXPECT_TRUE(is_datetime(closing[3]));
  EXPECT_EQ(closing[4], "XX01000001-1");
  EXPECT_EQ(closing[5], "0000000000001");
  EXPECT_EQ(closing[6], "MOCKSIG000001");
  EXPECT_EQ(closing[7], "INV-1");
  EXPECT_FALSE(s.open_invoice.has_value());

  const auto status = split_data_fields(reply(s, 0xC1));
  // Status fields 3..10 now echo the closed document: counts, type, signature, number and total.
  EXPECT_EQ(std::vector<std::string>(status.begin() + 3, status.begin() + 11),
            (std::vector<std::string>{"1", "1", "0", closing[3], "FV", "MOCKSIG000001", "INV-1", "118.00"}));
  EXPECT_EQ(split_data_fields(reply(s, 0xC2))[0], "1");
}

TEST(MockDevice, CountersFollowTheDocumentKind) {
  MockDeviceState s;
  // Opens, sells 10.00 in group C (10% gives 9.09 net and 0.91 VAT), settles with an empty payment
  // and closes. It returns the kind counter with the label.
  const auto sell = [&](const std::string& header, const std::string& number) {
    EXPECT_FALSE(reply(s, 0xC0, header).starts_with("E:")) << header;
    EXPECT_EQ(reply(s, 0x31, "L\tx,C10%10\t10"), "10.00,9.09,0.91,0.00");
    EXPECT_EQ(reply(s, 0x35, ""), "R0.00");
    return split_data_fields(reply(s, 0x38, "10.00")).at(0) + "/" + number;
  };
  EXPECT_EQ(sell(kSale, "1"), "1/1");
  // The credit counter is at 0, so this opening answers 1 for the kind and 2 for the total. The
  // abandon below consumes neither counter.
  EXPECT_EQ(reply(s, 0xC0, "1,Caisse,0000000000001,FA,RRR,RRR,TTC,ISF2,AV-1"), "1,2,,,,,,");
  reply(s, 0x38, "C");
  EXPECT_EQ(sell("1,Caisse,0000000000001,FA,RRR,RRR,TTC,ISF2,AV-1", "a"), "1/a");
  EXPECT_EQ(sell("1,Caisse,0000000000001,EA,COR,X,TTC,ISF2,AV-2", "b"), "2/b");
  // The type is compared case-sensitively, so lower-case "fa" is counted as a sale.
  EXPECT_EQ(sell("1,Caisse,0000000000001,fa,TTC,ISF2,AV-3", "c"), "2/c");  // "fa" is a sale
  EXPECT_EQ(s.total_count, 4u);
  EXPECT_EQ(s.sale_count, 2u);
  EXPECT_EQ(s.credit_count, 2u);
  EXPECT_EQ(s.last_signature, "MOCKSIG000004");
  EXPECT_EQ(s.last_doc_type, "fa");
}

TEST(MockDevice, CountersWrapAndSignatureGrows) {
  MockDeviceState s;
  // Both counters at 4294967295 wrap to 0 on the next document, and the signature is padded to at
  // least six digits.
  s.total_count = 4294967295u;
  s.sale_count = 4294967295u;
  ASSERT_EQ(reply(s, 0xC0, kSale), "0,0,,,,,,");
  ASSERT_EQ(reply(s, 0x31, "L\tx,A0%1\t1"), "1.00,1.00,0.00,0.00");
  ASSERT_EQ(reply(s, 0x35, "E"), "R0.00");
  const auto closing = split_data_fields(reply(s, 0x38, "1"));
  EXPECT_EQ(closing[0], "0");
  EXPECT_EQ(closing[6], "MOCKSIG000000");
  s.total_count = 1234566;
  // With the total at 1234566 the next document is 1234567, and the signature grows to seven
  // digits instead of being cut.
  ASSERT_EQ(reply(s, 0xC0, kSale), "1,1234567,,,,,,");
  ASSERT_EQ(reply(s, 0x31, "L\tx,A0%1\t1"), "1.00,1.00,0.00,0.00");
  ASSERT_EQ(reply(s, 0x35, "E"), "R0.00");
  EXPECT_EQ(split_data_fields(reply(s, 0x38, "1.00"))[6], "MOCKSIG1234567");
}

TEST(MockDevice, RequestsAreNeitherUnescapedNorRepliesEscaped) {
  MockDeviceState s;
  // "^amp;" is stored and returned as received, both in the closing reply and in C1h field 9.
  ASSERT_EQ(reply(s, 0xC0, "1,Caisse,0000000000001,FV,TTC,ISF1,INV^amp;1"), "1,1,,,,,,");
  ASSERT_EQ(reply(s, 0x31, "L\tx,B18%118\t118"), "118.00,100.00,18.00,0.00");
  ASSERT_EQ(reply(s, 0x35, ""), "R0.00");
  EXPECT_EQ(split_data_fields(reply(s, 0x38, "118.00"))[7], "INV^amp;1");
  EXPECT_EQ(split_data_fields(reply(s, 0xC1))[9], "INV^amp;1");
}

}  // namespace
}  // namespace eovanti
