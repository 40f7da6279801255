/*
 * Writes the journal's status marks for a certification under way and reads back what interrupted
 * runs left. Every function first takes the journal lock with lock_journal and runs statements
 * from journal_sql. Each SQLite failure becomes an error that carries the step's label. Single-key
 * transitions go through run_transition, which treats zero changed rows as a key that was not in
 * the required prior state; the state text it is given names that state in the message. Batches
 * over many keys go through run_per_key, which runs them all inside one in_immediate_transaction
 * call.
 */
#include "driver/operations/certification_marks.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "driver/common/time_format.hpp"
#include "driver/operations/journal_sql.hpp"
#include "driver/operations/operation_journal.hpp"
#include "driver/operations/operation_status.hpp"

namespace eovanti {

namespace {

constexpr std::string_view kOpeningLabel = "Marquage de la facture ouverte";
constexpr std::string_view kClosingLabel = "Marquage de la clôture envoyée";
constexpr std::string_view kRefusedLabel = "Marquage de la clôture refusée";
constexpr std::string_view kClearLabel = "Levée de la facture ouverte";
constexpr std::string_view kInterruptedLabel = "Lecture des factures interrompues";
constexpr std::string_view kSettleLabel = "Levée des factures interrompues";
constexpr std::string_view kNoteLabel = "Note des clôtures interrompues";
constexpr std::string_view kSettleCommitLabel = "Validation de la levée des factures interrompues";

// Prepares `sql`, binds the texts in order from ?1 and runs it; the number of rows it
// changed.
Result<int> run_statement(SqliteConnection& conn, std::string_view label, std::string_view sql,
                          std::initializer_list<std::string_view> texts) {
  // The statement is prepared afresh on every call; nothing is cached here.
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(journal_error_context(label, stmt.error()));
  // SQLite parameters are numbered from 1, so the first text binds ?1.
  int index = 1;
  for (const auto text : texts) {
    if (auto b = stmt->bind_text(index++, text); !b) return fail(journal_error_context(label, b.error()));
  }
  if (auto r = stmt->run(); !r) return fail(journal_error_context(label, r.error()));
  // sqlite3_changes reports the rows changed by the most recent finished statement on this
  // connection; callers hold the journal lock, so no other statement can run between run and this
  // read.
  return sqlite3_changes(conn.raw());
}

// The one-row transitions: a row that was not in the expected state is an error.
Status run_transition(OperationJournal& journal, std::string_view label, std::string_view sql,
                      std::initializer_list<std::string_view> texts, std::string_view operation_key,
                      std::string_view expected_state) {
  // The lock covers both the statement and the change count read after it.
  auto guard = lock_journal(journal);
  if (!guard) return fail(guard.error());
  auto changed = run_statement(guard->connection(), label, sql, texts);
  if (!changed) return fail(changed.error());
  // Zero changed rows means the key has no row or a row in another status: for example,
  // mark_invoice_closing on a key without an "en cours" row fails here with that state named.
  if (*changed == 0) {
    return fail(DriverError::internal(
        fmt::format("{} : la clé '{}' n'est pas {} dans le registre fiscal", label, operation_key, expected_state)));
  }
  return {};
}

}  // namespace

Status mark_invoice_opening(OperationJournal& journal, std::string_view operation_key, std::string_view request_hash,
                            std::string_view device_kind, std::chrono::system_clock::time_point now) {
  // The timestamp is formatted as RFC 3339 UTC before the lock is taken.
  const std::string updated_at = rfc3339_utc(now);
  // Binds ?1 key, ?2 request hash, ?3 device kind and ?4 timestamp, in that order.
  return run_transition(journal, kOpeningLabel, journal_sql::kMarkOpening,
                        {operation_key, request_hash, device_kind, updated_at}, operation_key,
                        "libre (certifiée ou clôture déjà envoyée)");
}

Status mark_invoice_closing(OperationJournal& journal, std::string_view operation_key,
                            std::chrono::system_clock::time_point now) {
  const std::string updated_at = rfc3339_utc(now);
  return run_transition(journal, kClosingLabel, journal_sql::kMarkClosing, {operation_key, updated_at}, operation_key,
                        "en cours");
}

Status mark_closing_refused(OperationJournal& journal, std::string_view operation_key,
                            std::chrono::system_clock::time_point now) {
  const std::string updated_at = rfc3339_utc(now);
  return run_transition(journal, kRefusedLabel, journal_sql::kMarkClosingRefused, {operation_key, updated_at},
                        operation_key, "en clôture");
}

Status clear_invoice_opening(OperationJournal& journal, std::string_view operation_key) {
  auto guard = lock_journal(journal);
  if (!guard) return fail(guard.error());
  // Unlike the transitions, the change count is ignored, so clearing a key that has no matching
  // row still succeeds.
  auto changed = run_statement(guard->connection(), kClearLabel, journal_sql::kClearOpening, {operation_key});
  if (!changed) return fail(changed.error());
  return {};
}

Result<InterruptedRows> interrupted_rows(OperationJournal& journal) {
  auto guard = lock_journal(journal);
  if (!guard) return fail(guard.error());
  auto stmt = guard->connection().prepare(journal_sql::kInterruptedRows);
  if (!stmt) return fail(journal_error_context(kInterruptedLabel, stmt.error()));
  InterruptedRows rows;
  // Rows whose status word equals the InProgress word go to openings; every other row the
  // statement returns goes to closings.
  const std::string_view opening = operation_status_word(OperationStatus::InProgress);
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(journal_error_context(kInterruptedLabel, row.error()));
    if (!*row) break;
    auto key = stmt->column_text(0);
    if (!key) return fail(journal_error_context(kInterruptedLabel, key.error()));
    auto status = stmt->column_text(1);
    if (!status) return fail(journal_error_context(kInterruptedLabel, status.error()));
    (*status == opening ? rows.openings : rows.closings).push_back(std::move(*key));
  }
  // Sorted here rather than by the statement: an ORDER BY makes SQLite set up a sorter
  // on every call, and nearly every call finds no row. std::string compares bytes as
  // unsigned, as SQLite's BINARY collation of the key does.
  std::ranges::sort(rows.openings);
  std::ranges::sort(rows.closings);
  return rows;
}

