// The durable marks of a certification under way: each transition from each state of a
// key's row, the rows the lookup then sees, and a journal written before these marks
// existed (certified rows only) read and extended by them.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "driver/logging/log.hpp"
#include "driver/operations/certification_marks.hpp"
#include "driver/operations/certified_operations.hpp"
#include "driver/operations/journal_sql.hpp"
#include "driver/operations/operation_journal.hpp"
#include "driver/tests/operations/journal_test_support.hpp"

namespace eovanti {
namespace {

using journal_test::Inspector;
using journal_test::Row;
using journal_test::TempDir;
using journal_test::sample_result;

// Both hashes are 64 characters long. state() reports only the first character of the stored hash,
// so an expected "a" or "b" shows which of the two hashes the row holds.
const std::string kHash = std::string(64, 'a');
const std::string kOtherHash = std::string(64, 'b');

// A fixed day at 08:00 UTC plus `millis`. For example, at(5) is written to the row as an
// updated_at ending in ".005+00:00", and at(6) and at(7) end in ".006" and ".007".
std::chrono::system_clock::time_point at(int millis) {
  using namespace std::chrono;
  return sys_days{year{2024} / 5 / 1} + hours{8} + milliseconds{millis};
}

// Members are built in declaration order: the temporary directory first, then the path inside it,
// then the journal on that path. Moving `journal` above `tmp` or `path` would build it on an empty
// path.
class CertificationMarks : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string path = tmp / "ops.sqlite3";
  OperationJournal journal{path, 1};

  // The key's row with this status (none: no row), as an earlier run left it.
  void put(const std::optional<std::string>& status, const std::string& hash = kHash) {
    // The lock is taken even when no row is wanted. This means every case starts from the same
    // journal, and the raw insert below finds the operations table in place.
    ASSERT_TRUE(lock_journal(journal).has_value());
    if (!status) return;
    Inspector db(path);
    // Only a CERTIFIEE row gets a stored result (the serialized F-0). Any other status gets a NULL
    // result. The seven values go in table order: key, hash, kind, status, result, error (NULL),
    // and updated_at 'avant'. A row left untouched therefore shows "avant" in state().
    const std::string result = *status == "CERTIFIEE" ? "'" + serialize_invoice_result(sample_result("F-0")) + "'" : "NULL";
    ASSERT_TRUE(db.exec("INSERT INTO operations VALUES ('K', '" + hash + "', 'korvane', '" + *status + "', " + result +
                        ", NULL, 'avant')"));
  }

