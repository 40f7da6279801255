/*
 * Drives korvane_create_invoice against scripted exchanges instead of a device. Each case lists,
 * in order, the command and data the sequence must send and the reply or transfer error it
 * receives; the script's function serves as the transact callback, and each run ends with the
 * script's expect_done check. The cases cover refusals and transfer failures at every step and the
 * abandon that follows them, the accepted variants of header, client block and closing reply, the
 * pauses between payment sends, and the length checks made before any device work. They also cover
 * the durable marks written just before the opening and the closing.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/korvane/korvane_invoice.hpp"
#include "tests/support/sample_invoice.hpp"
#include "tests/support/scripted_transact.hpp"

namespace eovanti {
namespace {

using testing::sample_invoice;
using ScriptStep = testing::ScriptStep<KorvaneReply>;
using ScriptedTransact = testing::ScriptedTransact<KorvaneReply>;
// answer builds a step whose command and data receive the given reply text. failure builds the
// same step but answers with a transfer error instead.
constexpr auto answer = &testing::scripted_answer<KorvaneReply>;
constexpr auto failure = &testing::scripted_failure<KorvaneReply>;
namespace cmd = korvane_cmd;

// The device status reply. Its second field, "IFU1", becomes the third field of the header. Its
// 13th field, "18.00", is the rate that reappears in the article line and that the unreadable-rate
// case replaces.
const std::string kStatus =
    "NIM1,IFU1,20250101120000,0,0,0,,,,,,0.00,18.00,10.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,"
    "0.00,0.00,0,0,0,0";
// The sample invoice's header, with the device IFU from kStatus in third place.
const std::string kHeader = "1,Caisse,IFU1,FV,TTC,ISF1,INV-1";
const std::string kArticle = "Riz\tLOCBIE,B18.00%2000.00\t1000.00*2";
// A closing reply with eight fields: two counters, the type, the date, the NIM, the IFU, the
// signature and the invoice number, in the order ResultFromTheClosingReply checks.
const std::string kClosing = "1,1,FV,20250101120500,NIM1,IFU1,SIG1,INV-1";

template <class F>
DeviceInvoice invoice_with(F change) {
  auto inv = sample_invoice();
  change(inv);
  return inv;
}

// The exchanges up to the accepted opening.
std::vector<ScriptStep> opened(const std::string& header = kHeader, const std::string& client = "") {
  // The client step carries an empty block because the sample invoice has no client type.
  return {answer(cmd::kStatus, "", kStatus), answer(cmd::kClient, client, "R"),
          answer(cmd::kOpen, header, "1,1,,,,,,")};
}

std::vector<ScriptStep> operator+(std::vector<ScriptStep> a, const std::vector<ScriptStep>& b) {
  // Concatenates step lists in order, so that a case reads as a prefix plus a tail.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Opening, the article, the subtotal and the payment of the base invoice.
std::vector<ScriptStep> paid() {
  // Article, subtotal and payment are all accepted. The payment data "E2000.00" is the sample's
  // payment mode followed by its amount.
  return opened() + std::vector<ScriptStep>{answer(cmd::kArticle, kArticle, "2000.00,1694.92,305.08,0.00"),
                                            answer(cmd::kSubtotal, "", "2000.00,0.00,2000.00"),
                                            answer(cmd::kPayment, "E2000.00", "R0.00")};
}

// An abandon is the close command with data "C"; the reply decides whether the abandon counts as
// confirmed.
ScriptStep abandon(std::string reply) { return answer(cmd::kClose, "C", std::move(reply)); }
// The same answer, after the frame was sent again following a NAK.
ScriptStep resent(ScriptStep step, unsigned resends = 1) {
  // The resend count matters for the opening and the closing, where the first copy may already
  // have taken effect on the device.
  step.reply->resends = resends;
  return step;
}
// A refusal is a reply starting with "E:", and the text after that prefix is quoted in the error.
ScriptStep article_refused() { return answer(cmd::kArticle, kArticle, "E:Taux de TVA incorrect"); }
// The article is accepted and the subtotal reply is left to the caller; this is where the subtotal
// parsing cases vary.
std::vector<ScriptStep> up_to_subtotal(std::string reply) {
  return opened() + std::vector<ScriptStep>{answer(cmd::kArticle, kArticle, "2000.00"),
                                            answer(cmd::kSubtotal, "", std::move(reply))};
}

const std::string kTimeoutText = "Timeout : pas de réponse du MCF dans les 30s";
const std::string kArticleRefused = "Erreur MCF : Ajout article refusé : Taux de TVA incorrect";
// The prefix of an indeterminate result when the closing went out again after a NAK, since the
// first copy may have been signed.
const std::string kResentClosing =
    "la commande finale Korvane 38h a été renvoyée après un NAK et le premier envoi a pu être signé : ";

struct FailureCase {
  const char* name;
  DeviceInvoice invoice;
  std::vector<ScriptStep> steps;
  ErrorKind kind;
  std::string display;
  // Handed to KorvaneInvoiceOptions as its third value. Only the "sent once" case sets it to 0.
  unsigned nak_resends = 3;
};

TEST(KorvaneInvoiceSequence, Failures) {
  // Ten payment sends answered with an empty reply, meaning not ready. The sequence gives up after
  // exactly these ten and abandons.
  const std::vector<ScriptStep> ten_not_ready = [] {
    std::vector<ScriptStep> v;
    for (int i = 0; i < 10; ++i) v.push_back(answer(cmd::kPayment, "E2000.00", ""));
    return v;
  }();
  // Before the opening is accepted (C1h, C3h, C0h) no abandon follows a failure, even after a
  // resent C0h. From the article on, every refusal or transfer failure is followed by an abandon.
  // The original error stands when the abandon is confirmed, which happens when the reply reads
  // ANNULEE, annulée or Annulé after "E:" with stray spaces, or is "R". Any other reply, or a lost
  // abandon, gives ResultIndeterminate with both texts. A subtotal whose first field is not a
  // positive amount with at most two decimals is a SerialError.
  const FailureCase cases[] = {
      {"C1h transfer failure", sample_invoice(), {failure(cmd::kStatus, "", DriverError::mcf_timeout())},
       ErrorKind::McfTimeout, kTimeoutText},
      {"C3h refused, no abandon", sample_invoice(),
       {answer(cmd::kStatus, "", kStatus), answer(cmd::kClient, "", "E:client inconnu")}, ErrorKind::McfAppError,
       "Erreur MCF : Erreur informations client : client inconnu"},
      {"C3h transfer failure", sample_invoice(),
       {answer(cmd::kStatus, "", kStatus), failure(cmd::kClient, "", DriverError::serial("ligne coupée"))},
       ErrorKind::SerialError, "Erreur série : ligne coupée"},
      {"C0h refused, no abandon", sample_invoice(),
       {answer(cmd::kStatus, "", kStatus), answer(cmd::kClient, "", "R"),
        answer(cmd::kOpen, kHeader, "E:Facture déjà ouverte")},
       ErrorKind::McfAppError, "Erreur MCF : Ouverture facture refusée : Facture déjà ouverte"},
      {"C0h transfer failure, no abandon", sample_invoice(),
       {answer(cmd::kStatus, "", kStatus), answer(cmd::kClient, "", "R"),
        failure(cmd::kOpen, kHeader, DriverError::mcf_nak())},
       ErrorKind::McfNak, "MCF : requête invalide (NAK)"},
      {"31h refused, abandon confirmed", sample_invoice(), opened() + std::vector{article_refused(), abandon("E:ANNULEE")},
       ErrorKind::McfAppError, kArticleRefused},
      {"31h refused, abandon confirmed in small letters", sample_invoice(),
       opened() + std::vector{article_refused(), abandon("E:annulée ")}, ErrorKind::McfAppError, kArticleRefused},
      {"31h refused, abandon confirmed as ANNULE", sample_invoice(),
       opened() + std::vector{article_refused(), abandon("E: Annulé\t")}, ErrorKind::McfAppError, kArticleRefused},
      {"31h refused, abandon answered without refusal", sample_invoice(),
       opened() + std::vector{article_refused(), abandon("R")}, ErrorKind::McfAppError, kArticleRefused},
      {"31h refused, abandon refused", sample_invoice(),
       opened() + std::vector{article_refused(), abandon("E:Aucune facture ouverte")}, ErrorKind::ResultIndeterminate,
       "Résultat fiscal indéterminé : " + kArticleRefused +
           " ; abandon Korvane 38h/C non confirmé : Erreur MCF : Abandon facture refusé : Aucune facture ouverte"},
      {"31h refused, abandon lost", sample_invoice(),
       opened() + std::vector{article_refused(), failure(cmd::kClose, "C", DriverError::mcf_timeout())},
       ErrorKind::ResultIndeterminate,
       "Résultat fiscal indéterminé : " + kArticleRefused + " ; abandon Korvane 38h/C non confirmé : " + kTimeoutText},
      {"31h transfer failure, abandoned", sample_invoice(),
       opened() + std::vector{failure(cmd::kArticle, kArticle, DriverError::serial("Erreur d'écriture : EIO")),
                              abandon("E:ANNULEE")},
       ErrorKind::SerialError, "Erreur série : Erreur d'écriture : EIO"},
      {"36h transfer failure, abandoned",
       invoice_with([](auto& i) { i.supplementary_info.push_back({"L1", "x"}); }),
       opened() + std::vector{answer(cmd::kArticle, kArticle, "2000.00"),
                              failure(cmd::kSupplementary, "L1,x", DriverError::mcf_nak()), abandon("E:ANNULEE")},
       ErrorKind::McfNak, "MCF : requête invalide (NAK)"},
      {"33h refused", sample_invoice(), up_to_subtotal("E:Aucune facture ouverte") + std::vector{abandon("E:ANNULEE")},
       ErrorKind::McfAppError, "Erreur MCF : Sous-total refusé : Aucune facture ouverte"},
      {"33h three decimals", sample_invoice(), up_to_subtotal("12.345,1.00") + std::vector{abandon("E:ANNULEE")},
       ErrorKind::SerialError,
       "Erreur série : Sous-total Korvane invalide '12.345' : montant positif à 2 décimales maximum attendu"},
      {"33h zero", sample_invoice(), up_to_subtotal("0") + std::vector{abandon("E:ANNULEE")}, ErrorKind::SerialError,
       "Erreur série : Sous-total Korvane invalide '0' : montant positif à 2 décimales maximum attendu"},
      {"33h negative", sample_invoice(), up_to_subtotal("-5,0.00") + std::vector{abandon("E:ANNULEE")},
       ErrorKind::SerialError,
       "Erreur série : Sous-total Korvane invalide '-5' : montant positif à 2 décimales maximum attendu"},
      {"33h unreadable", sample_invoice(), up_to_subtotal("abc,1") + std::vector{abandon("E:ANNULEE")},
       ErrorKind::SerialError,
       "Erreur série : Sous-total Korvane invalide 'abc' : Validation : subtotal : valeur décimale invalide 'abc'"},
      {"33h empty", sample_invoice(), up_to_subtotal("") + std::vector{abandon("E:ANNULEE")}, ErrorKind::SerialError,
       "Erreur série : Sous-total Korvane invalide '' : Validation : subtotal : valeur décimale invalide ''"},
      {"35h refused", sample_invoice(),
       up_to_subtotal("2000.00") +
           std::vector{answer(cmd::kPayment, "E2000.00", "E:Mode de paiement invalide"), abandon("E:ANNULEE")},
       ErrorKind::McfAppError, "Erreur MCF : Paiement refusé : Mode de paiement invalide"},
      {"35h never ready", sample_invoice(), up_to_subtotal("2000.00") + ten_not_ready + std::vector{abandon("E:ANNULEE")},
       ErrorKind::McfAppError, "Erreur MCF : MCF non prêt à accepter le paiement après plusieurs tentatives"},
      {"35h transfer failure, abandon lost", sample_invoice(),
       up_to_subtotal("2000.00") + std::vector{failure(cmd::kPayment, "E2000.00", DriverError::mcf_timeout()),
                                               failure(cmd::kClose, "C", DriverError::serial("ligne coupée"))},
       ErrorKind::ResultIndeterminate,
       "Résultat fiscal indéterminé : " + kTimeoutText +
           " ; abandon Korvane 38h/C non confirmé : Erreur série : ligne coupée"},
      {"38h silent", sample_invoice(), paid() + std::vector{failure(cmd::kClose, "2000.00", DriverError::mcf_timeout())},
       ErrorKind::ResultIndeterminate,
       "Résultat fiscal indéterminé : la commande finale Korvane 38h a été envoyée sans réponse exploitable : "
       "Timeout : pas de réponse du MCF dans les 30s"},
      {"38h serial error", sample_invoice(),
       paid() + std::vector{failure(cmd::kClose, "2000.00", DriverError::serial("BCC invalide"))},
       ErrorKind::ResultIndeterminate,
       "Résultat fiscal indéterminé : la commande finale Korvane 38h a été envoyée sans réponse exploitable : "
       "Erreur série : BCC invalide"},
      {"38h NAK, sent once", sample_invoice(),
       paid() + std::vector{failure(cmd::kClose, "2000.00", DriverError::mcf_nak())}, ErrorKind::McfNak,
       "MCF : requête invalide (NAK)", 0},
      {"38h NAK after its resends", sample_invoice(),
       paid() + std::vector{failure(cmd::kClose, "2000.00", DriverError::mcf_nak())}, ErrorKind::ResultIndeterminate,
       "Résultat fiscal indéterminé : " + kResentClosing + "MCF : requête invalide (NAK)"},
      {"38h refused", sample_invoice(), paid() + std::vector{answer(cmd::kClose, "2000.00", "E:Le montant n'est pas valide")},
       ErrorKind::McfAppError, "Erreur MCF : Clôture facture refusée : Le montant n'est pas valide"},
      {"38h refused after a resend", sample_invoice(),
       paid() + std::vector{resent(answer(cmd::kClose, "2000.00", "E:AUCUNE FACTURE OUVERTE"))},
       ErrorKind::ResultIndeterminate,
       "Résultat fiscal indéterminé : " + kResentClosing +
           "Erreur MCF : Clôture facture refusée : AUCUNE FACTURE OUVERTE"},
      {"C0h refused after a resend, no abandon", sample_invoice(),
       {answer(cmd::kStatus, "", kStatus), answer(cmd::kClient, "", "R"),
        resent(answer(cmd::kOpen, kHeader, "E:Facture déjà ouverte"), 3)},
       ErrorKind::McfAppError, "Erreur MCF : Ouverture facture refusée : Facture déjà ouverte"},
      {"38h with 6 fields", sample_invoice(),
       paid() + std::vector{answer(cmd::kClose, "2000.00", "1,1,FV,20250101120500,NIM1,IFU1")},
       ErrorKind::ResultIndeterminate,
       "Résultat fiscal indéterminé : la commande finale Korvane 38h a été envoyée sans réponse exploitable : "
       "Résultat fiscal indéterminé : réponse de clôture 38h incomplète (compteurs, type, date, NIM, IFU et "
       "signature requis)"},
      {"38h with a blank signature", sample_invoice(),
       paid() + std::vector{answer(cmd::kClose, "2000.00", "1,1,FV,20250101120500,NIM1,IFU1, \t,INV-1")},
       ErrorKind::ResultIndeterminate,
       "Résultat fiscal indéterminé : la commande finale Korvane 38h a été envoyée sans réponse exploitable : "
       "Résultat fiscal indéterminé : réponse de clôture 38h incomplète (compteurs, type, date, NIM, IFU et "
       "signature requis)"},
      {"length refused after C1h only",
       invoice_with([](auto& i) { i.client_name = std::string(201, 'a'); }), {answer(cmd::kStatus, "", kStatus)},
       ErrorKind::Validation,
       "Validation : client_name : commande trop longue après encodage (201 octets, maximum 200)"},
      {"device rate unreadable, refused after C1h only", sample_invoice(),
       {answer(cmd::kStatus, "", "NIM1,IFU1,d,0,0,0,,,,,,0.00,dix-huit")}, ErrorKind::Validation,
       "Validation : products[0].tax_rate : valeur décimale invalide 'dix-huit'"},
  };
  // After the closing is sent, a lost or malformed answer is indeterminate, and so is one with
  // fewer than seven fields or a blank signature. A plain refusal, or a NAK of a frame sent only
  // once, keeps its own kind; after a resend, either becomes indeterminate. The length check and
  // the device rate are checked after C1h and before C3h.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransact script(c.steps);
    const auto result =
        korvane_create_invoice(script.function(), c.invoice, KorvaneInvoiceOptions{{}, nullptr, c.nak_resends});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(error_display(result.error()), c.display);
    script.expect_done();
  }
}

struct SuccessCase {
  const char* name;
  DeviceInvoice invoice;
  std::vector<ScriptStep> steps;
  std::string invoice_number;
  std::string total_amount;
};

TEST(KorvaneInvoiceSequence, Successes) {
  // The closing reply may have seven or eight fields; a missing or empty eighth field keeps the
  // invoice's own number. Payment replies that are empty or read "PRET?" are sent again, while
  // "R0.00", "R" and "R-360.00" are taken. A subtotal of "2000.000" passes, because its third
  // decimal is zero.
  const SuccessCase cases[] = {
      {"eight fields", sample_invoice(), paid() + std::vector{answer(cmd::kClose, "2000.00", "1,1,FV,D,NIM1,IFU1,SIG1,INV-9")},
       "INV-9", "2000.00"},
      {"seven fields", sample_invoice(), paid() + std::vector{answer(cmd::kClose, "2000.00", "1,1,FV,D,NIM1,IFU1,SIG1")},
       "INV-1", "2000.00"},
      {"empty eighth field", sample_invoice(),
       paid() + std::vector{answer(cmd::kClose, "2000.00", "1,1,FV,D,NIM1,IFU1,SIG1,")}, "INV-1", "2000.00"},
      {"payment ready at the fifth send", sample_invoice(),
       up_to_subtotal("2000.00") +
           std::vector{answer(cmd::kPayment, "E2000.00", ""), answer(cmd::kPayment, "E2000.00", ""),
                       answer(cmd::kPayment, "E2000.00", "PRET?"), answer(cmd::kPayment, "E2000.00", ""),
                       answer(cmd::kPayment, "E2000.00", "R0.00"), answer(cmd::kClose, "2000.00", kClosing)},
       "INV-1", "2000.00"},
      {"subtotal with trailing zero", sample_invoice(),
       up_to_subtotal("2000.000,x") + std::vector{answer(cmd::kPayment, "E2000.00", "R"),
                                                  answer(cmd::kClose, "2000.00", kClosing)},
       "INV-1", "2000.00"},
      {"supplementary information, refusal ignored",
       invoice_with([](auto& i) {
         // A refused supplementary line is skipped without an abandon. A missing or empty content
         // sends the label alone, and a comma in the content is escaped.
         i.supplementary_info = {{"L1", "Texte, ici"}, {"L,2", std::nullopt}, {"L3", ""}};
       }),
       opened() + std::vector{answer(cmd::kArticle, kArticle, "2000.00"),
                              answer(cmd::kSupplementary, "L1,Texte^x2c; ici", "E:refus"),
                              answer(cmd::kSupplementary, "L,2", "R"), answer(cmd::kSupplementary, "L3", ""),
                              answer(cmd::kSubtotal, "", "2000.00"), answer(cmd::kPayment, "E2000.00", "R0.00"),
                              answer(cmd::kClose, "2000.00", kClosing)},
       "INV-1", "2000.00"},
      {"client block",
       invoice_with([](auto& i) {
         // The client block lists type, IFU, name, address and phone, then two more fields with
         // the RCCM last. Accents are folded and commas escaped, so "Société, SA" becomes
         // "Societe^x2c; SA".
         i.client_type = "PM";
         i.client_name = "Société, SA";
         i.client_rccm = "RC1";
         i.client_email = "";
       }),
       opened(kHeader, "PM,,Societe^x2c; SA,,,,RC1") +
           std::vector{answer(cmd::kArticle, kArticle, "2000.00"), answer(cmd::kSubtotal, "", "2000.00"),
                       answer(cmd::kPayment, "E2000.00", "R0.00"), answer(cmd::kClose, "2000.00", kClosing)},
       "INV-1", "2000.00"},
      {"credit note RRR",
       invoice_with([](auto& i) {
         // With rn set, rt and the receipt nature replace FV, and an rn follows them. For RRR that
         // rn is "RRR" itself, not the given value.
         i.rt = "FA";
         i.receipt_nature = "RRR";
         i.rn = "whatever";
       }),
       opened("1,Caisse,IFU1,FA,RRR,RRR,TTC,ISF1,INV-1") +
           std::vector{answer(cmd::kArticle, kArticle, "2000.00"), answer(cmd::kSubtotal, "", "2000.00"),
                       answer(cmd::kPayment, "E2000.00", "R0.00"), answer(cmd::kClose, "2000.00", kClosing)},
       "INV-1", "2000.00"},
      {"credit note COR",
       invoice_with([](auto& i) {
         // For COR the given rn is escaped and folded, so "F-1,é" becomes "F-1^x2c;e", and the
         // psvb is left out of this header.
         i.rt = "FA";
         i.receipt_nature = "COR";
         i.rn = "F-1,é";
         i.psvb = "P1";
       }),
       opened("1,Caisse,IFU1,FA,COR,F-1^x2c;e,TTC,ISF1,INV-1") +
           std::vector{answer(cmd::kArticle, kArticle, "2000.00"), answer(cmd::kSubtotal, "", "2000.00"),
                       answer(cmd::kPayment, "E2000.00", "R0.00"), answer(cmd::kClose, "2000.00", kClosing)},
       "INV-1", "2000.00"},
      {"rt without rn is a sale",
       invoice_with([](auto& i) {
         // Without rn, rt and the nature are ignored, and the plain sale header is sent.
         i.rt = "FA";
         i.receipt_nature = "COR";
       }),
       paid() + std::vector{answer(cmd::kClose, "2000.00", kClosing)}, "INV-1", "2000.00"},
      {"HT, psvb, operator, document type",
       invoice_with([](auto& i) {
         // HT replaces TTC, vt replaces FV, the operator id and folded name lead the header, and
         // psvb is appended last. The closing sends the subtotal 2360.00 rather than the paid
         // 2000.00, and total_amount reports the subtotal.
         i.price_mode = "HT";
         i.psvb = "P1";
         i.operator_id = "7";
         i.operator_name = "Zoé & Cie";
         i.vt = "EV";
       }),
       opened("7,Zoe ^amp; Cie,IFU1,EV,HT,ISF1,INV-1,P1") +
           std::vector{answer(cmd::kArticle, "Riz\tLOCBIE,B18.00%2000.00\t1000.00*2", "2000.00"),
                       answer(cmd::kSubtotal, "", "2360.00"), answer(cmd::kPayment, "E2000.00", "R-360.00"),
                       answer(cmd::kClose, "2360.00", kClosing)},
       "INV-1", "2360.00"},
      {"empty psvb and empty operator name",
       invoice_with([](auto& i) {
         // An empty psvb adds no field, and an empty operator name leaves its field blank.
         i.psvb = "";
         i.operator_name = "";
       }),
       opened("1,,IFU1,FV,TTC,ISF1,INV-1") +
           std::vector{answer(cmd::kArticle, kArticle, "2000.00"), answer(cmd::kSubtotal, "", "2000.00"),
                       answer(cmd::kPayment, "E2000.00", "R0.00"), answer(cmd::kClose, "2000.00", kClosing)},
       "INV-1", "2000.00"},
      {"closing answered after a resend", sample_invoice(),
       paid() + std::vector{resent(answer(cmd::kClose, "2000.00", kClosing))}, "INV-1", "2000.00"},
      {"client name of 200 bytes after folding",
       invoice_with([](auto& i) { i.client_name = std::string(199, 'a') + "é"; }),
       paid() + std::vector{answer(cmd::kClose, "2000.00", kClosing)}, "INV-1", "2000.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransact script(c.steps);
    // Only the payment pause is given, as empty; marks and resends keep their defaults.
    const auto result = korvane_create_invoice(script.function(), c.invoice, KorvaneInvoiceOptions{{}});
    ASSERT_TRUE(result.has_value()) << error_display(result.error());
    EXPECT_EQ(result->invoice_number, c.invoice_number);
    EXPECT_EQ(result->total_amount, c.total_amount);
    script.expect_done();
  }
}

TEST(KorvaneInvoiceSequence, PausesBetweenPaymentSends) {
  // Four sends not taken, the fifth accepted: four pauses.
  std::vector<ScriptStep> steps = up_to_subtotal("2000.00");
  for (int i = 0; i < 4; ++i) steps.push_back(answer(cmd::kPayment, "E2000.00", ""));
  steps.push_back(answer(cmd::kPayment, "E2000.00", "R0.00"));
  steps.push_back(answer(cmd::kClose, "2000.00", kClosing));
  ScriptedTransact script(steps);
  const auto start = std::chrono::steady_clock::now();
  const auto result =
      korvane_create_invoice(script.function(), sample_invoice(), KorvaneInvoiceOptions{std::chrono::milliseconds(25)});
  // Four pauses of 25 ms each take at least 4 × 25 = 100 ms. Only the lower bound is checked.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  ASSERT_TRUE(result) << error_display(result.error());
  script.expect_done();
}

TEST(KorvaneInvoiceSequence, ResultFromTheClosingReply) {
  // Counters and signature are kept exactly as sent, spaces included. The reference joins the NIM
  // and the total counter ("NIM1-12"), and the QR text joins the prefix, NIM, signature, IFU and
  // date.
  ScriptedTransact script(paid() + std::vector{answer(cmd::kClose, "2000.00", " 3 ,12,FV,20250101120500,NIM1,IFU1,SIG 1,INV-1")});
  const auto result = korvane_create_invoice(script.function(), sample_invoice(), KorvaneInvoiceOptions{{}});
  ASSERT_TRUE(result) << error_display(result.error());
  CreateInvoiceResult expected;
  expected.qr_code = "BFSECEF01;NIM1;SIG 1;IFU1;20250101120500";
  expected.security_code = "SIG 1";
  expected.nim = "NIM1";
  expected.ifu = "IFU1";
  expected.invoice_number = "INV-1";
  expected.datetime = "20250101120500";
  expected.bill_counter = " 3 ";
  expected.total_counter = "12";
  expected.bill_type = "FV";
  expected.mcf_reference = "NIM1-12";
  expected.total_amount = "2000.00";
  EXPECT_EQ(*result, expected);
  script.expect_done();
}

TEST(KorvaneInvoiceSequence, CloseSentWithoutReply) {
  // NAK and application refusals pass through unchanged. Any other error becomes
  // ResultIndeterminate, with the sent-without-usable-reply prefix placed before its display text.
  EXPECT_EQ(close_sent_without_reply(DriverError::mcf_nak()), DriverError::mcf_nak());
  EXPECT_EQ(close_sent_without_reply(DriverError::mcf_app("x")), DriverError::mcf_app("x"));
  EXPECT_EQ(close_sent_without_reply(DriverError::validation("a : b")),
            DriverError::result_indeterminate(
                "la commande finale Korvane 38h a été envoyée sans réponse exploitable : Validation : a : b"));
  EXPECT_EQ(close_sent_without_reply(DriverError::device_busy()).text(),
            "la commande finale Korvane 38h a été envoyée sans réponse exploitable : MCF occupé : une opération "
            "est déjà en cours");
}

TEST(KorvaneInvoiceBuilders, ClientBlockAndHeader) {
  auto inv = sample_invoice();
  // The sample invoice has no client type, so the block is empty. A present but empty type gives
  // seven empty fields.
  EXPECT_EQ(build_client_block(inv), "");
  inv.client_type = "";
  EXPECT_EQ(build_client_block(inv), ",,,,,,");
  inv.client_type = "PP";
  inv.client_ifu = "I<1>";
  inv.client_address = "Rue\r\n1";
  inv.client_phone = "+226";
  // Escapes used here: "<" becomes "^lt;", ">" becomes "^gt;", a line feed becomes "^xa;" and a
  // carriage return becomes "^xd;".
  EXPECT_EQ(build_client_block(inv), "PP,I^lt;1^gt;,,Rue^xa;^xd;1,+226,,");
  EXPECT_EQ(build_invoice_header(inv, ""), "1,Caisse,,FV,TTC,ISF1,INV-1");
  inv.isf = "I,1";
  inv.invoice_number = "N&1";
  // The second argument fills the third header field exactly as given, while the ISF and the
  // invoice number are escaped.
  EXPECT_EQ(build_invoice_header(inv, "S,1"), "1,Caisse,S,1,FV,TTC,I^x2c;1,N^amp;1");
}

struct LengthCase {
  const char* name;
  DeviceInvoice invoice;
  std::string text;  // empty: accepted
};

TEST(KorvaneInvoiceLengths, CheckBeforeAnyDeviceWork) {
  // Each comma escapes to "^x2c;", five bytes, so 41 commas measure 205.
  const std::string commas(41, ',');  // 41 x 5 bytes once escaped
  // The limit is 200 bytes, measured after escaping and accent folding; 199 "a" plus "é" folds to
  // 200 and passes. The header is measured with an empty device IFU: "1,Caisse,,FV,TTC,ISF1," is
  // 22 bytes, plus 180 gives 202. A payment line is the mode followed by the amount, so 195 + 7 =
  // 202.
  const LengthCase cases[] = {
      {"base", sample_invoice(), ""},
      {"client_name of 201", invoice_with([](auto& i) { i.client_name = std::string(201, 'a'); }),
       "client_name : commande trop longue après encodage (201 octets, maximum 200)"},
      {"client_name of 200", invoice_with([](auto& i) { i.client_name = std::string(200, 'a'); }), ""},
      {"client_name of 200 after folding", invoice_with([](auto& i) { i.client_name = std::string(199, 'a') + "é"; }),
       ""},
      {"client_ifu escaped", invoice_with([&](auto& i) { i.client_ifu = commas; }),
       "client_ifu : commande trop longue après encodage (205 octets, maximum 200)"},
      {"first failing field wins", invoice_with([](auto& i) {
         i.client_rccm = std::string(300, 'r');
         // client_address is checked before client_rccm, so its 250 bytes are reported even though
         // the RCCM is longer. Only one error comes back per call.
         i.client_address = std::string(250, 'a');
       }),
       "client_address : commande trop longue après encodage (250 octets, maximum 200)"},
      {"isf", invoice_with([](auto& i) { i.isf = std::string(201, 'i'); }),
       "isf : commande trop longue après encodage (201 octets, maximum 200)"},
      {"client block", invoice_with([](auto& i) {
         i.client_type = "PM";
         // The whole client block is measured too: "PM", six commas and 195 bytes make 203.
         i.client_name = std::string(195, 'n');
       }),
       "client : commande trop longue après encodage (203 octets, maximum 200)"},
      {"header", invoice_with([](auto& i) { i.invoice_number = std::string(180, 'n'); }),
       "invoice_number : commande trop longue après encodage (202 octets, maximum 200)"},
      {"product line", invoice_with([](auto& i) {
         i.products.push_back(i.products[0]);
         // The error names the article by its index; here the second product is the one that
         // fails.
         i.products[1].label = std::string(180, 'l');
       }),
       "products[1] : commande trop longue après encodage (211 octets, maximum 200)"},
      {"product build failure", invoice_with([](auto& i) {
         i.products.push_back(i.products[0]);
         // A price of 0, like the payment amount of 0.001 below, is refused because it is not
         // positive after rounding to two decimals.
         i.products[1].price = 0;
       }),
       "products[1].price : doit rester positif après arrondi à 2 décimales"},
      {"payment line", invoice_with([](auto& i) { i.payments[0].mode = std::string(195, 'm'); }),
       "payments[0] : commande trop longue après encodage (202 octets, maximum 200)"},
      {"payment build failure", invoice_with([](auto& i) { i.payments.push_back(PaymentInput{"E", 0.001}); }),
       "payments[1].amount : doit rester positif après arrondi à 2 décimales"},
      {"supplementary content", invoice_with([](auto& i) { i.supplementary_info = {{"L1", std::string(198, 'c')}}; }),
       "supplementary_info[0].content : commande trop longue après encodage (201 octets, maximum 200)"},
      {"supplementary without content", invoice_with([](auto& i) {
         i.supplementary_info = {{"L1", "x"}, {std::string(200, 'l'), std::nullopt}};
       }),
       "supplementary_info[1].content : commande trop longue après encodage (201 octets, maximum 200)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy shows that the check leaves the invoice unchanged.
    const auto copy = c.invoice;
    const auto ok = check_invoice_command_lengths(c.invoice);
    if (c.text.empty()) {
      EXPECT_TRUE(ok.has_value()) << ok.error().text();
    } else {
      ASSERT_FALSE(ok.has_value());
      EXPECT_EQ(ok.error().kind(), ErrorKind::Validation);
      EXPECT_EQ(ok.error().text(), c.text);
    }
    EXPECT_EQ(c.invoice, copy);
  }
}

// ---- the durable marks of a certification ----

// Records the marks among the exchanges, in order.
struct MarksTrace {
  // One entry for each exchange and each mark call, in call order, compared against the expected
  // lists.
  std::vector<std::string> events;
  // The keys the interrupted callback reports as left open by an earlier certification.
  std::vector<std::string> interrupted;
  // The keys of earlier closings that went out without a usable answer.
  std::vector<std::string> closings;
  // Makes the closing mark fail, to show that the sequence then abandons instead of sending the
  // closing.
  bool closing_fails = false;
  InvoiceMarks marks;

  // The callbacks capture this, so a MarksTrace must stay where it was built. A copy or a move
  // would leave them writing to the old object.
  MarksTrace() {
    marks.interrupted = [this]() -> Result<InterruptedInvoices> {
      return InterruptedInvoices{interrupted, false, closings};
    };
    marks.closings_checked = [this](const std::vector<std::string>& keys, bool was_open) {
      // Only the first key is logged, with "open" appended when the abandon was confirmed.
      events.push_back("checked " + keys.front() + (was_open ? " open" : ""));
    };
    marks.interrupted_settled = [this](const InterruptedInvoices& found, InterruptedSettlement how) {
      // A confirmed abandon is logged as "abandoned", an answer reporting no open invoice as
      // "nothing open", and any other settlement as "settled".
      events.push_back((how == InterruptedSettlement::Abandoned     ? "abandoned "
                        : how == InterruptedSettlement::NothingOpen ? "nothing open "
                                                                    : "settled ") +
                       found.keys.front());
    };
    marks.opening = [this]() -> Status {
      events.push_back("opening");
      return {};
    };
    marks.closing = [this]() -> Status {
      events.push_back("closing");
      if (closing_fails) return fail(DriverError::internal("disque plein"));
      return {};
    };
    // The end is logged as its integer value. The cases expect 6 after a signed closing, 0 after a
    // refused opening, and 1 when an opening was refused after a resend or went unanswered. They
    // expect 2 when the closing mark failed, 4 for a refused closing, and 5 when the closing's
    // result is unknown.
    marks.ended = [this](InvoiceEnd end) { events.push_back("ended " + std::to_string(static_cast<int>(end))); };
  }
  KorvaneTransact around(KorvaneTransact inner) {
    // Each command is logged as two hex digits before it is sent, with " C" appended for an
    // abandon, so "38 C" stands apart from the closing "38".
    return [this, inner = std::move(inner)](uint8_t cmd, std::string_view data) {
      events.push_back(fmt::format("{:02X}{}{}", cmd, data == "C" ? " " : "", data == "C" ? "C" : ""));
      return inner(cmd, data);
    };
  }
};

struct MarksCase {
  std::string name;
  std::vector<std::string> interrupted;
  bool closing_fails;
  std::vector<ScriptStep> steps;
  std::vector<std::string> events;
  std::string error;  // empty: certified
  std::vector<std::string> closings = {};
};
// Names each parameterised case in failure output.
void PrintTo(const MarksCase& c, std::ostream* os) { *os << c.name; }

class KorvaneInvoiceMarks : public ::testing::TestWithParam<MarksCase> {};

TEST_P(KorvaneInvoiceMarks, AreWrittenRightBeforeTheStepsTheyAnnounce) {
  const auto& c = GetParam();
  MarksTrace trace;
  trace.interrupted = c.interrupted;
  trace.closings = c.closings;
  trace.closing_fails = c.closing_fails;
  ScriptedTransact script(c.steps);
  // The wrapper records every exchange, and the marks pointer makes the sequence call back into
  // the same trace, so the two kinds of event interleave in one list.
  const auto result = korvane_create_invoice(trace.around(script.function()), sample_invoice(),
                                             KorvaneInvoiceOptions{{}, &trace.marks});
  script.expect_done();
  EXPECT_EQ(trace.events, c.events);
  if (c.error.empty()) {
    EXPECT_TRUE(result) << error_display(result.error());
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(error_display(result.error()), c.error);
  }
}

// A plain signed certification: the opening mark just before C0h, the closing mark just before
// 38h, and "ended 6" last.
const std::vector<std::string> kSignedEvents = {"C1", "C3", "opening", "C0", "31", "33", "35", "closing", "38",
                                                "ended 6"};

// When an earlier certification left a key open, an abandon follows C1h at once. A confirmed
// abandon is Abandoned and "Aucune facture ouverte" is NothingOpen. Any other refusal is settled
// only after C0h is accepted. When earlier closings are reported, the abandon checks whether the
// invoice stayed open, and a confirmed abandon marks it as open. An unanswered abandon stops the
// run after "38 C" with no further mark. A failed closing mark sends an abandon instead of the
// closing.
INSTANTIATE_TEST_SUITE_P(
    Sequence, KorvaneInvoiceMarks,
    ::testing::Values(
        MarksCase{"signed", {}, false, paid() + std::vector{answer(cmd::kClose, "2000.00", kClosing)}, kSignedEvents,
                  ""},
        MarksCase{"interrupted_invoice_abandoned_first",
                  {"K9"},
                  false,
                  std::vector{answer(cmd::kStatus, "", kStatus), abandon("E:Aucune facture ouverte"),
                              answer(cmd::kClient, "", "R"), answer(cmd::kOpen, kHeader, "1,1,,,,,,")} +
                      std::vector{answer(cmd::kArticle, kArticle, "2000.00"),
                                  answer(cmd::kSubtotal, "", "2000.00,0.00,2000.00"),
                                  answer(cmd::kPayment, "E2000.00", "R0.00"), answer(cmd::kClose, "2000.00", kClosing)},
                  {"C1", "38 C", "nothing open K9", "C3", "opening", "C0", "31", "33", "35", "closing", "38",
                   "ended 6"},
                  ""},
        MarksCase{"interrupted_invoice_abandoned",
                  {"K9"},
                  false,
                  std::vector{answer(cmd::kStatus, "", kStatus), abandon("E:ANNULEE"), answer(cmd::kClient, "", "R"),
                              answer(cmd::kOpen, kHeader, "E:Non")},
                  {"C1", "38 C", "abandoned K9", "C3", "opening", "C0", "ended 0"},
                  "Erreur MCF : Ouverture facture refusée : Non"},
        // Another refusal: the opening that follows tells whether something was open.
        MarksCase{"interrupted_abandon_refused_then_opening_accepted",
                  {"K9"},
                  false,
                  std::vector{answer(cmd::kStatus, "", kStatus), abandon("E:Pas de facture"),
                              answer(cmd::kClient, "", "R"), answer(cmd::kOpen, kHeader, "1,1,,,,,,")} +
                      std::vector{answer(cmd::kArticle, kArticle, "2000.00"),
                                  answer(cmd::kSubtotal, "", "2000.00,0.00,2000.00"),
                                  answer(cmd::kPayment, "E2000.00", "R0.00"), answer(cmd::kClose, "2000.00", kClosing)},
                  {"C1", "38 C", "C3", "opening", "C0", "settled K9", "31", "33", "35", "closing", "38", "ended 6"},
                  ""},
        MarksCase{"interrupted_abandon_refused_then_opening_refused",
                  {"K9"},
                  false,
                  {answer(cmd::kStatus, "", kStatus), abandon("E:Panne"), answer(cmd::kClient, "", "R"),
                   answer(cmd::kOpen, kHeader, "E:Facture déjà ouverte")},
                  {"C1", "38 C", "C3", "opening", "C0", "ended 0"},
                  "Erreur MCF : Ouverture facture refusée : Facture déjà ouverte"},
        MarksCase{"interrupted_abandon_unanswered",
                  {"K9"},
                  false,
                  {answer(cmd::kStatus, "", kStatus), failure(cmd::kClose, "C", DriverError::mcf_timeout())},
                  {"C1", "38 C"},
                  "Erreur MCF : facture laissée ouverte par une certification interrompue (clé 'K9') ; abandon "
                  "Korvane 38h/C non confirmé : Timeout : pas de réponse du MCF dans les 30s"},
        // A closing that went out unanswered: the device is asked once whether its invoice
        // stayed open (the closing lost on its way).
        MarksCase{"interrupted_closing_invoice_was_open",
                  {},
                  false,
                  std::vector{answer(cmd::kStatus, "", kStatus), abandon("E:ANNULEE"), answer(cmd::kClient, "", "R"),
                              answer(cmd::kOpen, kHeader, "E:Non")},
                  {"C1", "38 C", "checked K8 open", "C3", "opening", "C0", "ended 0"},
                  "Erreur MCF : Ouverture facture refusée : Non",
                  {"K8"}},
        // Nothing open: the lost closing most likely reached the device, which signed.
        MarksCase{"interrupted_closing_nothing_open",
                  {},
                  false,
                  std::vector{answer(cmd::kStatus, "", kStatus), abandon("E:Aucune facture ouverte"),
                              answer(cmd::kClient, "", "R"), answer(cmd::kOpen, kHeader, "E:Non")},
                  {"C1", "38 C", "checked K8", "C3", "opening", "C0", "ended 0"},
                  "Erreur MCF : Ouverture facture refusée : Non",
                  {"K8"}},
        MarksCase{"interrupted_closing_refused_abandon",
                  {},
                  false,
                  std::vector{answer(cmd::kStatus, "", kStatus), abandon("E:Pas de facture"),
                              answer(cmd::kClient, "", "R"), answer(cmd::kOpen, kHeader, "E:Non")},
                  {"C1", "38 C", "checked K8", "C3", "opening", "C0", "ended 0"},
                  "Erreur MCF : Ouverture facture refusée : Non",
                  {"K8"}},
        MarksCase{"interrupted_closing_unanswered_abandon",
                  {},
                  false,
                  {answer(cmd::kStatus, "", kStatus), failure(cmd::kClose, "C", DriverError::mcf_timeout())},
                  {"C1", "38 C"},
                  "Timeout : pas de réponse du MCF dans les 30s",
                  {"K8"}},
        MarksCase{"opening_refused",
                  {},
                  false,
                  {answer(cmd::kStatus, "", kStatus), answer(cmd::kClient, "", "R"), answer(cmd::kOpen, kHeader, "E:Non")},
                  {"C1", "C3", "opening", "C0", "ended 0"},
                  "Erreur MCF : Ouverture facture refusée : Non"},
        // The first copy may have opened the invoice: the key stays marked as open.
        MarksCase{"opening_refused_after_a_resend",
                  {},
                  false,
                  {answer(cmd::kStatus, "", kStatus), answer(cmd::kClient, "", "R"),
                   resent(answer(cmd::kOpen, kHeader, "E:Facture déjà ouverte"))},
                  {"C1", "C3", "opening", "C0", "ended 1"},
                  "Erreur MCF : Ouverture facture refusée : Facture déjà ouverte"},
        MarksCase{"opening_unanswered",
                  {},
                  false,
                  {answer(cmd::kStatus, "", kStatus), answer(cmd::kClient, "", "R"),
                   failure(cmd::kOpen, kHeader, DriverError::mcf_timeout())},
                  {"C1", "C3", "opening", "C0", "ended 1"},
                  "Timeout : pas de réponse du MCF dans les 30s"},
        MarksCase{"closing_mark_failed_abandons",
                  {},
                  true,
                  paid() + std::vector{abandon("E:ANNULEE")},
                  {"C1", "C3", "opening", "C0", "31", "33", "35", "closing", "38 C", "ended 2"},
                  "Erreur interne : disque plein"},
        MarksCase{"closing_refused",
                  {},
                  false,
                  paid() + std::vector{answer(cmd::kClose, "2000.00", "E:Montant")},
                  {"C1", "C3", "opening", "C0", "31", "33", "35", "closing", "38", "ended 4"},
                  "Erreur MCF : Clôture facture refusée : Montant"},
        // The first copy may have been signed: the key stays marked as possibly signed.
        MarksCase{"closing_refused_after_a_resend",
                  {},
                  false,
                  paid() + std::vector{resent(answer(cmd::kClose, "2000.00", "E:AUCUNE FACTURE OUVERTE"))},
                  {"C1", "C3", "opening", "C0", "31", "33", "35", "closing", "38", "ended 5"},
                  "Résultat fiscal indéterminé : " + kResentClosing +
                      "Erreur MCF : Clôture facture refusée : AUCUNE FACTURE OUVERTE"},
        MarksCase{"closing_unanswered",
                  {},
                  false,
                  paid() + std::vector{failure(cmd::kClose, "2000.00", DriverError::mcf_timeout())},
                  {"C1", "C3", "opening", "C0", "31", "33", "35", "closing", "38", "ended 5"},
                  "Résultat fiscal indéterminé : la commande finale Korvane 38h a été envoyée sans réponse exploitable "
                  ": Timeout : pas de réponse du MCF dans les 30s"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace eovanti
