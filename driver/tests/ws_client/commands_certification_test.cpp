/*
 * Tests the certification path of a bill: how operation_key is derived and its 200-byte limit, the
 * in-flight claim set, and certify_bill writing to a journal file. certify_bill runs both through
 * the simulator (MCF_MOCK) and through a simulated Korvane device on a pseudo-terminal. A call
 * looks the key up in the journal, claims it in the in-flight set, looks it up again under the
 * claim, waits for the device gate, marks the journal around the device commands, and records the
 * signed result. A repeated key with the same content is replayed from the journal. Checkpoint
 * hooks let tests act between steps, and the journal rows and device requests left behind are
 * compared afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include "driver/logging/log.hpp"
#include "driver/model/canonical_bill_json.hpp"
#include "driver/operations/certified_operations.hpp"
#include "driver/tests/ws_client/commands_test_support.hpp"
#include "driver/ws_client/bill_certification.hpp"
#include "driver/ws_client/bill_result_messages.hpp"
#include "driver/ws_client/certification_checkpoints.hpp"
#include "driver/ws_client/inflight_certifications.hpp"

namespace eovanti {
namespace {

using namespace commands_test;
using testing::KorvanePeerAnswer;
using testing::KorvanePtyDevice;
using testing::KorvaneRequest;

// Counts captured ERROR lines. Validation refusals and replays must log none; most device failures
// log exactly one.
std::size_t error_lines(const LogCapture& cap) {
  std::size_t n = 0;
  for (const auto& line : cap.lines())
    if (line.starts_with("ERROR ")) ++n;
  return n;
}

// The exact error reply certify_bill sends, with its fields in this order. text is inserted
// without JSON escaping, so it must hold no quote or backslash.
std::string error_reply(const std::string& invoice_id, const std::string& text) {
  return R"({"error":")" + text + R"(","invoiceId":")" + invoice_id + R"(","status":"error","type":"BILL_RESULT"})";
}

// Counts invoices closed by the mock device; a replay must leave it unchanged.
std::size_t closed_invoices(McfRuntime& rt) { return rt.mock_state->total_count; }

// ---- operation key and journal device kind ----

struct KeyCase {
  std::string name;
  std::optional<std::string> key;
  std::string expected;  // empty: refused as too long
};

class OperationKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(OperationKey, FromTheBill) {
  auto bill = sample_bill(GetParam().key);
  auto key = operation_key(bill);
  if (GetParam().expected.empty()) {
    ASSERT_FALSE(key);
    EXPECT_EQ(error_display(key.error()), "Validation : Clé d'idempotence trop longue (maximum 200 caractères)");
  } else {
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, GetParam().expected);
  }
}

std::string times(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OperationKey,
    ::testing::Values(KeyCase{"trimmed", " \tK1\xC2\xA0", "K1"}, KeyCase{"absent", std::nullopt, "invoice:ISF-1:F-1"},
                      KeyCase{"blank", "   ", "invoice:ISF-1:F-1"}, KeyCase{"bytes_200", times("k", 200), times("k", 200)},
                      KeyCase{"bytes_201", times("k", 201), ""},
                      KeyCase{"two_byte_100", times("\xC3\xA9", 100), times("\xC3\xA9", 100)},
                      KeyCase{"two_byte_101", times("\xC3\xA9", 101), ""}),
    [](const auto& info) { return info.param.name; });

// The fallback keeps the isf with its blanks. With a 188-byte number the key is 8 + 3 + 1 + 188 =
// 200 bytes, and one more byte is refused.
TEST(OperationKey, DefaultKeyKeepsIsfAndNumberAsReceived) {
  auto bill = sample_bill();
  bill.isf = " I ";
  bill.invoice_number = times("n", 188);
  auto key = operation_key(bill);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, "invoice: I :" + bill.invoice_number);  // 200 bytes
  bill.invoice_number += "n";
  EXPECT_FALSE(operation_key(bill)) << "the default form is limited too";
}

TEST(JournalDeviceKind, FollowsTheConfiguration) {
  struct Case {
    DeviceKind kind;
    bool mock;
    DeviceKind mock_kind;
    const char* word;
  };
  // The configured kind wins unless it is Auto. Under Auto, the mock kind counts only while
  // MCF_MOCK is on; otherwise the word is korvane.
  for (auto c : {Case{DeviceKind::Korvane, false, DeviceKind::Korvane, "korvane"},
                 Case{DeviceKind::Datamega, true, DeviceKind::Korvane, "datamega"},
                 Case{DeviceKind::Auto, false, DeviceKind::Datamega, "korvane"},
                 Case{DeviceKind::Auto, true, DeviceKind::Datamega, "datamega"},
                 Case{DeviceKind::Auto, true, DeviceKind::Korvane, "korvane"}}) {
    DriverProfileConfig config;
    config.device_kind = c.kind;
    config.mcf_mock = c.mock;
    config.mcf_mock_device_kind = c.mock_kind;
    EXPECT_EQ(journal_device_kind(config), c.word);
  }
}

TEST(IndeterminateAfterDeviceFailure, ConvertsOnlyTheDoubtfulKinds) {
  // Timeouts, serial errors and an error that is already indeterminate get the indeterminate
  // prefix, even when the prefix is then doubled. A NAK or a missing device pass through
  // unchanged.
  EXPECT_EQ(error_display(indeterminate_after_device_failure(DriverError::mcf_timeout())),
            "Résultat fiscal indéterminé : Timeout : pas de réponse du MCF dans les 30s");
  EXPECT_EQ(error_display(indeterminate_after_device_failure(DriverError::serial("x"))),
            "Résultat fiscal indéterminé : Erreur série : x");
  EXPECT_EQ(error_display(indeterminate_after_device_failure(DriverError::datamega_timeout())),
            "Résultat fiscal indéterminé : Timeout : pas de réponse du Datamega dans le délai configuré");
  EXPECT_EQ(error_display(indeterminate_after_device_failure(DriverError::result_indeterminate("y"))),
            "Résultat fiscal indéterminé : Résultat fiscal indéterminé : y");
  EXPECT_EQ(indeterminate_after_device_failure(DriverError::mcf_nak()), DriverError::mcf_nak());
  EXPECT_EQ(indeterminate_after_device_failure(DriverError::device_not_connected("z")),
            DriverError::device_not_connected("z"));
}

// ---- the in-flight set ----

TEST(InflightCertifications, ClaimReleasedOnEveryWayOut) {
  InflightSet set;
  {
    // claim_inflight_key returns a guard. Leaving the block destroys the guards and frees the key,
    // which is why it can be claimed again below.
    auto first = claim_inflight_key(set, 1, "K");
    ASSERT_TRUE(first);
    auto again = claim_inflight_key(set, 1, "K");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), DriverError::device_busy());
    EXPECT_TRUE(claim_inflight_key(set, 2, "K")) << "profiles never block each other";
    EXPECT_TRUE(is_inflight(set, 1, "K"));
  }
  EXPECT_FALSE(is_inflight(set, 1, "K"));
  EXPECT_TRUE(claim_inflight_key(set, 1, "K"));
}

TEST(InflightCertifications, PoisonedLockRefusesClaimsAndRemovesNothing) {
  InflightSet set;
  // held stays alive across the poison, so the key K is still in the set when release is called by
  // hand.
  auto held = claim_inflight_key(set, 1, "K");
  ASSERT_TRUE(held);
  set.poison();
  auto claim = claim_inflight_key(set, 1, "L");
  ASSERT_FALSE(claim);
  EXPECT_EQ(error_display(claim.error()), "Erreur interne : Verrou des certifications en cours");
  release_inflight_key(set, 1, "K");  // nothing removed, nothing reported
}

// ---- the certification road, with the simulator and a journal ----

class CertifyBill : public ::testing::Test {
 protected:
  // Each test gets its own directory, so journal.sqlite3 starts absent.
  TempDir dir;
  DriverProfileConfig config = profile_config(dir);
  std::string journal = dir / "journal.sqlite3";
  AsyncRunner runner;
  LogCapture cap;

  // Runs one certification to completion on the runner and returns the reply JSON.
  std::string certify(const std::shared_ptr<McfRuntime>& rt, std::string invoice_id, BillInput bill) {
    return runner.run(certify_bill(rt, std::move(invoice_id), std::move(bill)));
  }
};

TEST_F(CertifyBill, FirstCertificationThenReplayFromTheJournal) {
  auto rt = make_runtime(config);
  // The blanks around the key are trimmed, so the journal row reads K1.
  const auto first = certify(rt, "INV-1", sample_bill(" K1 "));
  EXPECT_TRUE(first.starts_with(R"({"type":"BILL_RESULT","invoiceId":"INV-1","status":"success","data":{"qr_code":")"))
      << first;
  EXPECT_TRUE(first.ends_with(R"(","total_amount":"2000.00"}})")) << first;
  EXPECT_EQ(closed_invoices(*rt), 1u);
  EXPECT_EQ(journal_rows(journal), std::vector<std::string>{"K1|korvane|CERTIFIEE"});
  EXPECT_EQ(cap.count("[mock] Appel MCF simulé (MCF_MOCK=true)"), 1u);
  // The CERTIFIED line is logged for replays too, hence the count of 2 after the replay.
  EXPECT_EQ(cap.count("[wss] CERTIFIED INV-1 \xE2\x80\x94 DGI# "), 1u);

  // Same key (other blanks), same content: the stored result, the device not called.
  const auto replay = certify(rt, "INV-1", sample_bill("K1"));
  EXPECT_EQ(replay, first);
  EXPECT_EQ(closed_invoices(*rt), 1u);
  EXPECT_EQ(cap.count("[mock] Appel MCF simulé (MCF_MOCK=true)"), 1u);
  EXPECT_EQ(cap.count("[wss] CERTIFIED INV-1 \xE2\x80\x94 DGI# "), 2u);
  EXPECT_EQ(error_lines(cap), 0u);

  // A new runtime (a restart) still replays from the file.
  auto restarted = make_runtime(config);
  EXPECT_EQ(certify(restarted, "INV-1", sample_bill("K1")), first);
  // A fresh runtime's mock counter stays at zero, so the answer came from the journal file.
  EXPECT_EQ(closed_invoices(*restarted), 0u);
}

TEST_F(CertifyBill, ChangedContentUnderTheSameKeyIsRefusedBeforeValidation) {
  auto rt = make_runtime(config);
  ASSERT_TRUE(certify(rt, "INV-1", sample_bill("K1")).find(R"("status":"success")") != std::string::npos);
  auto changed = sample_bill("K1");
  changed.products[0].discount_type = "P";  // validation would refuse it too
  // The hash check against the stored row runs before validation, so the conflict is replied
  // instead of the discount_type error, and it is not logged at ERROR level.
  EXPECT_EQ(certify(rt, "INV-2", changed),
            error_reply("INV-2", "Validation : La clé d'idempotence 'K1' existe déjà avec un contenu différent"));
  EXPECT_EQ(closed_invoices(*rt), 1u);
  EXPECT_EQ(error_lines(cap), 0u);
}

TEST_F(CertifyBill, OnlyTheKeyChangedIsANewOperation) {
  auto rt = make_runtime(config);
  certify(rt, "INV-1", sample_bill("K1"));
  // Same invoice id and content under a new key is signed again: the key, not the invoice id,
  // identifies the operation.
  const auto second = certify(rt, "INV-1", sample_bill("K2"));
  EXPECT_TRUE(second.find(R"("status":"success")") != std::string::npos) << second;
  EXPECT_EQ(closed_invoices(*rt), 2u);
  EXPECT_EQ(journal_rows(journal), (std::vector<std::string>{"K1|korvane|CERTIFIEE", "K2|korvane|CERTIFIEE"}));
}

TEST_F(CertifyBill, KeyLengthLimitInBytes) {
  auto rt = make_runtime(config);
  EXPECT_EQ(certify(rt, "INV-L", sample_bill(times("k", 201))),
            error_reply("INV-L", "Validation : Clé d'idempotence trop longue (maximum 200 caractères)"));
  EXPECT_EQ(journal_rows(journal), std::vector<std::string>{"<no journal>"}) << "nothing opened before the key";
  const auto ok = certify(rt, "INV-L", sample_bill(times("k", 200)));
  EXPECT_TRUE(ok.find(R"("status":"success")") != std::string::npos) << ok;
}

// Unlike the key-length case, the journal is open here (no rows, not <no journal>), because the
// lookup runs before validation. Still, nothing reaches the device or the journal.
TEST_F(CertifyBill, ValidationFailureIsRepliedWithoutErrorLineAndNothingRecorded) {
  auto rt = make_runtime(config);
  auto bill = sample_bill("K1");
  bill.products[0].tax = "Q";
  EXPECT_EQ(certify(rt, "INV-V", bill), error_reply("INV-V", "Validation : products[0].tax : valeur invalide 'Q' (A–P)"));
  bill.products[0].tax = "B";
  bill.products[0].label = "Pain\tB";
  EXPECT_EQ(certify(rt, "INV-V", bill),
            error_reply("INV-V", "Validation : products[0].label : caractère de contrôle interdit"));
  EXPECT_EQ(error_lines(cap), 0u);
  EXPECT_EQ(closed_invoices(*rt), 0u);
  EXPECT_TRUE(journal_rows(journal).empty());
}

TEST_F(CertifyBill, SameKeyInFlightGetsDeviceBusyThenTheJournalAnswers) {
  auto rt = make_runtime(config);
  auto permit = rt->device_gate.try_acquire();  // another operation holds the device
  ASSERT_TRUE(permit);

  auto first = runner.spawn(certify_bill(rt, "INV-A", sample_bill("K1")));
  // One waiter at the gate shows that the first certification holds its claim and is parked behind
  // the permit.
  ASSERT_TRUE(wait_until([&] { return rt->device_gate.waiting() == 1; }));
  EXPECT_TRUE(is_inflight(inflight_certifications(), 1, "K1"));

  // A second request for the same key while the first is in flight is refused at once as busy, and
  // this refusal is logged at ERROR level.
  EXPECT_EQ(certify(rt, "INV-B", sample_bill("K1")),
            error_reply("INV-B", "MCF occupé : une opération est déjà en cours"));
  EXPECT_TRUE(cap.contains(
      "ERROR e_ovanti_driver::ws_client: [wss] Erreur certification INV-B : MCF occupé : une opération est déjà en cours"));

  // Releasing the permit lets the first certification run. Its claim goes away when it ends, and a
  // third call replays its stored result.
  permit->release();
  const auto first_reply = first.get();
  EXPECT_TRUE(first_reply.find(R"("status":"success")") != std::string::npos) << first_reply;
  EXPECT_FALSE(is_inflight(inflight_certifications(), 1, "K1"));

  const auto third = certify(rt, "INV-A", sample_bill("K1"));
  EXPECT_EQ(third, first_reply);
  EXPECT_EQ(closed_invoices(*rt), 1u);
}

// Another certification of the same key ends between the first lookup and the claim
// (possible across a reconnection): the lookup made under the claim replays its result.
struct EndedBetweenTheLookups {
  // Set only for one test; while it is null the hook does nothing.
  static inline McfRuntime* runtime = nullptr;
  static inline std::string hash;
  // At FirstLookupDone, records K1 as certified with the same hash, as a concurrent certification
  // would, so the lookup under the claim finds it.
  static void record_at(CertificationCheckpoint point) {
    if (point != CertificationCheckpoint::FirstLookupDone || runtime == nullptr) return;
    ASSERT_TRUE(record_certified_operation(*runtime, "K1", hash, "korvane", journal_result("F-OTHER")));
  }
  // A minimal stored result; the replay must equal bill_result_message of this same value.
  static CreateInvoiceResult journal_result(std::string number) {
    CreateInvoiceResult r;
    r.qr_code = "QR";
    r.invoice_number = std::move(number);
    return r;
  }
};

TEST_F(CertifyBill, ACertificationEndedBetweenTheLookupsIsReplayedNotSignedAgain) {
  auto rt = make_runtime(config);
  EndedBetweenTheLookups::runtime = rt.get();
  EndedBetweenTheLookups::hash = bill_request_hash(sample_bill("K1"));
  // The hook is cleared as soon as the call returns, so later tests run without it.
  set_certification_checkpoint_hook(&EndedBetweenTheLookups::record_at);
  const auto reply = certify(rt, "INV-1", sample_bill("K1"));
  set_certification_checkpoint_hook(nullptr);
  EndedBetweenTheLookups::runtime = nullptr;

  EXPECT_EQ(reply, bill_result_message("INV-1", EndedBetweenTheLookups::journal_result("F-OTHER")));
  // Nothing reached the mock device, and the reply carries F-OTHER, the number written by the
  // hook.
  EXPECT_EQ(closed_invoices(*rt), 0u);
  EXPECT_EQ(cap.count("[mock] Appel MCF simulé (MCF_MOCK=true)"), 0u);
  EXPECT_FALSE(is_inflight(inflight_certifications(), 1, "K1"));
  EXPECT_EQ(journal_rows(journal), std::vector<std::string>{"K1|korvane|CERTIFIEE"});
}

TEST_F(CertifyBill, ClaimIsReleasedWhenTheCertificationIsDroppedHalfWay) {
  auto rt = make_runtime(config);
  auto permit = rt->device_gate.try_acquire();
  ASSERT_TRUE(permit);
  // The signal is bound to the coroutine's cancellation slot so the test can drop it while it
  // waits at the gate.
  boost::asio::cancellation_signal signal;
  auto dropped = boost::asio::co_spawn(runner.context(), certify_bill(rt, "INV-X", sample_bill("K-X")),
                                       boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
  ASSERT_TRUE(wait_until([&] { return rt->device_gate.waiting() == 1; }));
  EXPECT_TRUE(is_inflight(inflight_certifications(), 1, "K-X"));
  // emit is posted so it runs on the runner's own thread instead of the test thread.
  boost::asio::post(runner.context(), [&] { signal.emit(boost::asio::cancellation_type::terminal); });
  // A terminal cancellation makes the future throw. The claim must still be gone and no invoice
  // closed.
  EXPECT_THROW(dropped.get(), boost::system::system_error);
  EXPECT_FALSE(is_inflight(inflight_certifications(), 1, "K-X"));
  EXPECT_EQ(closed_invoices(*rt), 0u);
}

// The device work stops at the opening mark until the test lets it go on.
struct HeldAtTheOpening {
  // Atomics, because hold runs on another thread while the test sets and polls them.
  static inline std::atomic<bool> reached{false};
  static inline std::atomic<bool> go_on{false};
  // Spins in 1ms steps, so the device work stays at OpeningMarked until go_on is set.
  static void hold(CertificationCheckpoint point) {
    if (point != CertificationCheckpoint::OpeningMarked) return;
    reached = true;
    while (!go_on) std::this_thread::sleep_for(1ms);
  }
};

// The link drops while the device signs (nobody waits for the answer any more): the
// signed result is still recorded from the device work, and the same bill sent again is
// answered from the journal, never signed twice. Both roads: the device free when the
// journal steps end, and the bill waiting behind another operation.
TEST_F(CertifyBill, ASignedInvoiceIsRecordedWhenNobodyWaitsForTheAnswer) {
  auto rt = make_runtime(config);
  for (const bool waits_for_the_device : {false, true}) {
    SCOPED_TRACE(waits_for_the_device ? "waits for the device" : "device free");
    const std::string key = waits_for_the_device ? "K-WAIT" : "K-FREE";
    HeldAtTheOpening::reached = false;
    HeldAtTheOpening::go_on = false;
    set_certification_checkpoint_hook(&HeldAtTheOpening::hold);
    // In the waiting variant, this permit holds the gate so the bill queues behind another
    // operation.
    std::optional<GatePermit> other;
    if (waits_for_the_device) {
      auto permit = rt->device_gate.try_acquire();
      ASSERT_TRUE(permit);
      other.emplace(std::move(*permit));
    }
    boost::asio::cancellation_signal signal;
    auto dropped = boost::asio::co_spawn(runner.context(), certify_bill(rt, "INV-D", sample_bill(key)),
                                         boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
    if (waits_for_the_device) {
      ASSERT_TRUE(wait_until([&] { return rt->device_gate.waiting() == 1; }));
      // Dropping the other permit lets the bill take the gate and go on to the opening mark.
      other.reset();
    }
    ASSERT_TRUE(wait_until([] { return HeldAtTheOpening::reached.load(); }));
    // The cancellation is sent only once the device work is held at the opening, so the reply is
    // dropped while signing is under way.
    boost::asio::post(runner.context(), [&] { signal.emit(boost::asio::cancellation_type::terminal); });
    ASSERT_EQ(dropped.wait_for(5s), std::future_status::ready);
    try {
      (void)dropped.get();  // an error reply or the cancellation, either way nobody reads it
    } catch (const boost::system::system_error&) {
    }
    // The device work is released only after the reply future is done, so it finishes with nobody
    // waiting. One available permit means it has given the gate back.
    HeldAtTheOpening::go_on = true;
    ASSERT_TRUE(wait_until([&] { return rt->device_gate.available_permits() == 1; }));
    set_certification_checkpoint_hook(nullptr);

    // The signed result is in the journal although the reply was dropped. Sending the bill again
    // replays it without a new signing.
    const auto rows = journal_rows(journal);
    EXPECT_NE(std::ranges::find(rows, key + "|korvane|CERTIFIEE"), rows.end()) << ::testing::PrintToString(rows);
    const auto again = certify(rt, "INV-D", sample_bill(key));
    EXPECT_TRUE(again.find(R"("status":"success")") != std::string::npos) << again;
  }
  // Two signings in all, one per variant: the second certify of each key was a replay.
  EXPECT_EQ(closed_invoices(*rt), 2u);
  EXPECT_EQ(cap.count("[mock] Appel MCF simulé (MCF_MOCK=true)"), 2u);
}

TEST_F(CertifyBill, RecordFailureIsIndeterminateAndTheSignedResultIsLogged) {
  auto rt = make_runtime(config);
  // A bill with no products opens the journal without reaching the device, so the trigger can be
  // added to its operations table.
  auto invalid = sample_bill("K0");
  invalid.products.clear();
  certify(rt, "INV-0", invalid);  // opens the journal
  // The trigger aborts only the update to CERTIFIEE, so the earlier marks are written and only the
  // final record fails.
  ASSERT_TRUE(journal_exec(journal,
                           "CREATE TRIGGER refuse BEFORE UPDATE ON operations WHEN NEW.status = 'CERTIFIEE' "
                           "BEGIN SELECT RAISE(ABORT, 'disque plein'); END;"));

  const auto reply = certify(rt, "INV-R", sample_bill("K1"));
  // The device has signed, so a failure to record the result is indeterminate, not a plain error.
  EXPECT_EQ(reply, error_reply("INV-R",
                               "Résultat fiscal indéterminé : facture certifiée mais résultat non persisté : Erreur "
                               "interne : Enregistrement de la facture certifiée : disque plein"));
  EXPECT_EQ(closed_invoices(*rt), 1u);
  // One of the two ERROR lines carries the signed result JSON, so that result is still written
  // somewhere.
  ASSERT_EQ(error_lines(cap), 2u);
  EXPECT_TRUE(cap.contains("ERROR e_ovanti_driver::ws_client: [wss] Facture INV-R certifiée par le MCF mais absente du "
                           "registre fiscal ; résultat signé : {\"qr_code\":\""));
  // The journal still says that the closing went out: the bill is never signed again.
  EXPECT_EQ(journal_rows(journal), std::vector<std::string>{"K1|korvane|RESULTAT_INDETERMINE"});
  EXPECT_FALSE(is_inflight(inflight_certifications(), 1, "K1"));
  // A repeat is answered from the RESULTAT_INDETERMINE row with kClosingSentText, and nothing is
  // sent to the device.
  EXPECT_EQ(certify(rt, "INV-R", sample_bill("K1")),
            error_reply("INV-R", "Résultat fiscal indéterminé : " + std::string(kClosingSentText)));
  EXPECT_EQ(closed_invoices(*rt), 1u);
}

TEST_F(CertifyBill, DatamegaProfileRecordsItsKindThroughTheSimulator) {
  config.device_kind = DeviceKind::Datamega;
  auto rt = make_runtime(config);
  auto bill = sample_bill("K1");
  bill.client_type = "CC";
  // The Datamega kind, with client type CC, goes through the simulator and writes datamega into
  // the journal row.
  const auto reply = certify(rt, "INV-D", bill);
  EXPECT_TRUE(reply.find(R"("status":"success")") != std::string::npos) << reply;
  EXPECT_EQ(journal_rows(journal), std::vector<std::string>{"K1|datamega|CERTIFIEE"});
}

// ---- with a device on a serial line ----

KorvaneOperationSettings fast_device() {
  // Settings for quick failures: 300ms per response, no NAK resends, one open attempt and a 5ms
  // payment pause. The timeout error text still says 30s, so it does not follow response_timeout.
  KorvaneOperationSettings s;
  s.exchange.response_timeout = 300ms;
  s.exchange.nak_resends = 0;
  s.open_attempts = 1;
  s.payment_retry_pause = 5ms;
  return s;
}

struct TimeoutCase {
  std::string name;
  std::optional<uint8_t> silent_from;  // nullopt: silent from the first command
  std::string error;
  std::vector<std::string> rows;
};

class CertifyBillTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(CertifyBillTimeout, BecomesIndeterminateWithOneErrorLineAndNothingRecorded) {
  TempDir dir;
  const auto silent_from = GetParam().silent_from;
  bool closing_seen = false;
  // The device answers normally until the silent_from command arrives, then stays silent for it
  // and every later command. With no silent_from, it never answers at all.
  KorvanePtyDevice device(simulated_device([&](const KorvaneRequest& r, KorvanePeerAnswer& a) {
    if (silent_from && r.cmd == *silent_from) closing_seen = true;
    if (!silent_from || closing_seen) a.silent = true;
  }));
  auto config = profile_config(dir, device.path());
  config.device_kind = DeviceKind::Korvane;
  auto rt = make_runtime(config);
  AsyncRunner runner;
  LogCapture cap;

  const auto reply =
      runner.run(certify_bill(rt, "INV-T", sample_bill("K1"), device_operations_for(config, fast_device())));
  // Both cases become indeterminate with exactly one ERROR line. The journal has no row when the
  // device never answered, and holds RESULTAT_INDETERMINE once the 38h closing had gone out.
  EXPECT_EQ(reply, error_reply("INV-T", GetParam().error));
  EXPECT_EQ(error_lines(cap), 1u);
  EXPECT_TRUE(cap.contains("ERROR e_ovanti_driver::ws_client: [wss] Erreur certification INV-T : " + GetParam().error));
  EXPECT_EQ(journal_rows(dir / "journal.sqlite3"), GetParam().rows);
  EXPECT_FALSE(is_inflight(inflight_certifications(), 1, "K1"));
}

INSTANTIATE_TEST_SUITE_P(
    Device, CertifyBillTimeout,
    ::testing::Values(
        TimeoutCase{"silent_device", std::nullopt,
                    "Résultat fiscal indéterminé : Timeout : pas de réponse du MCF dans les 30s", {}},
        TimeoutCase{"silent_after_closing", 0x38,
                    "Résultat fiscal indéterminé : Résultat fiscal indéterminé : la commande finale Korvane 38h a été "
                    "envoyée sans réponse exploitable : Timeout : pas de réponse du MCF dans les 30s",
                    {"K1|korvane|RESULTAT_INDETERMINE"}}),
    [](const auto& info) { return info.param.name; });

TEST(CertifyBillClientType, DatamegaProfileSendsCcWithoutClientBlock) {
  // On the Datamega profile a CC bill sends an empty C3h block even with a client name, while the
  // Korvane profile sends the name. The journal kind follows the profile.
  for (auto kind : {DeviceKind::Datamega, DeviceKind::Korvane}) {
    TempDir dir;
    KorvanePtyDevice device(simulated_device());
    auto config = profile_config(dir, device.path());
    config.device_kind = kind;
    auto rt = make_runtime(config);
    AsyncRunner runner;
    auto bill = sample_bill("K-CC");
    bill.client_type = "CC";
    bill.client_name = "Client";
    const auto reply = runner.run(certify_bill(rt, "INV-C", bill, device_operations_for(config, fast_device())));
    ASSERT_TRUE(reply.find(R"("status":"success")") != std::string::npos) << reply;
    std::string client_block = "<none>";
    for (const auto& r : device.peer().requests())
      if (r.cmd == 0xC3) client_block = r.data;
    if (kind == DeviceKind::Datamega) {
      EXPECT_EQ(client_block, "");
      EXPECT_EQ(journal_rows(dir / "journal.sqlite3"), std::vector<std::string>{"K-CC|datamega|CERTIFIEE"});
    } else {
      EXPECT_NE(client_block.find("Client"), std::string::npos) << client_block;
      EXPECT_EQ(journal_rows(dir / "journal.sqlite3"), std::vector<std::string>{"K-CC|korvane|CERTIFIEE"});
    }
  }
}

// ---- the journal marks of a certification under way, on a device on a serial line ----

constexpr uint8_t kOpenCmd = 0xC0;
// As the simulated peer sees them, C0h opens an invoice, 38h closes it, and 38h with data "C"
// abandons it.
constexpr uint8_t kCloseCmd = 0x38;

// Whether the requests from `from` on hold an abandon (38h "C") before the next opening.
bool abandons_before_opening(const std::vector<KorvaneRequest>& requests, std::size_t from) {
  // The scan stops at the first opening, so an abandon sent for a later invoice is not counted.
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (requests[i].cmd == kOpenCmd) return false;
    if (requests[i].cmd == kCloseCmd && requests[i].data == "C") return true;
  }
  return false;
}

class CertifyBillMarks : public ::testing::Test {
 protected:
  TempDir dir;
  std::string journal = dir / "journal.sqlite3";
  AsyncRunner runner;
  LogCapture cap;

  // The invoice id is INV- plus the key, so error replies must be built with that id.
  std::string certify(const std::shared_ptr<McfRuntime>& rt, const std::string& key,
                      KorvaneOperationSettings settings = fast_device()) {
    return runner.run(
        certify_bill(rt, "INV-" + key, sample_bill(key), device_operations_for(rt->config, std::move(settings))));
  }
  // The Korvane kind is pinned so that the journal rows read korvane.
  std::shared_ptr<McfRuntime> runtime_for(KorvanePtyDevice& device) {
    auto config = profile_config(dir, device.path());
    config.device_kind = DeviceKind::Korvane;
    return make_runtime(config);
  }
};

TEST_F(CertifyBillMarks, RowsAtEachStepOfASignedBill) {
  // Written on the device peer's thread, read here once the bill is signed.
  std::mutex rows_mutex;
  std::vector<std::string> at_opening, at_closing;
  KorvanePtyDevice device(simulated_device([&](const KorvaneRequest& r, KorvanePeerAnswer&) {
    const std::lock_guard lock(rows_mutex);
    // Rows are read as each command reaches the device. EN_COURS is written before the opening and
    // RESULTAT_INDETERMINE before the closing, so a stop at either point leaves a row the next run
    // acts on.
    if (r.cmd == kOpenCmd) at_opening = journal_rows(journal);
    // The data check leaves abandons out.
    if (r.cmd == kCloseCmd && r.data != "C") at_closing = journal_rows(journal);
  }));
  auto rt = runtime_for(device);
  const auto reply = certify(rt, "K1");
  EXPECT_TRUE(reply.find(R"("status":"success")") != std::string::npos) << reply;
  {
    const std::lock_guard lock(rows_mutex);
    EXPECT_EQ(at_opening, std::vector<std::string>{"K1|korvane|EN_COURS"});
    EXPECT_EQ(at_closing, std::vector<std::string>{"K1|korvane|RESULTAT_INDETERMINE"});
  }
  EXPECT_EQ(journal_rows(journal), std::vector<std::string>{"K1|korvane|CERTIFIEE"});
  EXPECT_FALSE(abandons_before_opening(device.peer().requests(), 0)) << "nothing to abandon";
}

// A bill that fails at one step: its reply, the rows it leaves, and whether the next
// bill (another key) first abandons an invoice the device may still hold, then is
// signed.
struct FailedStepCase {
  std::string name;
  // For the first bill only: a command refused ("E:Refus") without reaching the
  // simulated device, and a change to the simulated device's answers.
  std::optional<uint8_t> refused;
  std::function<void(const KorvaneRequest&, KorvanePeerAnswer&)> tweak;
  std::string error;
  std::vector<std::string> rows;
  // Whether the row left by the first bill makes the second bill send an abandon before its
  // opening.
  bool next_bill_abandons;
};
// Prints only the name; otherwise gtest would dump the raw bytes of a struct that holds a
// std::function.
void PrintTo(const FailedStepCase& c, std::ostream* os) { *os << c.name; }

class CertifyBillFailedStep : public CertifyBillMarks, public ::testing::WithParamInterface<FailedStepCase> {};

TEST_P(CertifyBillFailedStep, LeavesRowsThatNeitherSignTwiceNorBlockTheDevice) {
  // Atomic, because the device handlers read it on the peer's thread.
  std::atomic<bool> first_bill{true};
  const auto& c = GetParam();
  auto simulated = simulated_device([&](const KorvaneRequest& r, KorvanePeerAnswer& a) {
    if (first_bill) c.tweak(r, a);
  });
  KorvanePtyDevice device([&](const KorvaneRequest& r) {
    if (first_bill && c.refused == r.cmd) return KorvanePeerAnswer{"E:Refus"};
    return simulated(r);
  });
  auto rt = runtime_for(device);
  EXPECT_EQ(certify(rt, "K1"), error_reply("INV-K1", c.error));
  EXPECT_EQ(journal_rows(journal), c.rows);
  EXPECT_FALSE(is_inflight(inflight_certifications(), 1, "K1"));

  first_bill = false;
  // Requests before from belong to the first bill, so only the second bill's requests are searched
  // for an abandon.
  const std::size_t from = device.peer().requests().size();
  const auto next = certify(rt, "K2");
  EXPECT_TRUE(next.find(R"("status":"success")") != std::string::npos) << next;
  EXPECT_EQ(abandons_before_opening(device.peer().requests(), from), c.next_bill_abandons);
  std::vector<std::string> after;
  // An EN_COURS row is dropped from the expected rows once the abandon settles it. A
  // RESULTAT_INDETERMINE row stays, and K2 is added as certified.
  for (const auto& row : c.rows)
    if (!row.ends_with("|EN_COURS")) after.push_back(row);  // settled by the abandon
  after.push_back("K2|korvane|CERTIFIEE");
  EXPECT_EQ(journal_rows(journal), after);
}

// The shared tail of every timeout error below.
const std::string kTimeout = "Timeout : pas de réponse du MCF dans les 30s";

INSTANTIATE_TEST_SUITE_P(
    Device, CertifyBillFailedStep,
    ::testing::Values(
        FailedStepCase{"opening_refused", kOpenCmd, [](const KorvaneRequest&, KorvanePeerAnswer&) {},
                       "Erreur MCF : Ouverture facture refusée : Refus", {}, false},
        // The device opened the invoice but its answer was lost.
        FailedStepCase{"opening_unanswered", std::nullopt,
                       [](const KorvaneRequest& r, KorvanePeerAnswer& a) { a.silent = r.cmd == kOpenCmd; },
                       "Résultat fiscal indéterminé : " + kTimeout, {"K1|korvane|EN_COURS"}, true},
        FailedStepCase{"article_refused_abandon_confirmed", std::nullopt,
                       [](const KorvaneRequest& r, KorvanePeerAnswer& a) {
                         // When article command 31h is refused, the driver abandons at once. A
                         // confirmed abandon leaves no row and nothing for the next bill.
                         if (r.cmd == 0x31) a.data = "E:Article";
                       },
                       "Erreur MCF : Ajout article refusé : Article", {}, false},
        FailedStepCase{"abandon_unconfirmed", std::nullopt,
                       [](const KorvaneRequest& r, KorvanePeerAnswer& a) {
                         if (r.cmd == 0x31) a.data = "E:Article";
                         // A silent 38h leaves the abandon unconfirmed, so the EN_COURS row stays
                         // for the next bill to settle.
                         if (r.cmd == kCloseCmd) a.silent = true;
                       },
                       "Résultat fiscal indéterminé : Résultat fiscal indéterminé : Erreur MCF : Ajout article "
                       "refusé : Article ; abandon Korvane 38h/C non confirmé : " +
                           kTimeout,
                       {"K1|korvane|EN_COURS"}, true},
        // A subtotal the device's own total does not match: the closing is refused and
        // nothing is signed; the invoice stays open on the device.
        FailedStepCase{"closing_refused", std::nullopt,
                       [](const KorvaneRequest& r, KorvanePeerAnswer& a) {
                         // 33h answers 1999.00, while the bill totals 2000.00.
                         if (r.cmd == 0x33) a.data = "1999.00";
                       },
                       "Erreur MCF : Clôture facture refusée : Le montant n'est pas valide", {"K1|korvane|EN_COURS"},
                       true},
        FailedStepCase{"closing_unanswered", std::nullopt,
                       [](const KorvaneRequest& r, KorvanePeerAnswer& a) { a.silent = r.cmd == kCloseCmd; },
                       "Résultat fiscal indéterminé : Résultat fiscal indéterminé : la commande finale Korvane 38h a "
                       "été envoyée sans réponse exploitable : " +
                           kTimeout,
                       // The next bill asks the device once whether that invoice stayed open.
                       {"K1|korvane|RESULTAT_INDETERMINE"}, true}),
    [](const auto& info) { return info.param.name; });

// The device signs the closing, but its answer reaches the driver as a lone NAK (noise
// on the line). The driver sends the closing again, and the device, with nothing open
// any more, refuses it. That refusal says nothing of the first copy: the bill is kept as
// possibly signed, and sending it again signs nothing.
TEST_F(CertifyBillMarks, ClosingRefusedAfterANakResendIsNeverSignedAgain) {
  std::mutex closings_mutex;
  std::vector<std::string> closings;  // the simulated device's answers to the closing
  KorvanePtyDevice device(simulated_device([&](const KorvaneRequest& r, KorvanePeerAnswer& a) {
    if (r.cmd != kCloseCmd || r.data == "C") return;
    const std::lock_guard lock(closings_mutex);
    closings.push_back(a.data);
    // Only the first closing's answer is replaced by a NAK. The simulator has already signed that
    // copy, so the resend finds no open invoice.
    a.nak_in_place_of_reply = closings.size() == 1;
  }));
  auto rt = runtime_for(device);
  // The device's own resends after a NAK.
  auto resending = fast_device();
  // With three resends allowed, the driver sends the closing again after the NAK.
  resending.exchange.nak_resends = 3;
  EXPECT_EQ(certify(rt, "K1", resending),
            error_reply("INV-K1",
                        "Résultat fiscal indéterminé : Résultat fiscal indéterminé : la commande finale Korvane 38h "
                        "a été renvoyée après un NAK et le premier envoi a pu être signé : Erreur MCF : Clôture "
                        "facture refusée : Aucune facture ouverte"));
  {
    const std::lock_guard lock(closings_mutex);
    ASSERT_EQ(closings.size(), 2u);
    EXPECT_FALSE(closings[0].starts_with("E:")) << "the first copy was signed: " << closings[0];
    EXPECT_EQ(closings[1], "E:Aucune facture ouverte");
  }
  EXPECT_TRUE(cap.contains("WARN e_ovanti_driver::driver::serial: [MCF] NAK reçu (tentative 1/3), relance avec SEQ="));
  EXPECT_EQ(journal_rows(journal), std::vector<std::string>{"K1|korvane|RESULTAT_INDETERMINE"});

  // The second attempt is answered from the RESULTAT_INDETERMINE row, and no request reaches the
  // device.
  const std::size_t from = device.peer().requests().size();
  EXPECT_EQ(certify(rt, "K1", resending),
            error_reply("INV-K1", "Résultat fiscal indéterminé : " + std::string(kClosingSentText)));
  EXPECT_EQ(device.peer().requests().size(), from) << "answered from the journal, nothing sent";
  EXPECT_EQ(journal_rows(journal), std::vector<std::string>{"K1|korvane|RESULTAT_INDETERMINE"});
}

// Rows left by an interrupted certification (a killed driver): the device's answer to
// the abandon decides whether they are settled.
struct InterruptedCase {
  std::string name;
  // What the simulated device answers to 38h/C.
  std::string abandon_answer;
  std::string key;  // the bill sent next
  std::string reply;  // empty: success
  std::vector<std::string> rows;
};
void PrintTo(const InterruptedCase& c, std::ostream* os) { *os << c.name; }

class CertifyBillAfterInterruption : public CertifyBillMarks, public ::testing::WithParamInterface<InterruptedCase> {};

TEST_P(CertifyBillAfterInterruption, AbandonsFirst) {
  const auto& c = GetParam();
  KorvanePtyDevice device(simulated_device([&](const KorvaneRequest& r, KorvanePeerAnswer& a) {
    if (r.cmd == kCloseCmd && r.data == "C") a.data = c.abandon_answer;
  }));
  auto rt = runtime_for(device);
  // A first bill creates the journal. K9 is then inserted as a leftover EN_COURS row, with the
  // hash of the bill sent as K9, so a same-key case passes the hash check.
  certify(rt, "K0");  // opens the journal
  ASSERT_TRUE(journal_exec(journal, "INSERT INTO operations VALUES ('K9', '" + bill_request_hash(sample_bill("K9")) +
                                        "', 'korvane', 'EN_COURS', NULL, NULL, 't')"));
  const auto reply = certify(rt, c.key);
  if (c.reply.empty()) {
    EXPECT_TRUE(reply.find(R"("status":"success")") != std::string::npos) << reply;
  } else {
    EXPECT_EQ(reply, error_reply("INV-" + c.key, c.reply));
  }
  EXPECT_EQ(journal_rows(journal), c.rows);
  // K9 counts as settled when its EN_COURS row is no longer among the expected rows.
  const bool settled = std::ranges::find(c.rows, "K9|korvane|EN_COURS") == c.rows.end();
  // The settling line says what the device answered: "abandonnée" only when the abandon
  // took an open invoice.
  const bool refused = c.abandon_answer == "E:Panne";
  const bool nothing_open = c.name.ends_with("nothing_open");
  const std::string line =
      refused ? "[wss] Certification interrompue (clé 'K9') : abandon refusé par le MCF, mais aucune facture n'y "
                "était ouverte (ouverture suivante acceptée)"
      : nothing_open
          ? "[wss] Certification interrompue (clé 'K9') : aucune facture n'était ouverte sur le MCF (réponse à "
            "l'abandon avant la facture suivante)"
          : "[wss] Facture laissée ouverte sur le MCF par une certification interrompue (clé 'K9') : abandonnée avant "
            "la facture suivante";
  // The chosen WARN line appears only when K9 is settled.
  EXPECT_EQ(cap.contains("WARN e_ovanti_driver::ws_client: " + line), settled);
  EXPECT_EQ(cap.contains("abandonnée avant la facture suivante"), settled && !refused && !nothing_open);
}

// A closing that went out without an answer. When it never reached the device, its
// invoice stays open (unsigned); when the device took it and signed, nothing is open and
// the journal must not say that an open invoice was abandoned (the operator would take
// the bill for unsigned). Either way the next bill asks the device once with an abandon;
// the key still waits for the operator.
struct LostClosingCase {
  std::string name;
  std::string abandon_answer;
  // Whether the abandon answer means an open invoice was dropped. That is exactly when the
  // operator warning is logged.
  bool invoice_was_open;
  // The text stored in K8's error column after the abandon.
  std::string note;
};
void PrintTo(const LostClosingCase& c, std::ostream* os) { *os << c.name; }

class CertifyBillAfterLostClosing : public CertifyBillMarks, public ::testing::WithParamInterface<LostClosingCase> {};

TEST_P(CertifyBillAfterLostClosing, AbandonsOnceAndNotesWhatTheDeviceSaid) {
  const auto& c = GetParam();
  KorvanePtyDevice device(simulated_device([&](const KorvaneRequest& r, KorvanePeerAnswer& a) {
    if (r.cmd == kCloseCmd && r.data == "C") a.data = c.abandon_answer;
  }));
  auto rt = runtime_for(device);
  certify(rt, "K0");  // opens the journal
  // K8 is inserted as RESULTAT_INDETERMINE, a closing that went out without an answer.
  ASSERT_TRUE(journal_exec(journal, "INSERT INTO operations VALUES ('K8', '" + bill_request_hash(sample_bill("K8")) +
                                        "', 'korvane', 'RESULTAT_INDETERMINE', NULL, NULL, 't')"));
  const std::size_t from = device.peer().requests().size();
  const auto first = certify(rt, "K1");
  EXPECT_TRUE(first.find(R"("status":"success")") != std::string::npos) << first;
  // The first bill after it abandons before its opening, whatever the device then answers.
  EXPECT_TRUE(abandons_before_opening(device.peer().requests(), from));
  EXPECT_EQ(cap.contains("WARN e_ovanti_driver::ws_client: [wss] Clôture interrompue (clé 'K8') : une facture "
                         "ouverte a été abandonnée sur le MCF avant la facture suivante ; vérifiez sur le MCF si la "
                         "clôture avait été prise"),
            c.invoice_was_open);
  // K8 keeps its status; only its error column records what the device said.
  EXPECT_EQ(testing::journal_rows_of(journal, "operation_key, status, coalesce(error, '-')"),
            (std::vector<std::string>{"K0|CERTIFIEE|-", "K1|CERTIFIEE|-", "K8|RESULTAT_INDETERMINE|" + c.note}));

  const std::size_t again = device.peer().requests().size();
  const auto second = certify(rt, "K2");
  EXPECT_TRUE(second.find(R"("status":"success")") != std::string::npos) << second;
  // The abandon is sent once. With the note written, the next bill does not ask the device again.
  EXPECT_FALSE(abandons_before_opening(device.peer().requests(), again)) << "asked once";
  // K8 itself is still refused from the journal.
  EXPECT_EQ(certify(rt, "K8"),
            error_reply("INV-K8", "Résultat fiscal indéterminé : " + std::string(kClosingSentText)));
}

// E:ANNULEE counts as an open invoice abandoned, and "E:Aucune facture ouverte" as nothing open.
// Each gives its own note.
INSTANTIATE_TEST_SUITE_P(
    Device, CertifyBillAfterLostClosing,
    ::testing::Values(LostClosingCase{"never_reached_the_device", "E:ANNULEE", true,
                                      "abandon 38h/C avant la facture suivante : une facture ouverte a été abandonnée"},
                      LostClosingCase{"taken_by_the_device", "E:Aucune facture ouverte", false,
                                      "abandon 38h/C avant la facture suivante : aucune facture ouverte"}),
    [](const auto& info) { return info.param.name; });

// The tail of the reply when the abandon for K9 is refused and K9 itself is sent next.
const std::string kUnconfirmedAbandon = "abandon Korvane 38h/C non confirmé : Erreur MCF : Abandon facture refusé : Panne";

// Answers are matched after trimming and without regard to case, so "E: Annulée " and "E: aucune
// facture OUVERTE" are understood. A refusal such as E:Panne blocks only a bill with the same key;
// another key goes on once its opening is accepted, and K9 is then settled.
INSTANTIATE_TEST_SUITE_P(
    Device, CertifyBillAfterInterruption,
    ::testing::Values(
        InterruptedCase{"same_key_was_open", "E: Annulée ", "K9", "",
                        {"K0|korvane|CERTIFIEE", "K9|korvane|CERTIFIEE"}},
        InterruptedCase{"same_key_nothing_open", "E:Aucune facture ouverte", "K9", "",
                        {"K0|korvane|CERTIFIEE", "K9|korvane|CERTIFIEE"}},
        InterruptedCase{"other_key_nothing_open", "E: aucune facture OUVERTE", "K1", "",
                        {"K0|korvane|CERTIFIEE", "K1|korvane|CERTIFIEE"}},
        InterruptedCase{"same_key_unconfirmed", "E:Panne", "K9",
                        "Résultat fiscal indéterminé : Résultat fiscal indéterminé : facture laissée ouverte par une "
                        "certification interrompue ; " +
                            kUnconfirmedAbandon,
                        {"K0|korvane|CERTIFIEE", "K9|korvane|EN_COURS"}},
        // Another refusal, but the device then takes the opening: nothing was open.
        InterruptedCase{"other_key_abandon_refused", "E:Panne", "K1", "",
                        {"K0|korvane|CERTIFIEE", "K1|korvane|CERTIFIEE"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace eovanti
