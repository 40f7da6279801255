/*
 * Wraps the SQLite C interface in a move-only connection and statement with Result-style errors.
 * The connection keeps up to kCachedStatements prepared statements, each shared through a Kept
 * record with the SqliteStatement using it. On release, a cached statement is reset and unbound
 * and goes back to the cache; an uncached or orphaned one is finalised. Dropping the cache while a
 * statement is in use marks that statement orphaned, so the statement finalises it when it ends.
 * Opening refuses an SQLite without mutexes because connections are opened with NOMUTEX, which
 * leaves callers to serialise their use of each connection.
 */
#include "driver/operations/sqlite_connection.hpp"

#include <sqlite3.h>

#include <utility>
#include <vector>

#include <fmt/format.h>

#ifndef SQLITE_OPEN_EXRESCODE
// Defines the flag when older headers lack it; it is added to the open flags only when the library
// found at run time is 3.37.0 or later.
#define SQLITE_OPEN_EXRESCODE 0x02000000
#endif

namespace eovanti {

namespace {

// Without a handle only the generic text of the code is available; with one, sqlite3_errmsg gives
// the connection's latest message.
SqliteError connection_error(sqlite3* db, int code) {
  if (db == nullptr) return SqliteError{code, sqlite3_errstr(code)};
  return SqliteError{code, sqlite3_errmsg(db)};
}

// SQLite's mutex subsystem hands back this fixed value when it is switched off.
sqlite3_mutex* const kDummyMutex = reinterpret_cast<sqlite3_mutex*>(8);

// Checks both the build-time setting and the run-time state: when mutexes are switched off at run
// time, allocating one gives null or the fixed value.
bool sqlite_is_multithreaded() {
  if (sqlite3_threadsafe() == 0) return false;
  sqlite3_mutex* m = sqlite3_mutex_alloc(SQLITE_MUTEX_FAST);
  if (m == nullptr || m == kDummyMutex) return false;
  sqlite3_mutex_free(m);
  return true;
}

std::string_view type_name(SqliteColumnType t) {
  switch (t) {
    case SqliteColumnType::Integer: return "INTEGER";
    case SqliteColumnType::Float: return "REAL";
    case SqliteColumnType::Text: return "TEXT";
    case SqliteColumnType::Blob: return "BLOB";
    case SqliteColumnType::Null: return "NULL";
  }
  return "?";
}

}  // namespace

// ---- kept statements ----

// A statement the connection keeps prepared. Shared with the SqliteStatement using it:
// when the connection goes first, the statement finalises it at the end of its use.
struct SqliteStatement::Kept {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;
  // Set while a SqliteStatement holds the statement; an in-use statement is never handed out
  // twice.
  bool in_use = false;
  bool orphaned = false;  // the connection has dropped it
};

struct SqliteConnection::StatementCache {
  std::vector<std::shared_ptr<SqliteStatement::Kept>> statements;
};

// ---- connection ----

SqliteConnection::SqliteConnection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

// Statements are dropped first. sqlite3_close_v2 then defers the real close until any orphaned
// statements still in use are finalised.
SqliteConnection::~SqliteConnection() {
  drop_statements();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    drop_statements();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

// Statements in use are only marked orphaned, and their SqliteStatement finalises them on release.
// Clearing the vector leaves those records owned only by their statements.
void SqliteConnection::drop_statements() noexcept {
  if (!cache_) return;
  for (auto& kept : cache_->statements) {
    if (kept->in_use) {
      kept->orphaned = true;
    } else {
      sqlite3_finalize(kept->stmt);
      kept->stmt = nullptr;
    }
  }
  cache_->statements.clear();
}

SqliteResult<SqliteConnection> SqliteConnection::open_read_write(const std::string& path) {
  if (!sqlite_is_multithreaded()) {
    return std::unexpected(SqliteError{SQLITE_MISUSE, "SQLite was compiled or configured for single-threaded use only"});
  }
  const bool exrescode = sqlite3_libversion_number() >= 3037000;
  // NOMUTEX removes SQLite's per-connection locking, so callers must never use one connection from
  // two threads at once.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (exrescode) flags |= SQLITE_OPEN_EXRESCODE;

  // With URI names on, a relative name that begins with "file:" would be read as a URI
  // (and its query could change how the file is opened). "./" keeps it a plain name.
  std::string name = path;
  // For example, "file:a.db?mode=ro" becomes "./file:a.db?mode=ro" and opens a file of that name.
  if (name.rfind("file:", 0) == 0) name.insert(0, "./");

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError e = connection_error(db, rc);
    // SQLite can return a handle even when opening fails, and it must still be closed.
    if (db != nullptr) sqlite3_close(db);
    return std::unexpected(std::move(e));
  }
  SqliteConnection conn(db);
  // Libraries older than 3.37.0 lack the open flag, so extended result codes are switched on after
  // opening instead.
  if (!exrescode) sqlite3_extended_result_codes(db, 1);
  if (auto r = conn.busy_timeout(5000); !r) return std::unexpected(r.error());
  return conn;
}

SqliteResult<void> SqliteConnection::busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

// Prepares and runs the statements of the text one after another, each starting where the previous
// one ended. It stops at the first failure, leaving the earlier statements applied.
SqliteResult<void> SqliteConnection::execute_batch(std::string_view sql) {
  const char* pos = sql.data();
  const char* const end = sql.data() + sql.size();
  while (pos < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_, pos, static_cast<int>(end - pos), 0, &raw, &tail);
    if (rc != SQLITE_OK) {
      if (raw != nullptr) sqlite3_finalize(raw);
      return std::unexpected(last_error(rc));
    }
    // A tail that did not move forward ends the loop, so an unparsed remainder can never make it
    // spin.
    pos = (tail != nullptr && tail > pos) ? tail : end;
    // When the rest of the text is only white space or a comment, the prepare succeeds with a null
    // statement.
    if (raw == nullptr) continue;  // only white space or a comment
    // Uncached: the statement is finalised at the end of this iteration.
    SqliteStatement stmt(db_, raw);
    if (auto r = stmt.run(); !r) return r;
  }
  return {};
}

