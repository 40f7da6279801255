/*
 * Checks how the journal lookup answers for hand-written rows of every status, including malformed
 * result, BLOB and hash-mismatch cases. It also checks that recording replaces any earlier row of
 * a key, that keys and texts are bound as parameters, that statement and opening errors carry a
 * per-operation label, and that the connection stays usable after a statement failure. The
 * asynchronous wrappers are driven to completion through an McfRuntime by run_sync, including a
 * poisoned lock and a runtime without a journal. Finally, it checks that the in-memory
 * RecentCertifications evicts its first-remembered key at capacity and only answers for a key
 * after the journal has returned it.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "driver/config/profile_config.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/operations/certified_operations.hpp"
#include "driver/operations/operation_journal.hpp"
#include "driver/operations/recent_certifications.hpp"
#include "driver/tests/operations/journal_test_support.hpp"

namespace eovanti {
namespace {

using journal_test::Inspector;
using journal_test::Row;
using journal_test::TempDir;
using journal_test::sample_result;

const std::string kHash = std::string(64, 'a');
const std::string kOtherHash = std::string(64, 'b');

// A fixed day at 08:30 UTC plus `micros`. The written time drops fractional zeros in groups:
// at(123456) gives ".123456", at(1000) gives ".001", and at(0) gives no fraction at all.
std::chrono::system_clock::time_point at(int micros) {
  using namespace std::chrono;
  return sys_days{year{2024} / 5 / 1} + hours{8} + minutes{30} + microseconds{micros};
}

class CertifiedOperationsTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string path = tmp / "ops.db";
  OperationJournal journal{path, 1};

  // `values` is a parenthesized tuple of the seven columns. It is inserted through a raw
  // connection after the journal has been locked once.
  void put_row(const std::string& values) {
    ASSERT_TRUE(lock_journal(journal).has_value());
    Inspector db(path);
    ASSERT_TRUE(db.exec("INSERT INTO operations VALUES " + values)) << values;
  }
};

TEST_F(CertifiedOperationsTest, LookupTable) {
  const auto stored = sample_result("F-1");
  const std::string json = serialize_invoice_result(stored);
  const auto no_total = sample_result("F-2", std::nullopt);
  put_row("('same', '" + kHash + "', 'korvane', 'CERTIFIEE', '" + json + "', NULL, 't')");
  put_row("('nototal', '" + kHash + "', 'korvane', 'CERTIFIEE', '" + serialize_invoice_result(no_total) +
          "', NULL, 't')");
  // The rows cover: a NULL result, a result missing a field, text that is not JSON under the other
  // hash, a BLOB in the hash column, and a BLOB in the error column.
  put_row("('nullres', '" + kHash + "', 'korvane', 'CERTIFIEE', NULL, NULL, 't')");
  put_row("('badres', '" + kHash + "', 'korvane', 'CERTIFIEE', '{\"qr_code\":\"x\"}', NULL, 't')");
  put_row("('badres-other', '" + kOtherHash + "', 'korvane', 'CERTIFIEE', 'nope', NULL, 't')");
  put_row("('blobhash', X'00', 'korvane', 'CERTIFIEE', NULL, NULL, 't')");
  put_row("('bloberror', '" + kHash + "', 'korvane', 'CERTIFIEE', '" + json + "', X'01', 't')");
  put_row("('rejected', '" + kHash + "', 'korvane', 'REJETEE', '" + json + "', 'refusée', 't')");
  put_row("('pending', '" + kHash + "', 'korvane', 'EN_COURS', NULL, NULL, 't')");
  put_row("('undetermined', '" + kHash + "', 'korvane', 'RESULTAT_INDETERMINE', NULL, 'x', 't')");

  struct Case {
    std::string key;
    std::string hash;
    Result<JournalLookup> expected;
  };
  // REJETEE and EN_COURS rows answer like an absent key for either hash. A CERTIFIEE row without a
  // result is indeterminate under its own hash and a validation error under another hash. The BLOB
  // messages give column index 1 for request_hash and index 5 for error.
  const Case cases[] = {
      {"absent", kHash, JournalLookup()},
      {"same", kHash, JournalLookup(stored)},
      {"nototal", kHash, JournalLookup(no_total)},
      {"same", kOtherHash,
       fail(DriverError::validation("La clé d'idempotence 'same' existe déjà avec un contenu différent"))},
      {"nullres", kHash, fail(DriverError::result_indeterminate("opération certifiée sans résultat enregistré"))},
      {"nullres", kOtherHash,
       fail(DriverError::validation("La clé d'idempotence 'nullres' existe déjà avec un contenu différent"))},
      {"badres", kHash,
       fail(DriverError::internal(
           "Résultat fiscal enregistré invalide : missing field `security_code` at line 1 column 15"))},
      // The stored result is checked before the hash.
      {"badres-other", kHash,
       fail(DriverError::internal("Résultat fiscal enregistré invalide : expected ident at line 1 column 2"))},
      {"blobhash", kHash,
       fail(DriverError::internal(
           "Lecture du registre fiscal : type de colonne inattendu BLOB à l'index 1 (request_hash)"))},
      {"bloberror", kHash,
       fail(DriverError::internal("Lecture du registre fiscal : type de colonne inattendu BLOB à l'index 5 (error)"))},
      {"rejected", kHash, JournalLookup()},
      {"pending", kOtherHash, JournalLookup()},
      // The closing of this key went out: never certified again by itself.
      {"undetermined", kHash, fail(DriverError::result_indeterminate(std::string(kClosingSentText)))},
      {"undetermined", kOtherHash,
       fail(DriverError::validation("La clé d'idempotence 'undetermined' existe déjà avec un contenu différent"))},
      {"pending", kHash, JournalLookup()},
  };
  for (const auto& c : cases) {
    // Streaming the key names the failing case.
    EXPECT_EQ(lookup_certified_operation(journal, c.key, c.hash), c.expected) << c.key;
  }
}

TEST_F(CertifiedOperationsTest, RecordInsertsThenReplacesAnyRowOfTheKey) {
  // An earlier REJETEE row under k1, with another hash and another kind, is replaced by the first
  // record.
  put_row("('k1', 'old', 'datamega', 'REJETEE', NULL, 'refusée', 'avant')");
  const std::string k1_first_json = serialize_invoice_result(sample_result("F-1"));
  ASSERT_TRUE(record_certified_operation(journal, "k1", kHash, "korvane", sample_result("F-1"), at(123456)));
  // at(0) produces a time with no fraction, as the expected k2 row shows.
  ASSERT_TRUE(record_certified_operation(journal, "k2", kHash, "datamega", sample_result("F-2", std::nullopt), at(0)));

  Inspector db(path);
  EXPECT_EQ(db.rows(), (std::vector<Row>{
                           {"k1", kHash, "korvane", "CERTIFIEE", k1_first_json, std::nullopt,
                            "2024-05-01T08:30:00.123456+00:00"},
                           {"k2", kHash, "datamega", "CERTIFIEE", serialize_invoice_result(sample_result("F-2", std::nullopt)),
                            std::nullopt, "2024-05-01T08:30:00+00:00"},
                       }));
  EXPECT_EQ(lookup_certified_operation(journal, "k1", kHash), Result<JournalLookup>(sample_result("F-1")));

  // Recording again under k1: still one row, with hash, kind, result and time replaced.
  ASSERT_TRUE(record_certified_operation(journal, "k1", kOtherHash, "datamega", sample_result("F-9"), at(1000)));
  // Still two rows: k1 was overwritten in place and no duplicate was added. at(1000) is written as
  // ".001".
  const auto rows = db.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{"k1", kOtherHash, "datamega", "CERTIFIEE", serialize_invoice_result(sample_result("F-9")),
                          std::nullopt, "2024-05-01T08:30:00.001+00:00"}));
  EXPECT_EQ(lookup_certified_operation(journal, "k1", kOtherHash), Result<JournalLookup>(sample_result("F-9")));
}

TEST_F(CertifiedOperationsTest, KeysAndTextsAreBoundNotSpliced) {
  // The key holds SQL text. Because it is bound as a parameter, it is stored verbatim and the
  // table survives. The apostrophes in the kind and the invoice number round-trip unchanged.
  const std::string key = "x'); DROP TABLE operations; --";
  ASSERT_TRUE(record_certified_operation(journal, key, kHash, "korvane'", sample_result("F'1"), at(0)));
  EXPECT_EQ(lookup_certified_operation(journal, key, kHash), Result<JournalLookup>(sample_result("F'1")));
  EXPECT_EQ(Inspector(path).column("SELECT operation_key FROM operations"), std::vector<std::string>{key});
}

// A statement refused by an authorizer on the journal's own connection.
int deny_all(void*, int action, const char*, const char*, const char*, const char*) {
  // Denies SELECT and INSERT actions and allows every other action, so both lookup and record fail
  // at preparation.
  return action == SQLITE_SELECT || action == SQLITE_INSERT ? SQLITE_DENY : SQLITE_OK;
}

TEST_F(CertifiedOperationsTest, StatementFailuresAreLabelledAndKeepTheConnection) {
  {
    // The authorizer is set through the guard's raw connection inside a block, so the guard is
    // released before the calls that need the lock.
    auto g = lock_journal(journal);
    ASSERT_TRUE(g.has_value());
    sqlite3_set_authorizer(g->connection().raw(), deny_all, nullptr);
  }
  EXPECT_EQ(lookup_certified_operation(journal, "k", kHash),
            Result<JournalLookup>(fail(DriverError::internal("Lecture du registre fiscal : not authorized"))));
  EXPECT_EQ(record_certified_operation(journal, "k", kHash, "korvane", sample_result("F"), at(0)),
            Status(fail(DriverError::internal("Enregistrement de la facture certifiée : not authorized"))));
  // The failures leave the journal open. Once the authorizer is removed, the same connection
  // records a row.
  EXPECT_TRUE(journal.is_open());
  {
    auto g = lock_journal(journal);
    ASSERT_TRUE(g.has_value());
    sqlite3_set_authorizer(g->connection().raw(), nullptr, nullptr);
  }
  EXPECT_TRUE(record_certified_operation(journal, "k", kHash, "korvane", sample_result("F"), at(0)));
  EXPECT_TRUE(Inspector(path).rows().size() == 1);
}

TEST_F(CertifiedOperationsTest, OpeningErrorsReachBothOperations) {
  // A regular file sits where the journal's directory must be. Both operations return the same
  // directory-creation error, including the OS error text.
  journal_test::write_file(tmp / "file", "x");
  OperationJournal broken(tmp / "file/ops.db", 1);
  const auto expected = DriverError::internal("Création du dossier du registre " + (tmp / "file") +
                                              " : File exists (os error 17)");
  EXPECT_EQ(lookup_certified_operation(broken, "k", kHash), Result<JournalLookup>(fail(expected)));
  EXPECT_EQ(record_certified_operation(broken, "k", kHash, "korvane", sample_result("F"), at(0)), Status(fail(expected)));
}

// ---- asynchronous wrappers ----

template <class T>
T run_sync(boost::asio::awaitable<T> work) {
  // Runs the coroutine on its own io_context until it finishes. fut.get() returns its value or
  // rethrows an exception it raised.
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return fut.get();
}

// A runtime of profile 1 with its journal at `file`.
std::shared_ptr<McfRuntime> journal_runtime(const std::string& file) {
  // The second constructor argument is passed as nullptr. for_profile builds the journal from the
  // configured file.
  DriverProfileConfig config;
  config.profile_number = 1;
  config.operation_journal_file = file;
  return std::make_shared<McfRuntime>(config, nullptr, OperationJournal::for_profile(config));
}

TEST(JournalOperationsAsync, RecordThenLookupThroughTheRuntime) {
  TempDir tmp;
  auto runtime = journal_runtime(tmp / "ops.json");

  EXPECT_EQ(run_sync(run_journal_operation(runtime, "k", kHash)), Result<JournalLookup>(JournalLookup()));
  EXPECT_TRUE(run_sync(record_journal_operation(runtime, "k", kHash, "korvane", sample_result("F-1"))));
  EXPECT_EQ(run_sync(run_journal_operation(runtime, "k", kHash)), Result<JournalLookup>(JournalLookup(sample_result("F-1"))));
  EXPECT_EQ(run_sync(run_journal_operation(runtime, "k", kOtherHash)),
            Result<JournalLookup>(fail(DriverError::validation("La clé d'idempotence 'k' existe déjà avec un contenu différent"))));

  // The time written is the current UTC time in RFC 3339 form.
  const auto rows = Inspector(tmp / "ops.sqlite3").rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(std::regex_match(*rows[0].updated_at,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << *rows[0].updated_at;
}

TEST(JournalOperationsAsync, PoisonedLockAndMissingHolder) {
  TempDir tmp;
  DriverProfileConfig config;
  config.operation_journal_file = tmp / "ops.db";
  auto runtime = std::make_shared<McfRuntime>(config, nullptr, OperationJournal::for_profile(config));
  // An exception thrown while the guard is held poisons the lock. From then on, lookup and record
  // both return the poisoned-lock error.
  try {
    auto g = lock_journal(*runtime->journal);
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  const auto poisoned = DriverError::internal("Verrou du Registre fiscal empoisonné");
  EXPECT_EQ(run_sync(run_journal_operation(runtime, "k", kHash)), Result<JournalLookup>(fail(poisoned)));
  EXPECT_EQ(run_sync(record_journal_operation(runtime, "k", kHash, "korvane", sample_result("F"))), Status(fail(poisoned)));

  // Built from the configuration alone, with no journal, the lookup returns an error rather than a
  // value.
  auto bare = std::make_shared<McfRuntime>(config);
  EXPECT_FALSE(run_sync(run_journal_operation(bare, "k", kHash)).has_value());
}

// ---- the certified results kept in memory ----

TEST(RecentCertifications, KeepsAtMostItsCapacityOldestFirstOut) {
  // Capacity is 3. Remembering b again replaces its hash and result without adding an entry.
  // Remembering d then evicts a, the first key remembered.
  RecentCertifications recent(3);
  for (const char* key : {"a", "b", "c"}) recent.remember(key, kHash, sample_result(key));
  recent.remember("b", kOtherHash, sample_result("b2"));  // refreshed in place, no growth
  EXPECT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent.recall("b")->request_hash, kOtherHash);
  recent.remember("d", kHash, sample_result("d"));
  EXPECT_EQ(recent.size(), 3u);
  EXPECT_FALSE(recent.recall("a")) << "the oldest goes first";
  for (const char* key : {"b", "c", "d"}) EXPECT_TRUE(recent.recall(key)) << key;
  EXPECT_EQ(recent.recall("d")->result, sample_result("d"));
}

TEST(RecentCertifications, RecallAnswersAsTheJournalWouldOnlyAfterItAnswered) {
  TempDir tmp;
  auto runtime = journal_runtime(tmp / "ops.db");
  const auto different = DriverError::validation("La clé d'idempotence 'k' existe déjà avec un contenu différent");

  // Nothing is recalled before the journal has answered, and an absent key is not kept after it
  // answers either.
  EXPECT_FALSE(recall_certified_operation(*runtime, "k", kHash));
  // Absent from the journal: nothing kept.
  EXPECT_EQ(run_sync(run_journal_operation(runtime, "k", kHash)), Result<JournalLookup>(JournalLookup()));
  EXPECT_FALSE(recall_certified_operation(*runtime, "k", kHash));
  // A failed record keeps nothing.
  ASSERT_TRUE(Inspector(tmp / "ops.db")
      .exec("CREATE TRIGGER refuse BEFORE INSERT ON operations WHEN NEW.operation_key = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'disque plein'); END;"));
  // The trigger aborts only the insert of key 'bad'. The failed record leaves nothing to recall
  // for that key.
  EXPECT_FALSE(run_sync(record_journal_operation(runtime, "bad", kHash, "korvane", sample_result("F-0"))));
  EXPECT_FALSE(recall_certified_operation(*runtime, "bad", kHash));

  // Committed: kept as the journal gives it back, with or without a total.
  for (auto [key, result] : {std::pair{"k", sample_result("F-1")}, std::pair{"n", sample_result("F-2", std::nullopt)}}) {
    ASSERT_TRUE(run_sync(record_journal_operation(runtime, key, kHash, "korvane", result)));
    const auto from_journal = run_sync(run_journal_operation(runtime, key, kHash));
    ASSERT_TRUE(from_journal && *from_journal);
    const auto kept = recall_certified_operation(*runtime, key, kHash);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(**kept, **from_journal);
    EXPECT_EQ(serialize_invoice_result(**kept), serialize_invoice_result(result));
  }
  // A kept key asked with another hash gives the same validation error the journal would give.
  EXPECT_EQ(recall_certified_operation(*runtime, "k", kOtherHash), Result<CreateInvoiceResult>(fail(different)));

  // A restart starts empty; the journal answers, and what it returned is kept.
  auto restarted = journal_runtime(tmp / "ops.db");
  EXPECT_FALSE(recall_certified_operation(*restarted, "k", kHash));
  EXPECT_EQ(run_sync(run_journal_operation(restarted, "k", kOtherHash)), Result<JournalLookup>(fail(different)));
  EXPECT_FALSE(recall_certified_operation(*restarted, "k", kHash)) << "a refusal keeps nothing";
  EXPECT_EQ(run_sync(run_journal_operation(restarted, "k", kHash)),
            Result<JournalLookup>(JournalLookup(sample_result("F-1"))));
  EXPECT_EQ(recall_certified_operation(*restarted, "k", kHash), Result<CreateInvoiceResult>(sample_result("F-1")));

  // A poisoned journal lock: the journal's error, not what was kept.
  try {
    auto g = lock_journal(*restarted->journal);
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  // The lock is poisoned after k was kept, and recall now gives no answer for k.
  EXPECT_FALSE(recall_certified_operation(*restarted, "k", kHash));
}

}  // namespace
}  // namespace eovanti
