/*
 * Tests the one-time import of a legacy JSON journal into a new SQLite journal. When the
 * configured name is not an SQLite one and the SQLite file does not exist yet, lock_journal reads
 * the legacy file, inserts its records and logs one line, leaving the JSON source as it was. The
 * tests cover the object and seven-element array forms of a record, duplicate and conflicting
 * keys, empty files, parse and read errors, and refused inserts. They check that a failed import
 * leaves no SQLite file, so the next opening tries again. LogCapture gathers the log lines for the
 * checks of the message.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/logging/log.hpp"
#include "driver/operations/certified_operations.hpp"
#include "driver/operations/journal_sql.hpp"
#include "driver/operations/legacy_journal.hpp"
#include "driver/operations/operation_journal.hpp"
#include "driver/tests/operations/journal_test_support.hpp"

namespace eovanti {
namespace {

using journal_test::exists;
using journal_test::Inspector;
using journal_test::Row;
using journal_test::TempDir;
using journal_test::write_file;

// A whole serialized result; the imported result_json must equal it byte for byte.
const std::string kResult =
    R"({"qr_code":"QR","security_code":"S","nim":"N","ifu":"I","invoice_number":"F-1","datetime":"D",)"
    R"("bill_counter":"1","total_counter":"2","bill_type":"FV","mcf_reference":"R","total_amount":"10.00"})";

// Start of the single information line that a successful import logs.
const std::string kMigrated = "INFO e_ovanti_driver::driver::operations: [operations] Journal JSON ";

// A legacy file with records in both forms, a map key that differs from its record's
// key, two records with one key, and statuses other than CERTIFIEE.
const std::string kValidLegacy = R"({
  "version": 3,
  "operations": {
    "b-map": {"updated_at": "2024-01-02T00:00:00Z", "status": "CERTIFIEE", "key": "k-b", "request_hash": "h1",
              "device_kind": "korvane", "result": )" + kResult + R"(, "extra": [1, {"x": null}]},
    "a-map": ["k-a", "h2", "datamega", {"REJETEE": null}, null, "refusée", "when"],
    "c-map": {"key": "k-b", "request_hash": "ignored", "device_kind": "korvane", "status": "EN_COURS",
              "updated_at": "later"},
    "d-map": {"key": "k-null", "request_hash": "h3", "device_kind": "korvane", "status": "CERTIFIEE",
              "result": null, "error": null, "updated_at": "t"},
    "a-map": ["k-a2", "h4", "datamega", "RESULTAT_INDETERMINE", null, null, "t2"]
  }
}
)";

// The legacy file is the configured path; because its .json extension is replaced, the journal
// ends up in ops.sqlite3 beside it.
class LegacyImportTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string legacy = tmp / "ops.json";
  std::string sqlite = tmp / "ops.sqlite3";
};

// The rows, ordered by key, show that map keys are ignored for the record's own key, and that
// fields such as "extra" are ignored. Of the two JSON entries named "a-map", only the later one
// (k-a2) arrives. Of the two records with key k-b, b-map's is kept and c-map's is not. A null
// result becomes NULL.
TEST_F(LegacyImportTest, ImportsEveryRecordOnceAndLeavesTheSourceAlone) {
  write_file(legacy, kValidLegacy);
  LogCapture cap;
  OperationJournal journal(legacy, 1);
  ASSERT_TRUE(lock_journal(journal).has_value());

  EXPECT_EQ(Inspector(sqlite).rows(),
            (std::vector<Row>{
                {"k-a2", "h4", "datamega", "RESULTAT_INDETERMINE", std::nullopt, std::nullopt, "t2"},
                {"k-b", "h1", "korvane", "CERTIFIEE", kResult, std::nullopt, "2024-01-02T00:00:00Z"},
                {"k-null", "h3", "korvane", "CERTIFIEE", std::nullopt, std::nullopt, "t"},
            }));
  EXPECT_EQ(cap.lines(), std::vector<std::string>{kMigrated + legacy + " migré vers " + sqlite +
                                                  " (source conservée)"});
  // The source keeps its exact size, so the import did not rewrite it.
  EXPECT_EQ(std::filesystem::file_size(legacy), kValidLegacy.size());
  // Nothing of the import's own making stays beside the journal.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ops.json", "ops.sqlite3", "ops.sqlite3-shm", "ops.sqlite3-wal"}));

  // Imported rows meet the lookup: a certified one is replayed, one without a result is
  // undetermined, an undetermined one is never certified again by itself.
  EXPECT_TRUE(lookup_certified_operation(journal, "k-b", "h1").value().has_value());
  // A CERTIFIEE row without result_json is not replayed: the lookup reports an indeterminate
  // result instead.
  EXPECT_EQ(lookup_certified_operation(journal, "k-null", "h3"),
            Result<JournalLookup>(fail(DriverError::result_indeterminate("opération certifiée sans résultat enregistré"))));
  EXPECT_EQ(lookup_certified_operation(journal, "k-a2", "h4"),
            Result<JournalLookup>(fail(DriverError::result_indeterminate(std::string(kClosingSentText)))));
}

// The first opening creates an empty journal. The legacy file written after it is never read,
// because the import happens only when the SQLite file is created.
TEST_F(LegacyImportTest, RunsOnlyForANewJournal) {
  {
    OperationJournal journal(legacy, 1);
    ASSERT_TRUE(lock_journal(journal).has_value());
  }
  write_file(legacy, kValidLegacy);
  LogCapture cap;
  OperationJournal again(legacy, 1);
  ASSERT_TRUE(lock_journal(again).has_value());
  EXPECT_TRUE(Inspector(sqlite).rows().empty());
  EXPECT_FALSE(cap.contains("[operations]"));
}

TEST_F(LegacyImportTest, NeverForAJournalWithASqliteExtension) {
  write_file(tmp / "journal.DB", "");  // an empty file is an empty SQLite database
  LogCapture cap;
  // ".DB" counts as an SQLite extension whatever its letter case, so the path is used as it stands
  // and nothing is imported.
  OperationJournal journal(tmp / "journal.DB", 1);
  ASSERT_TRUE(lock_journal(journal).has_value());
  EXPECT_FALSE(cap.contains("[operations]"));
}

struct QuietCase {
  std::string name;
  std::string text;
  std::vector<Row> rows;
  bool logged;
};

// The first two files are skipped without a log line, while even an empty "operations" map logs
// the import. A top-level array is accepted as the whole journal in sequence form, here with its
// one element: the map of operations.
TEST_F(LegacyImportTest, EmptyAndWhiteSpaceFiles) {
  const QuietCase cases[] = {
      {"empty", "", {}, false},
      {"white space only", " \n\t\r\n\xe2\x80\x83\n", {}, false},
      {"empty operations", R"({"operations": {}})", {}, true},
      {"array form", R"([{"k": ["k", "h", "korvane", "CERTIFIEE", null, null, "t"]}])",
       {{"k", "h", "korvane", "CERTIFIEE", std::nullopt, std::nullopt, "t"}}, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "journal", c.text);
    LogCapture cap;
    OperationJournal journal(dir / "journal", 1);
    ASSERT_TRUE(lock_journal(journal).has_value()) << c.name;
    EXPECT_EQ(Inspector(dir / "journal.sqlite3").rows(), c.rows) << c.name;
    EXPECT_EQ(cap.contains("[operations] Journal JSON"), c.logged) << c.name;
  }
}

// read_error picks the prefix used when the file cannot be read as text, instead of the one used
// when it cannot be parsed.
struct FailedImportCase {
  std::string name;
  std::string text;
  std::string reason;  // after "Ancien journal {} invalide : " (or the read text)
  bool read_error = false;
};

// Builds a one-record file with the given JSON text placed as the status value.
std::string record_with_status(const std::string& status) {
  return R"({"operations":{"k":{"key":"k","request_hash":"h","device_kind":"korvane","status":)" + status +
         R"(,"updated_at":"t"}}})";
}

// Error texts keep the parser's line and column. For FINI at 0-based index n the column is n + 5,
// the 1-based position of the closing quote after its four letters.
TEST_F(LegacyImportTest, AFailedImportLeavesNoJournalAndIsRetried) {
  const std::string unknown = record_with_status(R"("FINI")");
  const FailedImportCase cases[] = {
      {"unknown status word", unknown,
       "unknown variant `FINI`, expected one of `EN_COURS`, `CERTIFIEE`, `REJETEE`, `RESULTAT_INDETERMINE` at line 1 "
       "column " + std::to_string(unknown.find("FINI") + 5)},
      {"status of another type", record_with_status("5"),
       "invalid type: integer `5`, expected enum OperationStatus at line 1 column 83"},
      {"malformed", R"({"operations": {"k": )", "EOF while parsing a value at line 1 column 21"},
      {"missing field", R"({"operations":{"k":{"key":"k"}}})", "missing field `request_hash` at line 1 column 30"},
      {"duplicate field", R"({"operations":{"k":{"key":"k","key":"k"}}})",
       "duplicate field `key` at line 1 column 35"},
      {"short array", R"({"operations":{"k":["k","h"]}})",
       "invalid length 2, expected struct OperationRecord with 7 elements at line 1 column 28"},
      {"record of another type", R"({"operations":{"k":7}})",
       "invalid type: integer `7`, expected struct OperationRecord at line 1 column 20"},
      {"no operations", R"({"ops":{}})", "missing field `operations` at line 1 column 10"},
      {"empty array", "[]", "invalid length 0, expected struct LegacyJournalData with 1 element at line 1 column 2"},
      {"top level of another type", "\"x\"", "invalid type: string \"x\", expected struct LegacyJournalData at line 1 column 3"},
      {"trailing characters", R"({"operations":{}} x)", "trailing characters at line 1 column 19"},
      {"invalid UTF-8", "{\"operations\":{}}\xff", "stream did not contain valid UTF-8", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string legacy_path = dir / "ops.json";
    write_file(legacy_path, c.text);
    OperationJournal journal(legacy_path, 1);
    // Both attempts fail the same way and leave only ops.json, so a failed import is neither
    // cached nor half kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto g = lock_journal(journal);
      ASSERT_FALSE(g.has_value()) << c.name;
      const std::string expected = c.read_error
                                       ? "Lecture de l'ancien journal " + legacy_path + " : " + c.reason
                                       : "Ancien journal " + legacy_path + " invalide : " + c.reason;
      EXPECT_EQ(g.error(), DriverError::internal(expected)) << c.name;
      EXPECT_FALSE(journal.is_open());
      // No journal file (nor any file of the attempt) is left: the next opening retries.
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
      EXPECT_EQ(names, std::vector<std::string>{"ops.json"}) << c.name;
    }
    // Once the file is repaired, the records come in (one case is enough for that).
    if (&c != &cases[0]) continue;
    // After the repair, the same journal object imports the single record.
    write_file(legacy_path, record_with_status(R"("CERTIFIEE")"));
    ASSERT_TRUE(lock_journal(journal).has_value()) << c.name;
    EXPECT_EQ(Inspector(dir / "ops.sqlite3").rows().size(), 1u) << c.name;
  }
}

// The configured name "journal" has no extension, so "journal" itself is the legacy file and
// journal.sqlite3 the target. Reading a directory fails with errno 21, and no target file is
// created.
TEST_F(LegacyImportTest, ALegacyPathThatIsADirectoryCannotBeRead) {
  std::filesystem::create_directory(tmp / "journal");
  OperationJournal journal(tmp / "journal", 1);
  auto g = lock_journal(journal);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error(), DriverError::internal("Lecture de l'ancien journal " + (tmp / "journal") +
                                             " : Is a directory (os error 21)"));
  EXPECT_FALSE(exists(tmp / "journal.sqlite3"));
}

// migrate_legacy_journal runs on a connection whose table already holds key k-b. That row keeps
// its hash "mine", and the count is 3: the existing k-b, then k-a2 and k-null from the file.
TEST_F(LegacyImportTest, KeysAlreadyInTheTableKeepTheirRow) {
  // The import itself, on a connection that already holds a row of one key.
  write_file(legacy, kValidLegacy);
  auto conn = SqliteConnection::open_read_write(tmp / "direct.db");
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(conn->execute_batch(journal_sql::kSchemaBatch));
  ASSERT_TRUE(conn->execute("INSERT INTO operations VALUES ('k-b', 'mine', 'korvane', 'CERTIFIEE', NULL, NULL, 'x')"));
  LogCapture cap;
  ASSERT_TRUE(migrate_legacy_journal(*conn, tmp / "direct.db", legacy));
  EXPECT_TRUE(cap.contains("[operations] Journal JSON " + legacy + " migré vers " + (tmp / "direct.db") +
                           " (source conservée)"));
  Inspector db(tmp / "direct.db");
  EXPECT_EQ(db.column("SELECT request_hash FROM operations WHERE operation_key = 'k-b'"),
            std::vector<std::string>{"mine"});
  EXPECT_EQ(db.column("SELECT count(*) FROM operations"), std::vector<std::string>{"3"});
}

// Refuses only inserts into operations, so the owner row can still be written and the failure
// comes from the import itself.
int deny_operations_insert(void*, int action, const char* table, const char*, const char*, const char*) {
  return action == SQLITE_INSERT && table != nullptr && std::strcmp(table, "operations") == 0 ? SQLITE_DENY : SQLITE_OK;
}
int install_insert_denial(sqlite3* db, char**, const void*) {
  sqlite3_set_authorizer(db, deny_operations_insert, nullptr);
  return SQLITE_OK;
}

// The refusal is installed around the first lock_journal only. Its failure carries the import
// label and leaves no SQLite file, and the second call imports all 3 records.
TEST_F(LegacyImportTest, AFailedInsertImportsNothingAndIsRetried) {
  write_file(legacy, kValidLegacy);
  OperationJournal journal(legacy, 1);
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_insert_denial));
  auto g = lock_journal(journal);
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(install_insert_denial));
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error(), DriverError::internal("Import de l'ancien journal : not authorized"));
  EXPECT_FALSE(exists(sqlite));
  ASSERT_TRUE(lock_journal(journal).has_value());
  EXPECT_EQ(Inspector(sqlite).rows().size(), 3u);
}

}  // namespace
}  // namespace eovanti