// Reuses an idle cached statement with the same text. When every copy is busy, it prepares a new
// one, which is cached if there is room and otherwise finalised after use. The same text can
// therefore occupy several slots.
SqliteResult<SqliteStatement> SqliteConnection::prepare(std::string_view sql) {
  std::shared_ptr<SqliteStatement::Kept>* free_slot = nullptr;
  if (cache_) {
    for (auto& kept : cache_->statements) {
      if (kept->sql != sql) continue;
      if (!kept->in_use) {
        kept->in_use = true;
        return SqliteStatement(db_, kept);
      }
    }
    // The slot is reserved before preparing; nothing else is added to the vector until the slot is
    // filled or popped, so the pointer stays valid.
    if (cache_->statements.size() < kCachedStatements) free_slot = &cache_->statements.emplace_back();
  }
  sqlite3_stmt* raw = nullptr;
  const unsigned flags = free_slot ? SQLITE_PREPARE_PERSISTENT : 0;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &raw, nullptr);
  // SQLITE_OK with no statement means the text was empty or only a comment; a reserved slot is
  // given back in both cases.
  if (rc != SQLITE_OK || raw == nullptr) {
    if (free_slot) cache_->statements.pop_back();
    if (raw != nullptr) sqlite3_finalize(raw);
    if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
    return std::unexpected(SqliteError{SQLITE_MISUSE, "requête SQL vide"});
  }
  if (!free_slot) return SqliteStatement(db_, raw);
  auto kept = std::make_shared<SqliteStatement::Kept>();
  kept->sql = std::string(sql);
  kept->stmt = raw;
  kept->in_use = true;
  *free_slot = kept;
  return SqliteStatement(db_, std::move(kept));
}

SqliteResult<void> SqliteConnection::execute(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  return stmt->run();
}

