#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>

#include "driver/operations/sqlite_connection.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti {
namespace {

// A connection on a fresh file with a two-row table.
SqliteConnection open_with_rows(const std::string& path) {
  auto conn = SqliteConnection::open_read_write(path);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->execute_batch("CREATE TABLE t (k TEXT, v TEXT); INSERT INTO t VALUES ('a', '1'), ('b', '2');"));
  return std::move(*conn);
}

std::optional<std::string> first_text(SqliteStatement& stmt) {
  auto row = stmt.step();
  EXPECT_TRUE(row);
  if (!row || !*row) return std::nullopt;
  auto text = stmt.column_optional_text(0);
  EXPECT_TRUE(text);
  return text ? *text : std::nullopt;
}

constexpr std::string_view kLookup = "SELECT v FROM t WHERE k = ?1 OR ?2 IS NOT NULL ORDER BY k";

TEST(SqliteStatementCache, AReusedStatementStartsAfreshWithoutItsOldParameters) {
  testing::TempDir dir;
  auto conn = open_with_rows(dir.path() + "/j.sqlite3");
  {
    auto stmt = conn.prepare(kLookup);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, "b"));
    ASSERT_TRUE(stmt->bind_text(2, "tout"));  // every row
    EXPECT_EQ(first_text(*stmt), "1");
  }  // left after one row of two
  for (const char* key : {"b", "a", "zz"}) {
    auto stmt = conn.prepare(kLookup);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, key));  // ?2 unbound again: NULL
    const std::optional<std::string> expected =
        std::string(key) == "a" ? std::optional<std::string>("1")
                                : std::string(key) == "b" ? std::optional<std::string>("2") : std::nullopt;
    EXPECT_EQ(first_text(*stmt), expected) << key;
  }
}

TEST(SqliteStatementCache, TheSameTextTwiceAtOnceGivesTwoIndependentStatements) {
  testing::TempDir dir;
  auto conn = open_with_rows(dir.path() + "/j.sqlite3");
  auto outer = conn.prepare("SELECT v FROM t ORDER BY k");
  auto inner = conn.prepare("SELECT v FROM t ORDER BY k");
  ASSERT_TRUE(outer && inner);
  EXPECT_EQ(first_text(*outer), "1");
  EXPECT_EQ(first_text(*inner), "1");
  EXPECT_EQ(first_text(*outer), "2");
  EXPECT_EQ(first_text(*inner), "2");
}

TEST(SqliteStatementCache, AStatementPutBackHoldsNoLockOnTheFile) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/j.sqlite3";
  auto conn = open_with_rows(path);
  {
    auto stmt = conn.prepare("SELECT v FROM t ORDER BY k");
    ASSERT_TRUE(stmt);
    EXPECT_EQ(first_text(*stmt), "1");  // a read left open, then the statement put back
  }
  EXPECT_TRUE(conn.is_autocommit());
  // Another connection can take the file for itself at once.
  auto other = SqliteConnection::open_read_write(path);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->busy_timeout(0));
  EXPECT_TRUE(other->execute("BEGIN EXCLUSIVE"));
  EXPECT_TRUE(other->execute("COMMIT"));
}

TEST(SqliteStatementCache, CloseAndStatementsOutlivingTheirConnection) {
  testing::TempDir dir;
  auto conn = open_with_rows(dir.path() + "/j.sqlite3");
  { ASSERT_TRUE(conn.prepare("SELECT v FROM t")); }  // kept
  EXPECT_TRUE(conn.close());                           // the kept statement does not make it busy

  auto second = open_with_rows(dir.path() + "/k.sqlite3");
  auto in_use = second.prepare("SELECT v FROM t ORDER BY k");
  ASSERT_TRUE(in_use);
  EXPECT_EQ(first_text(*in_use), "1");
  {
    SqliteConnection gone = std::move(second);
  }  // the connection ends while its statement is in use: finalised at its end
  in_use = std::unexpected(SqliteError{});
}

}  // namespace
}  // namespace eovanti
