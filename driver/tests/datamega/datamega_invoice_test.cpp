/*
 * Drives datamega_create_invoice with a transact function in place of a serial line.
 * ScriptedTransact checks each expected command and DATA in order and answers from its script.
 * RecordingTransact answers from a function and records the commands. The tests fix the exact
 * command order for sales and credit notes and how the 38h reply becomes the result. They also fix
 * which failures send a C9h abort and which end as an undetermined fiscal result, the local checks
 * that stop after C1h, the bound on the 41h loop, and when each InvoiceMarks callback fires.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/datamega/datamega_invoice.hpp"
#include "tests/support/scripted_transact.hpp"

namespace eovanti {
namespace {

using DatamegaStep = testing::ScriptStep<DatamegaReply>;
using ScriptedDatamegaTransact = testing::ScriptedTransact<DatamegaReply>;
using RecordingDatamegaTransact = testing::RecordingTransact<DatamegaReply>;
// Step shorthands: dm_answer expects this command and DATA and returns the given reply text;
// dm_failure returns the given error instead.
constexpr auto dm_answer = &testing::scripted_answer<DatamegaReply>;
constexpr auto dm_failure = &testing::scripted_failure<DatamegaReply>;

// Identity reply: NIU, NIM, three tax rates and the QR prefix that the signature is appended to.
// Rate 18 turns 118 into 100.00 before tax.
constexpr const char* kIdentityReply = "1:NIU-1,NIM-1,18,5,0,https://v.invalid/q";
// Tax letters per group and text client type; with no marks, no journal callback runs.
const DatamegaInvoiceOptions kOptions{{{"A", 'T'}, {"B", 'R'}, {"C", 'E'}}, ClientTypeFormat::Text, nullptr};

DeviceInvoice two_product_sale() {
  DeviceInvoice inv;
  inv.isf = "ISF1";
  inv.invoice_number = "F-9";
  ProductInput a;
  a.label = "Riz";
  a.tax = "A";
  a.price = 118;
  ProductInput b = a;
  b.label = "Sel";
  b.quantity = 2;
  inv.products = {a, b};
  // Code E goes out in 35h as cash; 354 is 118 plus 2 × 118.
  inv.payments.push_back(PaymentInput{"E", 354});
  return inv;
}

// Opens as creditNote although rt is empty, and the payment word card is passed through unchanged.
DeviceInvoice credit_note() {
  DeviceInvoice inv;
  inv.isf = "ISF1";
  inv.invoice_number = "AV-7";
  inv.rt = "";
  inv.rn = "F-001";
  inv.payments.push_back(PaymentInput{"card", 10});
  return inv;
}

const std::string kOpenSale = "salesInvoice,,F-9";
// Client line sent in C3h when the sale names no client.
const std::string kClient = "individual,Client comptant,,,,,,0";
const std::string kArticle1 = "Riz,,product,100.00,1,0.00,fixed,T";
const std::string kArticle2 = "Sel,,product,100.00,2,0.00,fixed,T";

// The steps of a sale up to (not including) the closing.
std::vector<DatamegaStep> sale_until_close() {
  return {dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC0, kOpenSale, "1"), dm_answer(0xC3, kClient, "1"),
          dm_answer(0x31, kArticle1, "1"),     dm_answer(0x31, kArticle2, "1"), dm_answer(0x33, "0.00,fixed", "1"),
          dm_answer(0x35, "cash", "1")};
}

// Joins two step lists, so a table can append a closing or an abort to a common prefix.
std::vector<DatamegaStep> plus(std::vector<DatamegaStep> steps, std::vector<DatamegaStep> more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

TEST(DatamegaInvoice, SaleSendsExactlyItsCommandsAndBuildsTheResult) {
  // After the leading 1 come receipt R-12, a signature holding a ^amp; escape, and a further field
  // that the result does not use.
  ScriptedDatamegaTransact script(plus(sale_until_close(), {dm_answer(0x38, "", "1,R-12,?sign=ABC^amp;hmac=1,extra")}));
  const auto result = datamega_create_invoice(script.function(), two_product_sale(), kOptions);
  // expect_done fails the test if any scripted step was left unused.
  script.expect_done();
  ASSERT_TRUE(result) << error_display(result.error());
  CreateInvoiceResult expected;
  // The QR code is the C1h prefix plus the unescaped signature, and the security code is the sign
  // value. The receipt fills the bill counter, the total counter and the MCF reference.
  expected.qr_code = "https://v.invalid/q?sign=ABC&hmac=1";
  expected.security_code = "ABC";
  expected.nim = "NIM-1";
  expected.ifu = "NIU-1";
  expected.invoice_number = "F-9";
  expected.bill_counter = "R-12";
  expected.total_counter = "R-12";
  expected.bill_type = "salesInvoice";
  expected.mcf_reference = "R-12";
  EXPECT_EQ(*result, expected);
}

TEST(DatamegaInvoice, SignatureTexts) {
  struct Case {
    std::string signature;
    std::string qr_suffix;
    std::string security_code;
  };
  // Covers a signature without ?, one with no sign key, ^amp without its semicolon, and a repeated
  // sign. The first sign value wins, and it ends at the next &.
  const std::vector<Case> cases = {
      {"sign=XYZ", "sign=XYZ", "XYZ"},
      {"?v=1", "?v=1", ""},
      {"?sign=AB^ampx=1", "?sign=AB&x=1", "AB"},
      {"?a=1^amp;sign=Q^amp;sign=R", "?a=1&sign=Q&sign=R", "Q"},
  };
  for (const auto& c : cases) {
    ScriptedDatamegaTransact script(plus(sale_until_close(), {dm_answer(0x38, "", "1,R-1," + c.signature)}));
    const auto result = datamega_create_invoice(script.function(), two_product_sale(), kOptions);
    ASSERT_TRUE(result) << c.signature;
    EXPECT_EQ(result->qr_code, "https://v.invalid/q" + c.qr_suffix);
    EXPECT_EQ(result->security_code, c.security_code);
    // Neither date nor total is filled in, in any of these cases.
    EXPECT_EQ(result->datetime, "");
    EXPECT_FALSE(result->total_amount.has_value());
  }
}

// One row of the outcome table: the script, the exact commands sent and the result's
// display text.
struct OutcomeRow {
  const char* name;
  std::vector<DatamegaStep> steps;
  std::vector<uint8_t> commands;
  std::string display;
};

const DriverError kTimeout = DriverError::datamega_timeout();
const std::string kTimeoutText = "Timeout : pas de réponse du Datamega dans le délai configuré";

TEST(DatamegaInvoice, OutcomeTable) {
  // full is the complete sale sequence; with_abort appends C9h to a sequence.
  const std::vector<uint8_t> full = {0xC1, 0xC0, 0xC3, 0x31, 0x31, 0x33, 0x35, 0x38};
  auto with_abort = [](std::vector<uint8_t> c) {
    c.push_back(0xC9);
    return c;
  };
  // Before the document opens, a failure or refusal sends no abort, except when C0h itself got no
  // answer. Once the document is open, a refusal or error sends C9h. A confirmed abort returns the
  // original error, while an unconfirmed one wraps both errors in an undetermined result. After
  // 38h, no answer, an unusable answer or a missing receipt is undetermined with no abort, but an
  // explicit refusal is aborted.
  const std::vector<OutcomeRow> rows = {
      {"C1h fails", {dm_failure(0xC1, "", kTimeout)}, {0xC1}, kTimeoutText},
      {"C1h refused", {dm_answer(0xC1, "", "0:occupé")}, {0xC1}, "Erreur Datamega : commande 0xC1 refusée : occupé"},
      {"C0h refused", {dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC0, kOpenSale, "0,doublon")}, {0xC1, 0xC0},
       "Erreur Datamega : commande 0xC0 refusée : doublon"},
      {"C0h unexpected result", {dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC0, kOpenSale, "2")}, {0xC1, 0xC0},
       "Erreur série : Datamega : résultat inattendu pour 0xC0 : 2"},
      {"C0h no reply, abort confirmed",
       {dm_answer(0xC1, "", kIdentityReply), dm_failure(0xC0, kOpenSale, kTimeout), dm_answer(0xC9, "", "1")},
       {0xC1, 0xC0, 0xC9}, kTimeoutText},
      {"C0h no reply, abort silent",
       {dm_answer(0xC1, "", kIdentityReply), dm_failure(0xC0, kOpenSale, kTimeout), dm_failure(0xC9, "", kTimeout)},
       {0xC1, 0xC0, 0xC9}, "Résultat fiscal indéterminé : " + kTimeoutText + " ; abandon C9h non confirmé : " + kTimeoutText},
      {"C3h refused",
       {dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC0, kOpenSale, "1"), dm_answer(0xC3, kClient, "0,client"),
        dm_answer(0xC9, "", "1")},
       {0xC1, 0xC0, 0xC3, 0xC9}, "Erreur Datamega : commande 0xC3 refusée : client"},
      {"31h refused, abort confirmed",
       {dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC0, kOpenSale, "1"), dm_answer(0xC3, kClient, "1"),
        dm_answer(0x31, kArticle1, "0,Stock"), dm_answer(0xC9, "", "1")},
       {0xC1, 0xC0, 0xC3, 0x31, 0xC9}, "Erreur Datamega : commande 0x31 refusée : Stock"},
      {"31h refused, abort refused",
       {dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC0, kOpenSale, "1"), dm_answer(0xC3, kClient, "1"),
        dm_answer(0x31, kArticle1, "0,Stock"), dm_answer(0xC9, "", "0,non")},
       {0xC1, 0xC0, 0xC3, 0x31, 0xC9},
       "Résultat fiscal indéterminé : Erreur Datamega : commande 0x31 refusée : Stock ; abandon C9h non confirmé : "
       "Erreur Datamega : commande 0xC9 refusée : non"},
      {"33h fails", plus({dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC0, kOpenSale, "1"),
                          dm_answer(0xC3, kClient, "1"), dm_answer(0x31, kArticle1, "1"), dm_answer(0x31, kArticle2, "1"),
                          dm_failure(0x33, "0.00,fixed", DriverError::serial("Datamega, lecture : EIO"))},
                         {dm_answer(0xC9, "", "1")}),
       {0xC1, 0xC0, 0xC3, 0x31, 0x31, 0x33, 0xC9}, "Erreur série : Datamega, lecture : EIO"},
      {"35h unexpected", plus({dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC0, kOpenSale, "1"),
                               dm_answer(0xC3, kClient, "1"), dm_answer(0x31, kArticle1, "1"),
                               dm_answer(0x31, kArticle2, "1"), dm_answer(0x33, "0.00,fixed", "1"),
                               dm_answer(0x35, "cash", "")},
                              {dm_answer(0xC9, "", "1")}),
       with_abort({0xC1, 0xC0, 0xC3, 0x31, 0x31, 0x33, 0x35}),
       "Erreur série : Datamega : résultat inattendu pour 0x35 : réponse vide"},
      {"38h no reply", plus(sale_until_close(), {dm_failure(0x38, "", kTimeout)}), full,
       "Résultat fiscal indéterminé : la commande finale 38h a été envoyée sans réponse exploitable : " + kTimeoutText},
      {"38h refused, abort confirmed", plus(sale_until_close(), {dm_answer(0x38, "", "0,fermeture"), dm_answer(0xC9, "", "1")}),
       with_abort(full), "Erreur Datamega : commande 0x38 refusée : fermeture"},
      {"38h refused, abort silent", plus(sale_until_close(), {dm_answer(0x38, "", "0"), dm_failure(0xC9, "", kTimeout)}),
       with_abort(full),
       "Résultat fiscal indéterminé : Erreur Datamega : commande 0x38 refusée : raison non fournie ; abandon C9h non "
       "confirmé : " + kTimeoutText},
      {"38h unexpected result", plus(sale_until_close(), {dm_answer(0x38, "", "E,x")}), full,
       "Résultat fiscal indéterminé : réponse finale 38h inexploitable : Erreur série : Datamega : résultat inattendu "
       "pour 0x38 : E"},
      {"38h without signature", plus(sale_until_close(), {dm_answer(0x38, "", "1,R-12")}), full,
       "Résultat fiscal indéterminé : réponse 38h positive mais numéro de reçu/QR absent"},
  };
  for (const auto& row : rows) {
    ScriptedDatamegaTransact script(row.steps);
    const auto result = datamega_create_invoice(script.function(), two_product_sale(), kOptions);
    script.expect_done();
    EXPECT_EQ(script.commands(), row.commands) << row.name;
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(error_display(result.error()), row.display) << row.name;
  }
}

TEST(DatamegaInvoice, LocalRefusalsSendOnlyTheIdentityQuery) {
  struct Case {
    const char* name;
    std::function<void(DeviceInvoice&)> change;
    std::string display;
  };
  // Limits apply to DATA after escaping. A 190-byte label plus the other 31 bytes of the second
  // 31h line gives 221. An invoice number of 190 after salesInvoice,, gives 204. Forty commas
  // become forty five-byte ^x2c; escapes, 200 bytes, and the rest of the client line adds 33,
  // giving 233.
  const std::vector<Case> cases = {
      {"two payments", [](DeviceInvoice& inv) { inv.payments.push_back(PaymentInput{"E", 1}); },
       "Validation : Datamega accepte exactement un mode de paiement"},
      {"article over 200 bytes", [](DeviceInvoice& inv) { inv.products[1].label = std::string(190, 'x'); },
       "Validation : Datamega : DATA dépasse 200 octets UTF-8 (221 octets)"},
      {"opening over 200 bytes", [](DeviceInvoice& inv) { inv.invoice_number = std::string(190, '9'); },
       "Validation : Datamega : DATA dépasse 200 octets UTF-8 (204 octets)"},
      {"client over 200 bytes once escaped", [](DeviceInvoice& inv) { inv.client_address = std::string(40, ','); },
       "Validation : Datamega : DATA dépasse 200 octets UTF-8 (233 octets)"},
      {"control byte in a label", [](DeviceInvoice& inv) { inv.products[0].label = "Riz\x03"; },
       "Validation : Datamega : DATA contient un caractère de contrôle (0x03)"},
      {"control byte in the invoice number", [](DeviceInvoice& inv) { inv.invoice_number = "F\x05" "9"; },
       "Validation : Datamega : DATA contient un caractère de contrôle (0x05)"},
  };
  for (const auto& c : cases) {
    auto inv = two_product_sale();
    c.change(inv);
    // Only C1h is scripted, so any later command would break expect_done; all these checks run
    // before C0h.
    ScriptedDatamegaTransact script({dm_answer(0xC1, "", kIdentityReply)});
    const auto result = datamega_create_invoice(script.function(), inv, kOptions);
    script.expect_done();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(error_display(result.error()), c.display) << c.name;
  }
  // An amount beyond the decimal range once converted (a rate of -99 multiplies it by
  // 100): refused as the bill's fault, naming the amount, before anything is opened.
  const std::string negative_rate = "1:NIU-1,NIM-1,-99,5,0,https://v.invalid/q";
  // The out-of-range amount is caught both as the unit price and, with original_price set, as the
  // discount.
  for (const auto& [change, display] : std::vector<std::pair<std::function<void(ProductInput&)>, std::string>>{
           {[](ProductInput& p) { p.price = 7.9e28; },
            "Validation : Datamega.unit_price : montant hors plage après conversion TTC en HT au taux '-99'"},
           {[](ProductInput& p) {
              p.original_price = 1;
              p.price = -7.9e28;
            },
            "Validation : Datamega.discount : montant hors plage après conversion TTC en HT au taux '-99'"}}) {
    auto inv = two_product_sale();
    change(inv.products[0]);
    ScriptedDatamegaTransact script({dm_answer(0xC1, "", negative_rate)});
    const auto result = datamega_create_invoice(script.function(), inv, kOptions);
    script.expect_done();
    ASSERT_FALSE(result) << display;
    EXPECT_EQ(error_display(result.error()), display);
  }
  // A credit note's reference counts as well.
  auto credit = credit_note();
  // A 200-byte reference on its own pushes the C0h DATA past the limit.
  credit.rn = std::string(200, 'r');
  ScriptedDatamegaTransact script({dm_answer(0xC1, "", kIdentityReply)});
  EXPECT_EQ(datamega_create_invoice(script.function(), credit, kOptions).error().kind(), ErrorKind::Validation);
  script.expect_done();
}

TEST(DatamegaInvoice, CreditNoteSequence) {
  // The device replays the credited articles itself; the payment word is the 35h DATA.
  auto credit = credit_note();
  // C4h goes out with empty DATA and its reply carries the client. Each 41h answered 1 asks for
  // the next article, and 2 ends the list, after which 43h follows.
  std::vector<DatamegaStep> steps = {dm_answer(0xC1, "", kIdentityReply),
                                     dm_answer(0xC0, "creditNote,F-001,AV-7", "1"),
                                     dm_answer(0xC4, "", "1,1,Client,,,,,,0"),
                                     dm_answer(0x41, "", "1,a"),
                                     dm_answer(0x41, "", "1,b"),
                                     dm_answer(0x41, "", "2,fin"),
                                     dm_answer(0x43, "", "1,100.00"),
                                     dm_answer(0x35, "card", "1"),
                                     dm_answer(0x38, "", "1,R-2,?sign=CN")};
  ScriptedDatamegaTransact played(steps);
  const auto result = datamega_create_invoice(played.function(), credit, kOptions);
  played.expect_done();
  ASSERT_TRUE(result) << error_display(result.error());
  EXPECT_EQ(result->bill_type, "creditNote");
  EXPECT_EQ(result->security_code, "CN");
  EXPECT_EQ(result->invoice_number, "AV-7");
}

TEST(DatamegaInvoice, CreditArticleLoop) {
  // Answers every command with a generic reply, numbers the 41h calls from 1, and returns the
  // result together with the commands sent.
  const auto run = [](std::function<std::string(unsigned)> reply_41, std::string c9 = "1") {
    unsigned count = 0;
    RecordingDatamegaTransact t([&](uint8_t cmd, std::string_view) -> Result<DatamegaReply> {
      std::string data = "1";
      if (cmd == 0xC1) data = kIdentityReply;
      if (cmd == 0x41) data = reply_41(++count);
      if (cmd == 0xC9) data = c9;
      if (cmd == 0x38) data = "1,R,S";
      return DatamegaReply{data, 0x20, cmd};
    });
    auto result = datamega_create_invoice(t.function(), credit_note(), kOptions);
    return std::make_pair(std::move(result), t.commands());
  };
  const auto count_of = [](const std::vector<uint8_t>& commands, uint8_t cmd) {
    return std::count(commands.begin(), commands.end(), cmd);
  };

  // 10000 articles: the 10000th "1" ends the body; a 10001st 41h is never sent.
  auto [endless, endless_cmds] = run([](unsigned) { return std::string("1,x"); });
  ASSERT_FALSE(endless);
  EXPECT_EQ(error_display(endless.error()), "Erreur série : Datamega : la boucle 41h dépasse 10000 articles");
  EXPECT_EQ(count_of(endless_cmds, 0x41), 10000);
  // Reaching the bound aborts the open document with C9h.
  EXPECT_EQ(endless_cmds.back(), 0xC9);

  // 9999 articles and then the end of the list: accepted.
  auto [long_list, long_cmds] = run([](unsigned n) { return n < 10000 ? std::string("1") : std::string("2"); });
  ASSERT_TRUE(long_list) << error_display(long_list.error());
  EXPECT_EQ(count_of(long_cmds, 0x41), 10000);

  struct Case {
    std::string reply;
    std::string display;
  };
  // A reply starting with 0 is a refusal: the reason after the comma is unescaped, and a default
  // text is used when there is no comma. A first field that is not exactly 1, 2 or 0 is invalid.
  // Every case stops after one 41h and sends C9h.
  for (const auto& c : std::vector<Case>{
           {"0", "Erreur Datamega : commande 0x41 refusée : raison non fournie"},
           {"0,", "Erreur Datamega : commande 0x41 refusée : "},
           {"0,vide^x2c; rien", "Erreur Datamega : commande 0x41 refusée : vide, rien"},
           {"", "Erreur série : Datamega : réponse 41h invalide"},
           {"12,x", "Erreur série : Datamega : réponse 41h invalide"},
           {"E", "Erreur série : Datamega : réponse 41h invalide"},
       }) {
    auto [result, commands] = run([&](unsigned) { return c.reply; });
    ASSERT_FALSE(result) << c.reply;
    EXPECT_EQ(error_display(result.error()), c.display) << c.reply;
    EXPECT_EQ(commands, (std::vector<uint8_t>{0xC1, 0xC0, 0xC4, 0x41, 0xC9})) << c.reply;
  }
}

// The durable marks of a certification, recorded as text events.
struct RecordedMarks {
  InvoiceMarks marks;
  std::vector<std::string> events;
  // The journal's closings that went out without an answer and were not checked yet.
  std::vector<std::string> closings;
  // The callbacks capture this, so the object must stay where it was built. closings is read when
  // interrupted() is called, so a test may fill it after construction.
  RecordedMarks(std::vector<std::string> interrupted_keys, bool includes_this_bill, bool opening_fails = false) {
    marks.interrupted = [this, interrupted_keys, includes_this_bill]() -> Result<InterruptedInvoices> {
      return InterruptedInvoices{interrupted_keys, includes_this_bill, closings};
    };
    // Records which of the three settlement outcomes the driver reported.
    marks.interrupted_settled = [this](const InterruptedInvoices&, InterruptedSettlement how) {
      events.push_back(how == InterruptedSettlement::OpeningAccepted ? "settled by opening"
                       : how == InterruptedSettlement::Abandoned     ? "settled by abort"
                                                                     : "settled, nothing open");
    };
    marks.closings_checked = [this](const std::vector<std::string>& keys, bool was_open) {
      // Records the first key and whether C9h found the document open.
      events.push_back("checked " + keys.front() + (was_open ? " open" : ""));
    };
    marks.opening = [this, opening_fails]() -> Status {
      events.push_back("opening");
      // A failing opening mark must stop the sale before C0h is sent.
      if (opening_fails) return fail(DriverError::internal("journal indisponible"));
      return {};
    };
    marks.closing = [this]() -> Status {
      events.push_back("closing");
      return {};
    };
    marks.ended = [this](InvoiceEnd end) { events.push_back("ended " + std::to_string(static_cast<int>(end))); };
  }
};

std::string ended(InvoiceEnd end) { return "ended " + std::to_string(static_cast<int>(end)); }

TEST(DatamegaInvoice, DurableMarksFollowTheRoad) {
  struct Row {
    const char* name;
    std::vector<std::string> interrupted;
    bool includes_this_bill;
    bool opening_fails;
    std::vector<DatamegaStep> steps;
    bool certified;
    std::vector<std::string> events;
  };
  // Inserts extra steps right after C1h and appends steps after 35h.
  const auto sale_steps = [](std::vector<DatamegaStep> before, std::vector<DatamegaStep> after) {
    auto steps = sale_until_close();
    steps.insert(steps.begin() + 1, before.begin(), before.end());
    steps.insert(steps.end(), after.begin(), after.end());
    return steps;
  };
  const auto signed_reply = dm_answer(0x38, "", "1,R-1,?sign=S");
  // The opening mark comes before C0h and the closing mark before 38h, then ended reports one
  // InvoiceEnd. An unexpected C0h answer counts as OpeningUnanswered. A failed opening mark stops
  // the sale with no ended event. Another bill's interrupted document is aborted right after C1h:
  // if confirmed, it is settled by abort before the opening; if refused, it is settled once C0h
  // succeeds. If the document is this bill's own, or the abort is unanswered, the sale stops with
  // no marks.
  const std::vector<Row> rows = {
      {"signed", {}, false, false, sale_steps({}, {signed_reply}), true, {"opening", "closing", ended(InvoiceEnd::Closed)}},
      {"opening refused", {}, false, false,
       {dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC0, kOpenSale, "0,doublon")}, false,
       {"opening", ended(InvoiceEnd::NotOpened)}},
      {"opening unexpected", {}, false, false,
       {dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC0, kOpenSale, "?")}, false,
       {"opening", ended(InvoiceEnd::OpeningUnanswered)}},
      {"opening unanswered, aborted", {}, false, false,
       {dm_answer(0xC1, "", kIdentityReply), dm_failure(0xC0, kOpenSale, kTimeout), dm_answer(0xC9, "", "1")}, false,
       {"opening", ended(InvoiceEnd::Abandoned)}},
      {"article refused, abort silent", {}, false, false,
       {dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC0, kOpenSale, "1"), dm_answer(0xC3, kClient, "1"),
        dm_answer(0x31, kArticle1, "0,Stock"), dm_failure(0xC9, "", kTimeout)},
       false, {"opening", ended(InvoiceEnd::AbandonUnconfirmed)}},
      {"closing unanswered", {}, false, false, sale_steps({}, {dm_failure(0x38, "", kTimeout)}), false,
       {"opening", "closing", ended(InvoiceEnd::ClosingUnanswered)}},
      {"closing refused, aborted", {}, false, false,
       sale_steps({}, {dm_answer(0x38, "", "0,non"), dm_answer(0xC9, "", "1")}), false,
       {"opening", "closing", ended(InvoiceEnd::Abandoned)}},
      {"opening mark fails", {}, false, true, {dm_answer(0xC1, "", kIdentityReply)}, false, {"opening"}},
      {"interrupted document aborted", {"K0"}, false, false, sale_steps({dm_answer(0xC9, "", "1")}, {signed_reply}),
       true, {"settled by abort", "opening", "closing", ended(InvoiceEnd::Closed)}},
      {"interrupted abort refused, opening settles", {"K0"}, false, false,
       sale_steps({dm_answer(0xC9, "", "0,aucun document")}, {signed_reply}), true,
       {"opening", "settled by opening", "closing", ended(InvoiceEnd::Closed)}},
      {"this bill interrupted, abort refused", {"K1"}, true, false,
       {dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC9, "", "0,non")}, false, {}},
      {"interrupted abort unanswered", {"K0"}, false, false,
       {dm_answer(0xC1, "", kIdentityReply), dm_failure(0xC9, "", kTimeout)}, false, {}},
  };
  for (const auto& row : rows) {
    RecordedMarks recorded(row.interrupted, row.includes_this_bill, row.opening_fails);
    auto options = kOptions;
    options.marks = &recorded.marks;
    ScriptedDatamegaTransact script(row.steps);
    const auto result = datamega_create_invoice(script.function(), two_product_sale(), options);
    script.expect_done();
    EXPECT_EQ(result.has_value(), row.certified) << row.name;
    EXPECT_EQ(recorded.events, row.events) << row.name;
  }
  // This bill's own interrupted document, with its abort refused, leaves the fiscal result
  // undetermined.
  RecordedMarks mine({"K1"}, true);
  auto options = kOptions;
  options.marks = &mine.marks;
  ScriptedDatamegaTransact script({dm_answer(0xC1, "", kIdentityReply), dm_answer(0xC9, "", "0,non")});
  EXPECT_EQ(error_display(datamega_create_invoice(script.function(), two_product_sale(), options).error()),
            "Résultat fiscal indéterminé : document laissé ouvert par une certification interrompue ; abandon C9h "
            "non confirmé : Erreur Datamega : commande 0xC9 refusée : non");
}

// A closing that went out without an answer (the journal's unchecked closings): the
// next bill asks the device once with C9h whether that document stayed open, before it
// opens its own, and says what the device answered.
TEST(DatamegaInvoice, LostClosingIsCheckedWithAnAbortBeforeTheOpening) {
  struct Row {
    const char* name;
    DatamegaStep abort;
    bool certified;
    std::vector<std::string> events;
    std::string error;
  };
  const auto signed_reply = dm_answer(0x38, "", "1,R-1,?sign=S");
  const std::vector<Row> rows = {
      {"document was open", dm_answer(0xC9, "", "1"), true,
       {"checked K8 open", "opening", "closing", ended(InvoiceEnd::Closed)}, ""},
      {"abort refused", dm_answer(0xC9, "", "0,aucun document"), true,
       {"checked K8", "opening", "closing", ended(InvoiceEnd::Closed)}, ""},
      {"abort unanswered", dm_failure(0xC9, "", kTimeout), false, {}, kTimeoutText},
  };
  for (const auto& row : rows) {
    RecordedMarks recorded({}, false);
    recorded.closings = {"K8"};
    auto options = kOptions;
    options.marks = &recorded.marks;
    // C1h, then the checking C9h, then, when certified, the sale from C0h onward, leaving out
    // sale_until_close's own C1h.
    std::vector<DatamegaStep> steps = {dm_answer(0xC1, "", kIdentityReply), row.abort};
    if (row.certified) {
      auto rest = sale_until_close();
      steps.insert(steps.end(), rest.begin() + 1, rest.end());
      steps.push_back(signed_reply);
    }
    ScriptedDatamegaTransact script(steps);
    const auto result = datamega_create_invoice(script.function(), two_product_sale(), options);
    script.expect_done();
    EXPECT_EQ(recorded.events, row.events) << row.name;
    if (row.certified) {
      EXPECT_TRUE(result) << row.name << ": " << error_display(result.error());
      EXPECT_EQ(script.commands(), (std::vector<uint8_t>{0xC1, 0xC9, 0xC0, 0xC3, 0x31, 0x31, 0x33, 0x35, 0x38}))
          << row.name;
    } else {
      ASSERT_FALSE(result) << row.name;
      EXPECT_EQ(error_display(result.error()), row.error) << row.name;
      EXPECT_EQ(script.commands(), (std::vector<uint8_t>{0xC1, 0xC9})) << row.name;
    }
  }
}

TEST(DatamegaInvoice, OpeningData) {
  // The comma in the invoice number is escaped, and an empty reference leaves an empty middle
  // field.
  EXPECT_EQ(build_open_document_data("salesInvoice", "", "F,1"), "salesInvoice,,F^x2c;1");
  // The reference is passed through with its spaces untouched.
  EXPECT_EQ(build_open_document_data("creditNote", " F-001 ", "AV-7"), "creditNote, F-001 ,AV-7");
}

}  // namespace
}  // namespace eovanti
