#pragma once
// A thin RAII layer over SQLite's C API, as the journal uses it: one connection, used
// by one thread at a time under its owner's lock; statements kept prepared on their
// connection and reused; parameters always bound, never spliced into the SQL text.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace eovanti {

// A failure of the database layer: SQLite's (extended) result code and its message,
// or code -1 for a failure found by this layer (an unexpected column type, no row).
struct SqliteError {
  int code = -1;
  std::string message;
};

// The display text of a database error.
inline const std::string& sqlite_error_text(const SqliteError& e) { return e.message; }

template <class T>
using SqliteResult = std::expected<T, SqliteError>;

class SqliteStatement;

class SqliteConnection {
 public:
  SqliteConnection() = default;
  ~SqliteConnection();
  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Opens (creating when missing) a file read-write, with URI names, without the
  // per-connection mutex and with extended result codes. Refuses a library built or
  // configured for single-threaded use.
  static SqliteResult<SqliteConnection> open_read_write(const std::string& path);

  bool is_open() const noexcept { return db_ != nullptr; }
  sqlite3* raw() const noexcept { return db_; }

  SqliteResult<void> busy_timeout(int milliseconds);

  // Runs every statement of a text in turn, each stepped to completion; rows are ignored.
  SqliteResult<void> execute_batch(std::string_view sql);

  // A statement of this text, ready to bind and step. The connection keeps the
  // statements it prepared (up to kCachedStatements texts) and hands the same one out
  // again, reset and with its parameters cleared, once the previous use has ended; a
  // text already in use is prepared anew for this use.
  SqliteResult<SqliteStatement> prepare(std::string_view sql);
  static constexpr std::size_t kCachedStatements = 32;

  // Prepares, steps to completion and finalises one statement without parameters.
  SqliteResult<void> execute(std::string_view sql);

  // True when no transaction is open.
  bool is_autocommit() const noexcept;

  // Closes the connection (its kept statements first); its error when SQLite refused (the handle is then released
  // anyway, as far as SQLite allows).
  SqliteResult<void> close();

  // The error of the last failed call on this connection.
  SqliteError last_error(int code) const;

 private:
  struct StatementCache;
  explicit SqliteConnection(sqlite3* db);
  void drop_statements() noexcept;
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
};

enum class SqliteColumnType { Integer, Float, Text, Blob, Null };

class SqliteStatement {
 public:
  struct Kept;

  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters by position, from 1. Texts are copied by SQLite.
  SqliteResult<void> bind_text(int index, std::string_view value);
  SqliteResult<void> bind_int64(int index, std::int64_t value);
  SqliteResult<void> bind_null(int index);
  SqliteResult<void> bind_optional_text(int index, const std::optional<std::string>& value);

  // One step: true when a row is available, false when the statement is done.
  SqliteResult<bool> step();
  // Steps until done, ignoring rows.
  SqliteResult<void> run();

  SqliteColumnType column_type(int index) const;
  // A TEXT value; any other type (NULL included) is an error.
  SqliteResult<std::string> column_text(int index) const;
  // A TEXT value or NULL; any other type is an error.
  SqliteResult<std::optional<std::string>> column_optional_text(int index) const;
  // An INTEGER value; any other type is an error.
  SqliteResult<std::int64_t> column_int64(int index) const;

 private:
  friend class SqliteConnection;
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqliteStatement(sqlite3* db, std::shared_ptr<Kept> kept);
  SqliteError column_type_error(int index) const;
  SqliteError error(int code) const;
  void release() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<Kept> kept_;  // set when the connection keeps this statement
};

}  // namespace eovanti