  // "status|hash-initial|updated_at" of the key's row, or "none".
  std::string state() {
    // Reads through a separate Inspector connection. The status, hash and updated_at of the K row
    // are dereferenced as they are, so they must not be NULL.
    Inspector db(path);
    for (const auto& row : db.rows()) {
      if (row.operation_key == "K")
        return *row.status + "|" + row.request_hash->substr(0, 1) + "|" + *row.updated_at;
    }
    return "none";
  }
};

// One transition applied to a key's row in each state: the state after it, or the
// error it gives (the row then unchanged).
struct TransitionCase {
  std::string name;
  // No value means that no row exists for the key before the transition.
  std::optional<std::string> before;
  std::string transition;  // opening, closing, refused, clear
  std::string after;       // the state, or "error: {text}"
};
// gtest prints each case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

class MarkTransitions : public CertificationMarks, public ::testing::WithParamInterface<TransitionCase> {};

// Each transition name selects exactly one call. The opening always writes kOtherHash at at(5), so
// a successful opening shows "b" and ".005" in the state.
TEST_P(MarkTransitions, FromEachState) {
  const auto& c = GetParam();
  put(c.before);
  Status done;
  if (c.transition == "opening") done = mark_invoice_opening(journal, "K", kOtherHash, "korvane", at(5));
  if (c.transition == "closing") done = mark_invoice_closing(journal, "K", at(6));
  if (c.transition == "refused") done = mark_closing_refused(journal, "K", at(7));
  if (c.transition == "clear") done = clear_invoice_opening(journal, "K");
  // An expected error is stored with the prefix "error: ", which is 7 characters. substr(7) strips
  // it before the comparison with the displayed error.
  if (c.after.starts_with("error: ")) {
    ASSERT_FALSE(done);
    EXPECT_EQ(error_display(done.error()), c.after.substr(7));
  } else {
    // The streamed message is only evaluated when the expectation fails, so done.error() is only
    // read when `done` holds an error.
    EXPECT_TRUE(done) << error_display(done.error());
    EXPECT_EQ(state(), c.after);
  }
}

// Three refusal texts shared by the cases below: one each for opening, closing and refused marks
// applied to a row in the wrong state.
const std::string kOpeningRefused =
    "error: Erreur interne : Marquage de la facture ouverte : la clé 'K' n'est pas libre (certifiée ou clôture déjà "
    "envoyée) dans le registre fiscal";
const std::string kClosingRefused =
    "error: Erreur interne : Marquage de la clôture envoyée : la clé 'K' n'est pas en cours dans le registre fiscal";
const std::string kRefusedRefused =
    "error: Erreur interne : Marquage de la clôture refusée : la clé 'K' n'est pas en clôture dans le registre fiscal";

// Traced cases: opening replaces an absent, EN_COURS or REJETEE row with EN_COURS and hash b.
// Closing turns EN_COURS into RESULTAT_INDETERMINE and keeps hash a. A refused closing turns it
// back into EN_COURS. Clear removes only an EN_COURS row and leaves the other states at "avant".
// The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Journal, MarkTransitions,
    ::testing::Values(
        TransitionCase{"opening_new_key", std::nullopt, "opening", "EN_COURS|b|2024-05-01T08:00:00.005+00:00"},
        TransitionCase{"opening_after_interrupted", "EN_COURS", "opening", "EN_COURS|b|2024-05-01T08:00:00.005+00:00"},
        TransitionCase{"opening_over_rejected", "REJETEE", "opening", "EN_COURS|b|2024-05-01T08:00:00.005+00:00"},
        TransitionCase{"opening_certified", "CERTIFIEE", "opening", kOpeningRefused},
        TransitionCase{"opening_closing_sent", "RESULTAT_INDETERMINE", "opening", kOpeningRefused},
        TransitionCase{"closing_open", "EN_COURS", "closing", "RESULTAT_INDETERMINE|a|2024-05-01T08:00:00.006+00:00"},
        TransitionCase{"closing_without_row", std::nullopt, "closing", kClosingRefused},
        TransitionCase{"closing_certified", "CERTIFIEE", "closing", kClosingRefused},
        TransitionCase{"refused_closing_sent", "RESULTAT_INDETERMINE", "refused",
                       "EN_COURS|a|2024-05-01T08:00:00.007+00:00"},
        TransitionCase{"refused_certified", "CERTIFIEE", "refused", kRefusedRefused},
        TransitionCase{"clear_open", "EN_COURS", "clear", "none"},
        TransitionCase{"clear_without_row", std::nullopt, "clear", "none"},
        TransitionCase{"clear_keeps_closing_sent", "RESULTAT_INDETERMINE", "clear", "RESULTAT_INDETERMINE|a|avant"},
        TransitionCase{"clear_keeps_certified", "CERTIFIEE", "clear", "CERTIFIEE|a|avant"}),
    [](const auto& info) { return info.param.name; });

