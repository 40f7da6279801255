/*
 * Opens the per-profile SQLite operation journal and hands its connection out under the profile's
 * lock. open_operation_journal creates the parent directory and, when no SQLite journal exists yet
 * but a legacy JSON file does, builds the journal from that file in a staging copy. It then
 * configures the connection, runs the schema and checks, in one immediate transaction, that the
 * journal's stored owner is this profile. lock_journal opens lazily and stores the connection
 * inside the locked optional, so later callers reuse it; a failed opening leaves the optional
 * empty, and the next call tries again.
 */
#include "driver/operations/operation_journal.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "driver/common/unicode_text.hpp"
#include "driver/config/profile_config.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/operations/journal_files.hpp"
#include "driver/operations/journal_path.hpp"
#include "driver/operations/legacy_journal.hpp"

namespace eovanti {

namespace {

// Steps 4 to 6 of an opening: the connection with its time-outs, settings and schema.
// `shown_path` is the journal path named in the error texts.
Result<SqliteConnection> open_configured_connection(const std::string& file, const std::string& shown_path) {
  auto conn = SqliteConnection::open_read_write(file);
  if (!conn) {
    return fail(DriverError::internal(
        fmt::format("Ouverture du registre fiscal {} : {}", utf8_lossy(shown_path), conn.error().message)));
  }
  // Replaces the 5000 ms wait set by open_read_write with 10000 ms, so a writer waits up to ten
  // seconds for another connection's lock before failing.
  if (auto r = conn->busy_timeout(10000); !r) return fail(journal_error_context("Configuration du délai SQLite", r.error()));
#ifdef __APPLE__
  // On macOS fsync() does not flush the drive's cache; synchronous=FULL needs F_FULLFSYNC.
  if (auto r = conn->execute("PRAGMA fullfsync=ON"); !r) {
    return fail(journal_error_context("Initialisation du registre fiscal", r.error()));
  }
#endif
  // Runs on every opening, including on the staging file, so import_legacy_journal finds its
  // tables in place before copying rows.
  if (auto r = conn->execute_batch(journal_sql::kSchemaBatch); !r) {
    return fail(journal_error_context("Initialisation du registre fiscal", r.error()));
  }
  return std::move(*conn);
}

// Builds a new journal with the legacy records beside its final place and moves it into
// place only once the import has been committed. A failed (or interrupted) import
// leaves no journal behind, so the next opening tries the import again instead of
// opening a journal that lacks the bills the legacy file had certified.
Status create_journal_from_legacy(const std::string& sqlite_path, const std::string& legacy_path) {
  remove_stale_staging_files(sqlite_path, "import-");
  // The process id makes the name unique per process, e.g. "/data/j.sqlite.import-4242", so two
  // processes importing at once never write the same staging file.
  const std::string staging = fmt::format("{}.import-{}", sqlite_path, static_cast<long>(::getpid()));
  // Removes any files left under this exact staging name, so the import starts from an empty
  // database.
  remove_sqlite_files(staging);
  // Stays false when the legacy file held only white space; the empty journal is still moved into
  // place, but no migration line is logged.
  bool committed = false;
  {
    auto conn = open_configured_connection(staging, sqlite_path);
    if (!conn) {
      remove_sqlite_files(staging);
      return fail(conn.error());
    }
    auto imported = import_legacy_journal(*conn, legacy_path);
    if (!imported) {
      // The connection is closed before its files are removed, and this close's own error is
      // dropped in favour of the import error.
      conn->close();
      remove_sqlite_files(staging);
      return fail(imported.error());
    }
    committed = *imported;
    // The last connection to close folds the write-ahead log into the file.
    if (auto r = conn->close(); !r) {
      remove_sqlite_files(staging);
      return fail(journal_error_context("Validation de la migration du journal", r.error()));
    }
  }
  // A remaining "-wal" file means the close did not fold the log into the main file. Renaming only
  // the main file would lose the imported rows, so the staging copy is discarded and the opening
  // fails.
  if (path_metadata_readable(staging + "-wal")) {
    remove_sqlite_files(staging);
    return fail(DriverError::internal(fmt::format("Validation de la migration du journal : journal WAL {}-wal non intégré",
                                                  utf8_lossy(staging))));
  }
  // The rename never overwrites: it gives false when a journal already sits at sqlite_path, and an
  // error only when the rename itself fails.
  auto moved = rename_no_replace(staging, sqlite_path);
  if (!moved) {
    remove_sqlite_files(staging);
    return fail(DriverError::internal(
        fmt::format("Ouverture du registre fiscal {} : {}", utf8_lossy(sqlite_path), moved.error())));
  }
  if (!*moved) {
    // Another opener created the journal meanwhile (and imported the same file).
    remove_sqlite_files(staging);
    // Success either way: the caller goes on to open the journal that is now in place.
    return {};
  }
  // Makes the new directory entry durable, so a crash after this point cannot bring back a state
  // with no journal.
  sync_parent_directory(sqlite_path);
  if (committed) journal_migrated_event(utf8_lossy(legacy_path), utf8_lossy(sqlite_path));
  return {};
}

// Stores the profile number as the journal's owner, reads the stored owner back and refuses the
// journal when they differ. BEGIN IMMEDIATE takes the write lock first, so no other opener can
// write between the insert and the read.
Status check_ownership(SqliteConnection& conn, std::uint64_t profile_number) {
  return in_immediate_transaction(
      conn, "Réservation du registre fiscal", "Validation du propriétaire du registre", [&]() -> Status {
        if (auto r = conn.execute(journal_sql::kCreateOwnerTable); !r) {
          return fail(journal_error_context("Identité du registre fiscal", r.error()));
        }
        {
          // The block ends the statement, which resets it, before the owner is read.
          auto stmt = conn.prepare(journal_sql::kInsertOwner);
          if (!stmt) return fail(journal_error_context("Affectation du registre fiscal", stmt.error()));
          if (auto r = stmt->bind_int64(1, static_cast<std::int64_t>(profile_number)); !r) {
            return fail(journal_error_context("Affectation du registre fiscal", r.error()));
          }
          if (auto r = stmt->run(); !r) return fail(journal_error_context("Affectation du registre fiscal", r.error()));
        }
        std::int64_t owner = 0;
        {
          constexpr std::string_view label = "Lecture du propriétaire du registre";
          auto stmt = conn.prepare(journal_sql::kSelectOwner);
          if (!stmt) return fail(journal_error_context(label, stmt.error()));
          auto row = stmt->step();
          if (!row) return fail(journal_error_context(label, row.error()));
          // A query that returns no row is reported with code -1, since SQLite raised no error.
          if (!*row) return fail(journal_error_context(label, SqliteError{-1, "aucune ligne renvoyée"}));
          auto value = stmt->column_int64(0);
          if (!value) return fail(journal_error_context(label, value.error()));
          owner = *value;
        }
        // Both sides go through the same cast to int64, so a profile number above the int64 range
        // still compares as it was stored.
        if (owner != static_cast<std::int64_t>(profile_number)) {
          return fail(DriverError::validation(
              fmt::format("Le journal appartient au MCF {}, pas au MCF {}. Choisissez un journal distinct ; ne "
                          "supprimez pas les opérations existantes.",
                          owner, profile_number)));
        }
        return {};
      });
}

}  // namespace

OperationJournal::OperationJournal(std::string configured_path, std::uint64_t profile_number)
    : configured_path_(std::move(configured_path)), profile_number_(profile_number) {}

std::shared_ptr<OperationJournal> OperationJournal::for_profile(const DriverProfileConfig& config) {
  return std::make_shared<OperationJournal>(config.operation_journal_file, config.profile_number);
}

// A poisoned lock makes lock() fail, which reads as false here.
bool OperationJournal::is_open() {
  auto g = connection_.lock();
  return g && (*g)->has_value();
}

Result<JournalGuard> lock_journal(OperationJournal& journal) {
  auto g = journal.connection_.lock();
  if (!g) return fail(DriverError::internal(std::string(kJournalLockPoisoned)));
  // Opens only when the holder is empty; the connection is stored only on success.
  if (!(*g)->has_value()) {
    auto conn = open_operation_journal(journal.configured_path_, journal.profile_number_);
    if (!conn) return fail(conn.error());
    **g = std::move(*conn);
  }
  // The lock guard moves into the JournalGuard, so the lock stays held until that guard goes or is
  // unlocked.
  return JournalGuard(std::move(*g));
}

DriverError journal_error_context(std::string_view label, const SqliteError& error) {
  return DriverError::internal(fmt::format("{} : {}", label, sqlite_error_text(error)));
}

void rollback_open_transaction(SqliteConnection& conn) noexcept {
  // Outside a transaction SQLite is in autocommit mode, so nothing is sent; a closed connection
  // also counts as autocommit.
  if (conn.is_open() && !conn.is_autocommit()) (void)conn.execute(journal_sql::kRollback);
}

Result<SqliteConnection> open_operation_journal(std::string configured_path, std::uint64_t profile_number) {
  const std::string sqlite_path = journal_path_with_extension(configured_path);

  // A bare file name has an empty parent, and no directory is created.
  if (const auto parent = path_parent(sqlite_path); parent && !parent->empty()) {
    const std::string dir(*parent);
    if (auto r = create_dir_all(dir); !r) {
      return fail(DriverError::internal(
          fmt::format("Création du dossier du registre {} : {}", utf8_lossy(dir), r.error())));
    }
  }

  const bool existed = path_metadata_readable(sqlite_path);
  // The import is tried only when the SQLite file is missing, the configured path is a different
  // file, and that file exists. When the configured path already names the SQLite file, no import
  // is tried.
  if (!existed && !same_path_components(sqlite_path, configured_path) && path_metadata_readable(configured_path)) {
    if (auto r = create_journal_from_legacy(sqlite_path, configured_path); !r) return fail(r.error());
  }

  auto conn = open_configured_connection(sqlite_path, sqlite_path);
  if (!conn) return conn;
  // On failure `conn` goes out of scope here, so its destructor closes the database and nothing
  // stays open.
  if (auto r = check_ownership(*conn, profile_number); !r) return fail(r.error());
  return conn;
}

}  // namespace eovanti