bool SqliteConnection::is_autocommit() const noexcept { return db_ == nullptr || sqlite3_get_autocommit(db_) != 0; }

// sqlite3_close fails while statements remain unfinalised. sqlite3_close_v2 then lets the handle
// go once they finish, db_ is cleared, and the first error is returned.
SqliteResult<void> SqliteConnection::close() {
  drop_statements();
  if (db_ == nullptr) return {};
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    SqliteError e = last_error(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return std::unexpected(std::move(e));
  }
  db_ = nullptr;
  return {};
}

SqliteError SqliteConnection::last_error(int code) const { return connection_error(db_, code); }

// ---- statement ----

SqliteStatement::SqliteStatement(sqlite3* db, std::shared_ptr<Kept> kept)
    : db_(db), stmt_(kept->stmt), kept_(std::move(kept)) {}

// A kept statement goes back to its connection, reset (which ends its read or write)
// and without its parameters; any other is finalised.
void SqliteStatement::release() noexcept {
  if (stmt_ == nullptr) return;
  // A statement the connection still tracks is reset, ending any open read or write, and its
  // parameters are cleared; anything else is finalised.
  if (kept_ && !kept_->orphaned) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    kept_->in_use = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  kept_.reset();
}

SqliteStatement::~SqliteStatement() { release(); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)), kept_(std::move(other.kept_)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    kept_ = std::move(other.kept_);
  }
  return *this;
}

SqliteError SqliteStatement::error(int code) const { return connection_error(db_, code); }

SqliteResult<void> SqliteStatement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` may go away right after binding.
  const int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqliteResult<void> SqliteStatement::bind_int64(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqliteResult<void> SqliteStatement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

SqliteResult<void> SqliteStatement::bind_optional_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

// True when a row is ready, false when the statement has finished; any other code is an error.
SqliteResult<bool> SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error(rc));
}

// Steps until SQLITE_DONE, throwing away any rows.
SqliteResult<void> SqliteStatement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

SqliteColumnType SqliteStatement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return SqliteColumnType::Integer;
    case SQLITE_FLOAT: return SqliteColumnType::Float;
    case SQLITE_TEXT: return SqliteColumnType::Text;
    case SQLITE_BLOB: return SqliteColumnType::Blob;
    // Everything else, SQL NULL included, is reported as Null.
    default: return SqliteColumnType::Null;
  }
}

SqliteError SqliteStatement::column_type_error(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return SqliteError{-1, fmt::format("type de colonne inattendu {} à l'index {} ({})", type_name(column_type(index)),
                                     index, name != nullptr ? name : "?")};
}

SqliteResult<std::string> SqliteStatement::column_text(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_)) {
    return std::unexpected(SqliteError{-1, fmt::format("index de colonne invalide : {}", index)});
  }
  // No conversion is done: an INTEGER or BLOB column gives a type error.
  if (column_type(index) != SqliteColumnType::Text) return std::unexpected(column_type_error(index));
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The byte count is read after the text pointer, so it measures the text that was returned.
  const int bytes = sqlite3_column_bytes(stmt_, index);
  // A null text pointer gives an empty string.
  if (text == nullptr) return std::string();
  return std::string(text, static_cast<std::size_t>(bytes));
}

SqliteResult<std::optional<std::string>> SqliteStatement::column_optional_text(int index) const {
  // Only a NULL column gives an empty optional; other types and bad indexes go through column_text
  // and fail there.
  if (index >= 0 && index < sqlite3_column_count(stmt_) && column_type(index) == SqliteColumnType::Null) {
    return std::optional<std::string>();
  }
  auto t = column_text(index);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

SqliteResult<std::int64_t> SqliteStatement::column_int64(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_)) {
    return std::unexpected(SqliteError{-1, fmt::format("index de colonne invalide : {}", index)});
  }
  // Strict as well: a REAL column, even one holding 1.0, is a type error.
  if (column_type(index) != SqliteColumnType::Integer) return std::unexpected(column_type_error(index));
  return sqlite3_column_int64(stmt_, index);
}

}  // namespace eovanti