// The road of a bill the device signed, and what the lookup answers at each step.
TEST_F(CertificationMarks, SignedBillRoadAndTheLookupAtEachStep) {
  // Opening a key marks it EN_COURS. The lookup then answers with an empty JournalLookup, exactly
  // as for an absent key, and the key is listed as an interrupted opening.
  ASSERT_TRUE(mark_invoice_opening(journal, "K", kHash, "korvane", at(1)));
  EXPECT_EQ(lookup_certified_operation(journal, "K", kHash), Result<JournalLookup>(JournalLookup()))
      << "an interrupted opening is certified again (after its abandon)";
  EXPECT_EQ(interrupted_openings(journal), Result<std::vector<std::string>>(std::vector<std::string>{"K"}));

  // After the closing mark, the capture starts. Only one WARN line is expected across both
  // lookups: the lookup with the same hash reports the closing as sent, while the lookup with
  // another hash fails validation first and logs nothing. The key also leaves the interrupted
  // openings.
  ASSERT_TRUE(mark_invoice_closing(journal, "K", at(2)));
  LogCapture cap;
  EXPECT_EQ(lookup_certified_operation(journal, "K", kHash),
            Result<JournalLookup>(fail(DriverError::result_indeterminate(
                "la clôture 38h de cette facture a été envoyée par une certification interrompue ; vérifiez sur le "
                "MCF si elle a été signée (elle ne sera pas certifiée à nouveau automatiquement)"))));
  EXPECT_EQ(lookup_certified_operation(journal, "K", kOtherHash),
            Result<JournalLookup>(
                fail(DriverError::validation("La clé d'idempotence 'K' existe déjà avec un contenu différent"))));
  EXPECT_EQ(interrupted_openings(journal), Result<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_EQ(cap.lines(), std::vector<std::string>{
                             "WARN e_ovanti_driver::driver::operations: [operations] Clé K : clôture 38h envoyée par "
                             "une certification interrompue ; vérification du MCF requise avant tout nouvel envoi"});

  // Recording over the RESULTAT_INDETERMINE row leaves a single CERTIFIEE row. Its error is NULL
  // and its updated_at is at(3).
  ASSERT_TRUE(record_certified_operation(journal, "K", kHash, "korvane", sample_result("F-1"), at(3)));
  EXPECT_EQ(lookup_certified_operation(journal, "K", kHash), Result<JournalLookup>(sample_result("F-1")));
  Inspector db(path);
  EXPECT_EQ(db.rows(), (std::vector<Row>{{"K", kHash, "korvane", "CERTIFIEE",
                                          serialize_invoice_result(sample_result("F-1")), std::nullopt,
                                          "2024-05-01T08:00:00.003+00:00"}}));
}

TEST_F(CertificationMarks, InterruptedOpeningsAreListedAndSettledTogether) {
  // Opened in the order B, A, C. C is then closed, and D is recorded directly without any opening.
  // Only the EN_COURS keys A and B are listed, sorted rather than in write order.
  for (const char* key : {"B", "A", "C"}) ASSERT_TRUE(mark_invoice_opening(journal, key, kHash, "korvane", at(1)));
  ASSERT_TRUE(mark_invoice_closing(journal, "C", at(2)));
  ASSERT_TRUE(record_certified_operation(journal, "D", kHash, "korvane", sample_result("F-4"), at(3)));
  const auto open = interrupted_openings(journal);
  ASSERT_TRUE(open);
  EXPECT_EQ(*open, (std::vector<std::string>{"A", "B"}));

  // Keys C and D are passed as well, but their rows survive. Settling an empty list also succeeds.
  ASSERT_TRUE(settle_interrupted_openings(journal, {"A", "B", "C", "D"}));
  Inspector db(path);
  EXPECT_EQ(db.column("SELECT operation_key || '|' || status FROM operations ORDER BY operation_key"),
            (std::vector<std::string>{"C|RESULTAT_INDETERMINE", "D|CERTIFIEE"}))
      << "only rows still EN_COURS are settled";
  EXPECT_TRUE(settle_interrupted_openings(journal, {}));
}

TEST_F(CertificationMarks, ClosingsSentWithoutAnswerAreAskedAboutOnce) {
  // A and B are opened then closed. C is only opened and stays EN_COURS.
  for (const char* key : {"B", "A", "C"}) {
    ASSERT_TRUE(mark_invoice_opening(journal, key, kHash, "korvane", at(1)));
    if (std::string(key) != "C") ASSERT_TRUE(mark_invoice_closing(journal, key, at(2)));
  }
  EXPECT_EQ(unchecked_closings(journal), Result<std::vector<std::string>>(std::vector<std::string>{"A", "B"}));
  auto both = interrupted_rows(journal);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->openings, std::vector<std::string>{"C"});
  EXPECT_EQ(both->closings, (std::vector<std::string>{"A", "B"}));
  // The note goes to A and C. C is EN_COURS, so only A is noted. The note lands in A's error
  // column ("vu"), and only B is left unchecked.
  ASSERT_TRUE(note_closings_checked(journal, {"A", "C"}, "vu"));
  EXPECT_EQ(unchecked_closings(journal), Result<std::vector<std::string>>(std::vector<std::string>{"B"}));
  both = interrupted_rows(journal);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->openings, std::vector<std::string>{"C"}) << "a note never hides an open invoice";
  EXPECT_EQ(both->closings, std::vector<std::string>{"B"});
  Inspector db(path);
  EXPECT_EQ(db.column("SELECT operation_key || '|' || status || '|' || coalesce(error, '-') FROM operations ORDER BY 1"),
            (std::vector<std::string>{"A|RESULTAT_INDETERMINE|vu", "B|RESULTAT_INDETERMINE|-", "C|EN_COURS|-"}));
  // A noted closing still answers with the same indeterminate result as an unnoted one.
  EXPECT_EQ(lookup_certified_operation(journal, "A", kHash),
            Result<JournalLookup>(fail(DriverError::result_indeterminate(std::string(kClosingSentText)))))
      << "still never certified again by itself";
}

// The keys come in byte order whatever order their rows were written in: upper case
// before lower case, a multi-byte UTF-8 key (lead byte 0xC3) after every ASCII one.
TEST_F(CertificationMarks, InterruptedKeysComeInByteOrder) {
  const std::vector<std::string> written = {"\xC3\xA9t\xC3\xA9", "b", "Z", "B", "a-2", "a-10"};
  // The order is byte-wise, not numeric: "a-10" comes before "a-2" because '1' sorts before '2'.
  const std::vector<std::string> byte_order = {"B", "Z", "a-10", "a-2", "b", "\xC3\xA9t\xC3\xA9"};
  for (const auto& key : written) ASSERT_TRUE(mark_invoice_opening(journal, key, kHash, "korvane", at(1)));
  auto rows = interrupted_rows(journal);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->openings, byte_order);
  EXPECT_TRUE(rows->closings.empty());
  // Closing every key moves all of them from openings to closings, and they keep the same order.
  for (const auto& key : written) ASSERT_TRUE(mark_invoice_closing(journal, key, at(2)));
  rows = interrupted_rows(journal);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->openings.empty());
  EXPECT_EQ(rows->closings, byte_order);
  Inspector db(path);
  EXPECT_EQ(db.column("SELECT operation_key FROM operations ORDER BY operation_key"), byte_order)
      << "the journal's own order of the keys";
}

