/*
 * Tests how an OperationJournal opens its SQLite file. The checks cover the exact schema and
 * statement texts in journal_sql, the connection settings and owner row set by the first
 * lock_journal, the refusal of a journal owned by another profile number, and the labelled errors
 * when an opening step fails. A journal is not open after construction; lock_journal opens it and
 * returns a guard whose connection the tests inspect. Failures come either from the file system or
 * from an SQLite authorizer that an automatic extension installs in every new connection. After
 * each failure the tests check that is_open stays false and that a later attempt on the same
 * object can succeed.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <unistd.h>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "driver/config/profile_config.hpp"
#include "driver/operations/journal_sql.hpp"
#include "driver/operations/operation_journal.hpp"
#include "driver/tests/operations/journal_test_support.hpp"

namespace eovanti {
namespace {

using journal_test::Inspector;
using journal_test::TempDir;
using journal_test::write_file;

// The expected batch is rebuilt with its exact 17- and 20-space indents, so any change of
// whitespace in kSchemaBatch fails here, and the size check pins the text at 577 bytes.
TEST(JournalSchema, BatchTextIsExact) {
  const std::string expected = std::string("PRAGMA journal_mode=WAL;\n") +                  //
                               std::string(17, ' ') + "PRAGMA synchronous=FULL;\n" +         //
                               std::string(17, ' ') + "PRAGMA foreign_keys=ON;\n" +          //
                               std::string(17, ' ') + "CREATE TABLE IF NOT EXISTS operations (\n" +
                               std::string(20, ' ') + "operation_key TEXT PRIMARY KEY,\n" +  //
                               std::string(20, ' ') + "request_hash TEXT NOT NULL,\n" +      //
                               std::string(20, ' ') + "device_kind TEXT NOT NULL,\n" +       //
                               std::string(20, ' ') + "status TEXT NOT NULL,\n" +            //
                               std::string(20, ' ') + "result_json TEXT,\n" +                //
                               std::string(20, ' ') + "error TEXT,\n" +                      //
                               std::string(20, ' ') + "updated_at TEXT NOT NULL\n" +         //
                               std::string(17, ' ') + ");\n" +                               //
                               std::string(17, ' ') +
                               "CREATE INDEX IF NOT EXISTS operations_status_idx ON operations(status);";
  EXPECT_EQ(journal_sql::kSchemaBatch, expected);
  EXPECT_EQ(journal_sql::kSchemaBatch.size(), 577u);
}

// Statement texts are compared character for character. kRecordCertified is an upsert: on a key
// conflict it replaces every column but the key and sets error to NULL. kImportLegacy uses INSERT
// OR IGNORE, so an existing key keeps its row.
TEST(JournalSchema, StatementTextsAreExact) {
  EXPECT_EQ(journal_sql::kLookupOperation,
            "SELECT operation_key, request_hash, device_kind, status, result_json, error, updated_at\n" +
                std::string(13, ' ') + "FROM operations WHERE operation_key = ?1");
  const std::string i17(17, ' '), i20(20, ' '), i21(21, ' ');
  EXPECT_EQ(journal_sql::kRecordCertified,
            "INSERT INTO operations\n" + i17 +
                "(operation_key, request_hash, device_kind, status, result_json, error, updated_at)\n" + i17 +
                "VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6)\n" + i17 + "ON CONFLICT(operation_key) DO UPDATE SET\n" +
                i20 + "request_hash = excluded.request_hash,\n" + i20 + "device_kind = excluded.device_kind,\n" +
                i20 + "status = excluded.status,\n" + i20 + "result_json = excluded.result_json,\n" + i20 +
                "error = NULL,\n" + i20 + "updated_at = excluded.updated_at");
  EXPECT_EQ(journal_sql::kImportLegacy,
            "INSERT OR IGNORE INTO operations\n" + i21 +
                "(operation_key, request_hash, device_kind, status, result_json, error, updated_at)\n" + i21 +
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  // The primary key with CHECK(singleton = 1) allows at most one owner row in a file.
  EXPECT_EQ(journal_sql::kCreateOwnerTable,
            "CREATE TABLE IF NOT EXISTS journal_owner (singleton INTEGER PRIMARY KEY CHECK(singleton = 1), "
            "profile_id INTEGER NOT NULL);");
}

std::string pragma(SqliteConnection& conn, const char* sql) {
  auto st = conn.prepare(sql);
  if (!st || !st->step().value_or(false)) return "<none>";
  if (st->column_type(0) == SqliteColumnType::Integer) return std::to_string(*st->column_int64(0));
  return st->column_text(0).value_or("<?>");
}

// The configured name ends in .json, so the journal goes to a/b/ops.sqlite3; the missing
// directories a and b are created, and no ops.json is written.
TEST(JournalOpening, CreatesDirectoriesSchemaSettingsAndOwner) {
  TempDir tmp;
  OperationJournal journal(tmp / "a/b/ops.json", 1);
  EXPECT_FALSE(journal.is_open());
  {
    auto g = lock_journal(journal);
    ASSERT_TRUE(g.has_value()) << error_display(g.error());
    SqliteConnection& conn = g->connection();
    EXPECT_EQ(pragma(conn, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma(conn, "PRAGMA synchronous"), "2");  // FULL
    EXPECT_EQ(pragma(conn, "PRAGMA foreign_keys"), "1");
    // The busy timeout read back here is 10000 milliseconds.
    EXPECT_EQ(pragma(conn, "PRAGMA busy_timeout"), "10000");
    // The guard hands the connection over outside any transaction.
    EXPECT_TRUE(conn.is_autocommit());
  }
  EXPECT_TRUE(journal.is_open());
  EXPECT_TRUE(journal_test::exists(tmp / "a/b/ops.sqlite3"));
  EXPECT_FALSE(journal_test::exists(tmp / "a/b/ops.json"));

  Inspector db(tmp / "a/b/ops.sqlite3");
  // The owner row joins the singleton value 1 and the profile number 1 given to the constructor.
  EXPECT_EQ(db.column("SELECT singleton || ':' || profile_id FROM journal_owner"), std::vector<std::string>{"1:1"});
  EXPECT_EQ(db.column("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'operations' "
                      "AND name NOT LIKE 'sqlite_%'"),
            std::vector<std::string>{"operations_status_idx"});
}

// for_profile only takes the path and number from the settings; nothing is opened until a lock.
TEST(JournalOpening, ForProfileTakesPathAndNumberFromTheSettings) {
  DriverProfileConfig config;
  config.profile_number = 3;
  config.operation_journal_file = "/x/ops.json";
  auto journal = OperationJournal::for_profile(config);
  EXPECT_EQ(journal->configured_path(), "/x/ops.json");
  EXPECT_EQ(journal->profile_number(), 3u);
  EXPECT_FALSE(journal->is_open());
}

// The first journal creates the file as owner 1 and is destroyed at the end of its block; a row is
// then added directly so the test can show that the refused openings change nothing.
TEST(JournalOpening, OwnedByAnotherProfileIsRefusedEveryTime) {
  TempDir tmp;
  {
    OperationJournal first(tmp / "ops.db", 1);
    ASSERT_TRUE(lock_journal(first).has_value());
  }
  Inspector db(tmp / "ops.db");
  ASSERT_TRUE(db.exec("INSERT INTO operations VALUES ('k', 'h', 'korvane', 'CERTIFIEE', NULL, NULL, 't')"));
  const auto before = db.rows();

  OperationJournal second(tmp / "ops.db", 2);
  // The refusal is checked twice: a refused attempt leaves the journal closed, and the next
  // attempt goes through the same check again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto g = lock_journal(second);
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), DriverError::validation("Le journal appartient au MCF 1, pas au MCF 2. Choisissez un journal "
                                                 "distinct ; ne supprimez pas les opérations existantes."));
    EXPECT_FALSE(second.is_open());
  }
  EXPECT_EQ(db.rows(), before);
  EXPECT_EQ(db.column("SELECT profile_id FROM journal_owner"), std::vector<std::string>{"1"});

  // The owner itself opens it again, without any import.
  write_file(tmp / "ops.json", "not json");
  // The unparsable ops.json beside it must not get in the way of reopening ops.db.
  OperationJournal again(tmp / "ops.db", 1);
  EXPECT_TRUE(lock_journal(again).has_value());
}

// One file-system failure: prepare builds the situation in a fresh directory and returns the
// configured path, and expected builds the error text from that same directory.
struct FailureCase {
  std::string name;
  std::function<std::string(const TempDir&)> prepare;  // returns the configured path
  std::function<std::string(const TempDir&)> expected;
};

// Each case gets its own TempDir, so one case's leftovers cannot cause another case's error.
TEST(JournalOpening, FailuresLeaveTheHolderEmpty) {
  const FailureCase cases[] = {
      {"regular file where a directory is expected",
       [](const TempDir& t) {
         write_file(t / "file", "x");
         // "file" is a regular file, so creating the directory file/sub fails with errno 20,
         // written in the "(os error N)" form.
         return t / "file/sub/ops.json";
       },
       [](const TempDir& t) {
         return "Création du dossier du registre " + (t / "file/sub") + " : Not a directory (os error 20)";
       }},
      {"journal path is a directory",
       [](const TempDir& t) {
         std::filesystem::create_directory(t / "ops.db");
         // The .db name is used as it stands, and SQLite cannot open a directory as a database.
         return t / "ops.db";
       },
       [](const TempDir& t) { return "Ouverture du registre fiscal " + (t / "ops.db") + " : unable to open database file"; }},
      {"journal file is not a database",
       [](const TempDir& t) {
         // 4096 bytes of 'x' are not a database; the error carries the initialisation label, not
         // the opening one.
         write_file(t / "ops.sqlite3", std::string(4096, 'x'));
         return t / "ops.sqlite3";
       },
       [](const TempDir&) { return std::string("Initialisation du registre fiscal : file is not a database"); }},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    OperationJournal journal(c.prepare(tmp), 1);
    auto g = lock_journal(journal);
    ASSERT_FALSE(g.has_value()) << c.name;
    EXPECT_EQ(g.error(), DriverError::internal(c.expected(tmp))) << c.name;
    EXPECT_FALSE(journal.is_open()) << c.name;
  }
}

// The first attempt fails because "dir" is a regular file. Once it is removed, the same journal
// object creates the directory, so a failed opening leaves nothing behind that blocks a retry.
TEST(JournalOpening, ASecondAttemptSucceedsOnceTheCauseIsGone) {
  TempDir tmp;
  write_file(tmp / "dir", "x");
  OperationJournal journal(tmp / "dir/ops.json", 1);
  EXPECT_FALSE(lock_journal(journal).has_value());
  std::filesystem::remove(tmp / "dir");
  EXPECT_TRUE(lock_journal(journal).has_value());
  EXPECT_TRUE(journal.is_open());
}

// Leaving the guard's scope through an exception poisons the journal's lock, and the next
// lock_journal returns an internal error instead of a connection.
TEST(JournalOpening, HolderThatFailsPoisonsTheLock) {
  TempDir tmp;
  OperationJournal journal(tmp / "ops.db", 1);
  try {
    auto g = lock_journal(journal);
    ASSERT_TRUE(g.has_value());
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  auto g = lock_journal(journal);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error(), DriverError::internal("Verrou du Registre fiscal empoisonné"));
}

// ---- failures injected through SQLite's own hooks ----

// Set by a test: the action code (SQLITE_INSERT, ...) and table to refuse in every new
// connection, through an authorizer installed by an automatic extension.
int g_denied_action = 0;
// A null table matches any object name, so actions such as SQLITE_SELECT and SQLITE_TRANSACTION
// can be denied whatever they touch.
const char* g_denied_table = nullptr;

// For table actions the third argument is the table name. Only the chosen action is denied, and
// when a table is set only on that table; a null name never matches a set table.
int deny_authorizer(void*, int action, const char* a, const char*, const char*, const char*) {
  if (action == g_denied_action && (g_denied_table == nullptr || (a != nullptr && std::strcmp(a, g_denied_table) == 0))) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

// Entry point with the signature of an SQLite automatic extension; it runs for each connection
// opened afterwards in this process, including the Inspector's.
int install_deny_authorizer(sqlite3* db, char**, const void*) {
  sqlite3_set_authorizer(db, deny_authorizer, nullptr);
  return SQLITE_OK;
}

// TearDown cancels the extension and resets both globals, so later connections open without the
// authorizer.
class SqliteHookTest : public ::testing::Test {
 protected:
  void deny(int action, const char* table) {
    g_denied_action = action;
    g_denied_table = table;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_deny_authorizer));
  }
  void TearDown() override {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(install_deny_authorizer));
    g_denied_action = 0;
    g_denied_table = nullptr;
  }
};

// Each owner step has its own label in the error: creating the owner table, inserting the owner
// row, reading the owner, and starting the reserving transaction. Denying one action at a time
// shows which label it produces.
TEST_F(SqliteHookTest, OwnershipStepsAreLabelled) {
  struct Case {
    int action;
    const char* table;
    std::string text;
  };
  const Case cases[] = {
      {SQLITE_CREATE_TABLE, "journal_owner", "Identité du registre fiscal : not authorized"},
      {SQLITE_INSERT, "journal_owner", "Affectation du registre fiscal : not authorized"},
      {SQLITE_SELECT, nullptr, "Lecture du propriétaire du registre : not authorized"},
      {SQLITE_TRANSACTION, nullptr, "Réservation du registre fiscal : not authorized"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    deny(c.action, c.table);
    OperationJournal journal(tmp / "ops.db", 1);
    auto g = lock_journal(journal);
    // The denial is lifted at once, so that the Inspector below and the retry at the end of the
    // case are not refused themselves.
    TearDown();
    ASSERT_FALSE(g.has_value()) << c.text;
    EXPECT_EQ(g.error(), DriverError::internal(c.text));
    EXPECT_FALSE(journal.is_open());
    // Nothing of the refused attempt was kept, and the next attempt works.
    Inspector db(tmp / "ops.db");
    // The owner table is created inside the refused transaction: rolled back with it.
    EXPECT_EQ(db.column("SELECT count(*) FROM journal_owner"), std::vector<std::string>{"<error>"}) << c.text;
    // The same journal object succeeds once the denial is gone.
    EXPECT_TRUE(lock_journal(journal).has_value()) << c.text;
  }
}

// in_immediate_transaction runs a step between a begin labelled by its first text and a commit
// labelled by its second. A failing step rolls back and returns its own error; a failing BEGIN or
// COMMIT returns "label : SQLite message".
TEST(JournalTransactions, FailedStepRollsBackAndCommitClosesTheTransaction) {
  TempDir tmp;
  OperationJournal journal(tmp / "ops.db", 1);
  auto g = lock_journal(journal);
  ASSERT_TRUE(g.has_value());
  SqliteConnection& conn = g->connection();

  auto failed = in_immediate_transaction(conn, "Début", "Fin", [&]() -> Status {
    EXPECT_FALSE(conn.is_autocommit());
    EXPECT_TRUE(conn.execute("INSERT INTO operations VALUES ('k', 'h', 'd', 'CERTIFIEE', NULL, NULL, 't')"));
    // The insert above succeeded, so the count of 0 below shows that the step's failure rolled it
    // back.
    return fail(DriverError::internal("étape"));
  });
  EXPECT_EQ(failed, Status(fail(DriverError::internal("étape"))));
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(pragma(conn, "SELECT count(*) FROM operations"), "0");

  auto ok = in_immediate_transaction(conn, "Début", "Fin", [&]() -> Status {
    return conn.execute("INSERT INTO operations VALUES ('k', 'h', 'd', 'CERTIFIEE', NULL, NULL, 't')")
               ? Status()
               : fail(DriverError::internal("insert"));
  });
  EXPECT_TRUE(ok.has_value());
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(pragma(conn, "SELECT count(*) FROM operations"), "1");

  // A failed COMMIT (deferred foreign key still violated) gives its label, and the
  // transaction does not stay open.
  ASSERT_TRUE(conn.execute("CREATE TABLE parent (id INTEGER PRIMARY KEY)"));
  // DEFERRABLE INITIALLY DEFERRED postpones the foreign key check to COMMIT, with foreign_keys on,
  // so inserting 7 succeeds and the commit fails.
  ASSERT_TRUE(conn.execute("CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
  auto commit = in_immediate_transaction(conn, "Début", "Fin", [&]() -> Status {
    return conn.execute("INSERT INTO child VALUES (7)") ? Status() : fail(DriverError::internal("insert"));
  });
  // The failed commit gives the end label, and the transaction is rolled back rather than left
  // open: the child table stays empty.
  EXPECT_EQ(commit, Status(fail(DriverError::internal("Fin : FOREIGN KEY constraint failed"))));
  EXPECT_TRUE(conn.is_autocommit());
  EXPECT_EQ(pragma(conn, "SELECT count(*) FROM child"), "0");

  // BEGIN inside an open transaction fails and rolls nothing back.
  ASSERT_TRUE(conn.execute("BEGIN"));
  // The explicit BEGIN already holds a transaction, so the begin step fails; the transaction it
  // did not start stays open, and the test ends it itself.
  auto begin = in_immediate_transaction(conn, "Début", "Fin", [&]() -> Status { return {}; });
  EXPECT_EQ(begin, Status(fail(DriverError::internal(
                       "Début : cannot start a transaction within a transaction"))));
  EXPECT_FALSE(conn.is_autocommit());
  ASSERT_TRUE(conn.execute("ROLLBACK"));
}

// A relative name beginning with "file:" is taken as a plain file name, not an SQLite URI. The
// test moves into the temp dir so the name lands there, then restores the old working directory
// before checking; the .db extension keeps the name unchanged.
TEST(JournalConnection, RelativeNameStartingWithFileIsNotAUri) {
  TempDir tmp;
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  {
    OperationJournal journal("file:ops.db", 1);
    auto g = lock_journal(journal);
    EXPECT_TRUE(g.has_value());
  }
  ASSERT_EQ(::chdir(old), 0);
  std::free(old);
  EXPECT_TRUE(journal_test::exists(tmp / "file:ops.db"));
  EXPECT_FALSE(journal_test::exists(tmp / "ops.db"));
}

}  // namespace
}  // namespace eovanti
