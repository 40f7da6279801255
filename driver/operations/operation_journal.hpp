#pragma once
// The per-profile operation journal: one SQLite file, opened on first use and then kept
// open for the life of the process, behind a lock that serialises all journal work of
// the profile and remembers a holder that failed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/errors/driver_error.hpp"
#include "driver/context/poison_lock.hpp"
#include "driver/operations/journal_sql.hpp"
#include "driver/operations/recent_certifications.hpp"
#include "driver/operations/sqlite_connection.hpp"

namespace eovanti {

struct DriverProfileConfig;
class JournalGuard;

// The journal holder of one profile (the McfRuntime field `journal`). A new holder has
// no connection; the first lookup or record opens it.
class OperationJournal {
 public:
  // The configured journal path (as in the settings, before the SQLite extension rule)
  // and the 1-based profile number.
  OperationJournal(std::string configured_path, std::uint64_t profile_number);
  static std::shared_ptr<OperationJournal> for_profile(const DriverProfileConfig& config);

  OperationJournal(const OperationJournal&) = delete;
  OperationJournal& operator=(const OperationJournal&) = delete;

  const std::string& configured_path() const noexcept { return configured_path_; }
  std::uint64_t profile_number() const noexcept { return profile_number_; }

  // Whether a connection is held (false while the lock is poisoned). Waits for the lock.
  bool is_open();

  // Whether a holder of the journal lock failed: every journal step then fails.
  bool lock_poisoned() const noexcept { return connection_.poisoned(); }

  // The certified results this holder's journal returned or committed lately.
  RecentCertifications& recent() noexcept { return recent_; }

 private:
  friend Result<JournalGuard> lock_journal(OperationJournal& journal);

  std::string configured_path_;
  std::uint64_t profile_number_;
  PoisonLocked<std::optional<SqliteConnection>> connection_;
  RecentCertifications recent_;
};

// Holds the journal lock of a profile and gives access to its open connection. The
// lock is released when the guard goes; an exception that leaves a scope holding the
// guard poisons the lock.
class JournalGuard {
 public:
  SqliteConnection& connection() const noexcept { return **guard_; }
  void unlock() noexcept { guard_.unlock(); }

 private:
  friend Result<JournalGuard> lock_journal(OperationJournal& journal);
  explicit JournalGuard(PoisonLocked<std::optional<SqliteConnection>>::Guard guard) : guard_(std::move(guard)) {}
  PoisonLocked<std::optional<SqliteConnection>>::Guard guard_;
};

// Takes the journal lock (waiting for it) and opens the journal when the holder has no
// connection yet. Poisoned lock: INTERNAL_ERROR "Verrou du Registre fiscal empoisonné";
// failed opening: its error, and the holder stays empty.
Result<JournalGuard> lock_journal(OperationJournal& journal);

// The opening sequence: directory, SQLite settings, schema, the one-time import of a
// legacy JSON journal, ownership check. On failure nothing stays open.
Result<SqliteConnection> open_operation_journal(std::string configured_path, std::uint64_t profile_number);

// INTERNAL_ERROR "{label} : {database error text}".
DriverError journal_error_context(std::string_view label, const SqliteError& error);

// Runs `body` inside "BEGIN IMMEDIATE" ... "COMMIT". A failed step rolls back an open
// transaction (a failed rollback is ignored) and its error is returned; a failed
// "BEGIN IMMEDIATE" rolls nothing back; after "COMMIT" a transaction still open is
// rolled back and a failed "COMMIT" gives its labelled error.
template <class Body>
Status in_immediate_transaction(SqliteConnection& conn, std::string_view begin_label, std::string_view commit_label,
                                Body&& body);

// The connection's open transaction, if any, is rolled back; failures are ignored.
void rollback_open_transaction(SqliteConnection& conn) noexcept;

// ---- implementation of the template ----

template <class Body>
Status in_immediate_transaction(SqliteConnection& conn, std::string_view begin_label, std::string_view commit_label,
                                Body&& body) {
  if (auto r = conn.execute(journal_sql::kBeginImmediate); !r) return fail(journal_error_context(begin_label, r.error()));
  // A holder that fails in the middle must not leave the transaction open either.
  struct RollbackOnUnwind {
    SqliteConnection& conn;
    bool armed = true;
    ~RollbackOnUnwind() {
      if (armed) rollback_open_transaction(conn);
    }
  } unwind{conn};
  Status step = body();
  if (!step) {
    unwind.armed = false;
    rollback_open_transaction(conn);
    return step;
  }
  unwind.armed = false;
  auto committed = conn.execute(journal_sql::kCommit);
  rollback_open_transaction(conn);
  if (!committed) return fail(journal_error_context(commit_label, committed.error()));
  return {};
}

}  // namespace eovanti