// The trigger aborts deletion of B's row only. A is still listed afterwards, so the failed
// settlement leaves A's row in place as well. The error carries the operation's label and the
// trigger's message.
TEST_F(CertificationMarks, FailedSettlementRemovesNothing) {
  for (const char* key : {"A", "B"}) ASSERT_TRUE(mark_invoice_opening(journal, key, kHash, "korvane", at(1)));
  Inspector db(path);
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE DELETE ON operations WHEN OLD.operation_key = 'B' "
                      "BEGIN SELECT RAISE(ABORT, 'disque plein'); END;"));
  const auto settled = settle_interrupted_openings(journal, {"A", "B"});
  ASSERT_FALSE(settled);
  EXPECT_EQ(error_display(settled.error()), "Erreur interne : Levée des factures interrompues : disque plein");
  EXPECT_EQ(interrupted_openings(journal), Result<std::vector<std::string>>(std::vector<std::string>{"A", "B"}));
}

// A journal file as the driver wrote it before these marks existed: the same schema
// and owner, certified rows only. The new code replays them, refuses a changed
// request, finds no interrupted opening, and marks a new bill beside them.
TEST_F(CertificationMarks, JournalWrittenBeforeTheMarksIsReadAndExtended) {
  {
    // The old journal is built by hand: the schema batch, the owner table with its single row (1,
    // 1), and two certified rows. The connection lives in its own block, so it is closed before
    // the journal reads the file.
    auto conn = SqliteConnection::open_read_write(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(journal_sql::kSchemaBatch));
    ASSERT_TRUE(conn->execute(journal_sql::kCreateOwnerTable));
    ASSERT_TRUE(conn->execute("INSERT INTO journal_owner VALUES (1, 1)"));
    for (const char* key : {"old-1", "old-2"}) {
      auto st = conn->prepare(journal_sql::kRecordCertified);
      ASSERT_TRUE(st);
      const std::string json = serialize_invoice_result(sample_result(std::string("F-") + key));
      // The range-for init-statement numbers the bound parameters 1 to 6: key, hash, kind, status,
      // result and time. The time has no fractional seconds.
      for (int i = 1; const std::string& text : {std::string(key), kHash, std::string("korvane"),
                                                  std::string("CERTIFIEE"), json, std::string("2023-01-02T03:04:05+00:00")})
        ASSERT_TRUE(st->bind_text(i++, text));
      ASSERT_TRUE(st->run());
    }
  }
  EXPECT_EQ(lookup_certified_operation(journal, "old-1", kHash), Result<JournalLookup>(sample_result("F-old-1")));
  EXPECT_EQ(lookup_certified_operation(journal, "old-2", kOtherHash),
            Result<JournalLookup>(
                fail(DriverError::validation("La clé d'idempotence 'old-2' existe déjà avec un contenu différent"))));
  EXPECT_EQ(interrupted_openings(journal), Result<std::vector<std::string>>(std::vector<std::string>{}));
  // Opening a key whose row is CERTIFIEE is refused, whether the row was written by old or new
  // code.
  EXPECT_FALSE(mark_invoice_opening(journal, "old-1", kHash, "korvane", at(1))) << "a certified key is never reopened";

  // A new key goes through opening, closing and recording beside the old rows. The old rows keep
  // their updated_at unchanged.
  ASSERT_TRUE(mark_invoice_opening(journal, "new", kHash, "korvane", at(1)));
  ASSERT_TRUE(mark_invoice_closing(journal, "new", at(2)));
  ASSERT_TRUE(record_certified_operation(journal, "new", kHash, "korvane", sample_result("F-new"), at(3)));
  Inspector db(path);
  EXPECT_EQ(db.column("SELECT operation_key || '|' || status || '|' || updated_at FROM operations ORDER BY 1"),
            (std::vector<std::string>{"new|CERTIFIEE|2024-05-01T08:00:00.003+00:00",
                                      "old-1|CERTIFIEE|2023-01-02T03:04:05+00:00",
                                      "old-2|CERTIFIEE|2023-01-02T03:04:05+00:00"}));
}

}  // namespace
}  // namespace eovanti