Result<std::vector<std::string>> interrupted_openings(OperationJournal& journal) {
  auto rows = interrupted_rows(journal);
  if (!rows) return fail(rows.error());
  // Both helpers run the full query and keep only the list they need.
  return std::move(rows->openings);
}

Result<std::vector<std::string>> unchecked_closings(OperationJournal& journal) {
  auto rows = interrupted_rows(journal);
  if (!rows) return fail(rows.error());
  return std::move(rows->closings);
}

namespace {

// Runs `sql` once per key (?1 the key, ?2 `second` when given), all in one transaction.
Status run_per_key(OperationJournal& journal, std::string_view label, std::string_view commit_label,
                   std::string_view sql, const std::vector<std::string>& operation_keys,
                   std::optional<std::string_view> second) {
  // An empty list succeeds without taking the lock or opening a transaction.
  if (operation_keys.empty()) return {};
  auto guard = lock_journal(journal);
  if (!guard) return fail(guard.error());
  SqliteConnection& conn = guard->connection();
  // Every key's statement runs inside in_immediate_transaction, with `label` used for the
  // statements and `commit_label` for the commit; the first failing key ends the loop and its
  // error is returned.
  return in_immediate_transaction(conn, label, commit_label, [&]() -> Status {
    for (const auto& key : operation_keys) {
      // Change counts are not checked, so a key without a matching row is passed over without an
      // error.
      auto changed = second ? run_statement(conn, label, sql, {key, *second}) : run_statement(conn, label, sql, {key});
      if (!changed) return fail(changed.error());
    }
    return {};
  });
}

}  // namespace

Status note_closings_checked(OperationJournal& journal, const std::vector<std::string>& operation_keys,
                             std::string_view note) {
  // The note binds as ?2 for every key, and the same label serves for the statements and the
  // commit.
  return run_per_key(journal, kNoteLabel, kNoteLabel, journal_sql::kNoteClosingChecked, operation_keys, note);
}

Status settle_interrupted_openings(OperationJournal& journal, const std::vector<std::string>& operation_keys) {
  // Reuses the single-key clearing statement, so each key behaves as in clear_invoice_opening, but
  // all in one transaction.
  return run_per_key(journal, kSettleLabel, kSettleCommitLabel, journal_sql::kClearOpening, operation_keys,
                     std::nullopt);
}

}  // namespace eovanti
