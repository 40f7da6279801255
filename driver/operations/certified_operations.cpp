/*
 * Reads and writes certified results in the journal, keyed by idempotency key and checked against
 * a request hash. lookup_certified_operation reads a key's row under the journal lock and decides
 * among four outcomes: no certification, a stored result, conflicting content, or an indeterminate
 * closing. record_certified_operation stores a result as certified. Both also fill
 * journal.recent(), which recall_certified_operation consults without taking the journal lock, to
 * answer repeats without SQLite. The McfRuntime overloads find the journal in the runtime, and the
 * coroutines hand the blocking journal work to run_blocking.
 */
#include "driver/operations/certified_operations.hpp"

#include <fmt/format.h>

#include "driver/common/time_format.hpp"
#include "driver/context/blocking_work.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/logging/log.hpp"
#include "driver/operations/journal_sql.hpp"
#include "driver/operations/operation_journal.hpp"
#include "driver/operations/operation_status.hpp"

namespace eovanti {

namespace {

constexpr std::string_view kLookupLabel = "Lecture du registre fiscal";
constexpr std::string_view kRecordLabel = "Enregistrement de la facture certifiée";

DriverError different_content(std::string_view operation_key) {
  return DriverError::validation(
      fmt::format("La clé d'idempotence '{}' existe déjà avec un contenu différent", operation_key));
}

Result<OperationJournal*> runtime_journal(McfRuntime& runtime) {
  // A runtime without a journal is an internal error, never treated as an empty journal.
  if (!runtime.journal) return fail(DriverError::internal("Registre fiscal absent du contexte MCF"));
  return runtime.journal.get();
}

// The row of a key, as read: request hash, status and stored result.
struct OperationRow {
  std::string request_hash;
  std::string status;
  std::optional<std::string> result_json;
};

Result<std::optional<OperationRow>> read_operation_row(SqliteConnection& conn, std::string_view operation_key) {
  auto stmt = conn.prepare(journal_sql::kLookupOperation);
  if (!stmt) return fail(journal_error_context(kLookupLabel, stmt.error()));
  if (auto r = stmt->bind_text(1, operation_key); !r) return fail(journal_error_context(kLookupLabel, r.error()));
  auto row = stmt->step();
  if (!row) return fail(journal_error_context(kLookupLabel, row.error()));
  // A key with no row is not an error; it gives an empty optional, which lookup turns into a
  // default JournalLookup.
  if (!*row) return std::optional<OperationRow>();
  // The seven columns in order, each with its type checked, also those the decision
  // does not use: result_json (4) and error (5) may be NULL, the others must be texts.
  OperationRow out;
  // Only column 1 (request hash), 3 (status) and 4 (result) are kept; columns 0, 2 and 6 are
  // type-checked as texts and dropped, and 5 may be NULL.
  for (int i = 0; i < 7; ++i) {
    if (i == 4 || i == 5) {
      auto text = stmt->column_optional_text(i);
      if (!text) return fail(journal_error_context(kLookupLabel, text.error()));
      if (i == 4) out.result_json = std::move(*text);
    } else {
      auto text = stmt->column_text(i);
      if (!text) return fail(journal_error_context(kLookupLabel, text.error()));
      if (i == 1) out.request_hash = std::move(*text);
      if (i == 3) out.status = std::move(*text);
    }
  }
  return std::optional<OperationRow>(std::move(out));
}

}  // namespace

Result<JournalLookup> lookup_certified_operation(OperationJournal& journal, std::string_view operation_key,
                                                 std::string_view request_hash) {
  auto guard = lock_journal(journal);
  if (!guard) return fail(guard.error());
  auto row = read_operation_row(guard->connection(), operation_key);
  if (!row) return fail(row.error());
  // An unknown key means no certification yet, so the caller may certify it.
  if (!*row) return JournalLookup();
  const std::string& status = (*row)->status;
  if (status == operation_status_word(OperationStatus::ResultIndeterminate)) {
    // The closing of this key went out in a certification that did not finish: the
    // device may have signed it, so it is never certified again by itself.
    if ((*row)->request_hash != request_hash) return fail(different_content(operation_key));
    log_warn(log_target::operations,
             "[operations] Clé {} : clôture 38h envoyée par une certification interrompue ; vérification du MCF "
             "requise avant tout nouvel envoi",
             operation_key);
    // Same key and same content: the caller receives result_indeterminate and the warning above is
    // logged.
    return fail(DriverError::result_indeterminate(std::string(kClosingSentText)));
  }
  // "EN_COURS" (an opening that did not finish: certified again once its invoice is
  // abandoned), "REJETEE" and any other word are no certification.
  if (status != operation_status_word(OperationStatus::Certified)) return JournalLookup();

  std::optional<CreateInvoiceResult> stored;
  // The stored text is parsed before the hash comparison, so a corrupt stored result is reported
  // even when the hash differs.
  if ((*row)->result_json) {
    auto parsed = invoice_result_deserialize(*(*row)->result_json);
    if (!parsed) {
      return fail(DriverError::internal(fmt::format("Résultat fiscal enregistré invalide : {}", parsed.error().text())));
    }
    stored = std::move(*parsed);
  }
  if ((*row)->request_hash != request_hash) return fail(different_content(operation_key));
  // A certified row whose result column is NULL cannot be answered, so it is reported as
  // indeterminate.
  if (!stored) return fail(DriverError::result_indeterminate("opération certifiée sans résultat enregistré"));
  // Cached only after both the hash matched and the stored text parsed.
  journal.recent().remember(operation_key, request_hash, *stored);
  return JournalLookup(std::move(*stored));
}

Result<JournalLookup> lookup_certified_operation(McfRuntime& runtime, std::string_view operation_key,
                                                 std::string_view request_hash) {
  auto journal = runtime_journal(runtime);
  if (!journal) return fail(journal.error());
  return lookup_certified_operation(**journal, operation_key, request_hash);
}

Status record_certified_operation(OperationJournal& journal, std::string_view operation_key,
                                  std::string_view request_hash, std::string_view device_kind,
                                  const CreateInvoiceResult& result, std::chrono::system_clock::time_point now) {
  auto guard = lock_journal(journal);
  if (!guard) return fail(guard.error());
  // Serialized in declaration order, the same form lookup later parses back.
  const std::string result_json = serialize_invoice_result(result);
  const std::string updated_at = rfc3339_utc(now);

  auto stmt = guard->connection().prepare(journal_sql::kRecordCertified);
  if (!stmt) return fail(journal_error_context(kRecordLabel, stmt.error()));
  // The six binds are all run while the list is built, left to right, and their results are then
  // checked in order, so the first failure is the one reported.
  for (const auto& b : {stmt->bind_text(1, operation_key), stmt->bind_text(2, request_hash),
                        stmt->bind_text(3, device_kind),
                        stmt->bind_text(4, operation_status_word(OperationStatus::Certified)),
                        stmt->bind_text(5, result_json), stmt->bind_text(6, updated_at)}) {
    if (!b) return fail(journal_error_context(kRecordLabel, b.error()));
  }
  if (auto r = stmt->run(); !r) return fail(journal_error_context(kRecordLabel, r.error()));
  // The lock is released before parsing and caching, so that work does not hold the journal.
  guard->unlock();
  // Kept as a later lookup would read it back from the text just committed.
  if (auto committed = invoice_result_deserialize(result_json)) {
    journal.recent().remember(operation_key, request_hash, *committed);
  }
  return {};
}

Status record_certified_operation(McfRuntime& runtime, std::string_view operation_key, std::string_view request_hash,
                                  std::string_view device_kind, const CreateInvoiceResult& result) {
  auto journal = runtime_journal(runtime);
  if (!journal) return fail(journal.error());
  // This overload stamps the row with the current system time.
  return record_certified_operation(**journal, operation_key, request_hash, device_kind, result,
                                    std::chrono::system_clock::now());
}

namespace {

// The recall, the request hash asked of `hash_of` only for a kept key.
template <class HashOf>
std::optional<Result<CreateInvoiceResult>> recall_with(McfRuntime& runtime, std::string_view operation_key,
                                                       HashOf&& hash_of) {
  // With no journal or a poisoned lock, the cache gives no answer (nullopt) rather than an error.
  if (!runtime.journal || runtime.journal->lock_poisoned()) return std::nullopt;
  auto entry = runtime.journal->recent().recall(operation_key);
  if (!entry) return std::nullopt;
  // The hash is computed only when the key is cached, and a mismatch gives the same content error
  // as the lookup.
  if (entry->request_hash != hash_of()) return Result<CreateInvoiceResult>(fail(different_content(operation_key)));
  return Result<CreateInvoiceResult>(std::move(entry->result));
}

}  // namespace

std::optional<Result<CreateInvoiceResult>> recall_certified_operation(McfRuntime& runtime,
                                                                      std::string_view operation_key,
                                                                      std::string_view request_hash) {
  // A fixed hash, wrapped so both overloads share recall_with.
  return recall_with(runtime, operation_key, [request_hash] { return request_hash; });
}

std::optional<Result<CreateInvoiceResult>> recall_certified_operation(
    McfRuntime& runtime, std::string_view operation_key, const std::function<std::string()>& request_hash) {
  // This overload lets the caller compute the hash only when the cache holds the key.
  return recall_with(runtime, operation_key, request_hash);
}

// The blocking work is built as a named object before the co_await: a lambda temporary
// inside a co_await expression is not handled reliably by every compiler.
boost::asio::awaitable<Result<JournalLookup>> run_journal_operation(std::shared_ptr<McfRuntime> runtime,
                                                                    std::string operation_key,
                                                                    std::string request_hash) {
  // Everything is captured by value, so the work does not refer to the coroutine's parameters, and
  // the shared_ptr keeps the runtime alive for as long as the work object lives.
  auto work = [runtime = std::move(runtime), key = std::move(operation_key), hash = std::move(request_hash)]() {
    return lookup_certified_operation(*runtime, key, hash);
  };
  Result<JournalLookup> result = co_await run_blocking("consultation du registre fiscal", std::move(work));
  co_return result;
}

boost::asio::awaitable<Status> record_journal_operation(std::shared_ptr<McfRuntime> runtime, std::string operation_key,
                                                        std::string request_hash, std::string device_kind,
                                                        CreateInvoiceResult result) {
  // The result is moved into the work object, so recording does not refer to the coroutine frame.
  auto work = [runtime = std::move(runtime), key = std::move(operation_key), hash = std::move(request_hash),
               kind = std::move(device_kind), result = std::move(result)]() {
    return record_certified_operation(*runtime, key, hash, kind, result);
  };
  Status done = co_await run_blocking("enregistrement au registre fiscal", std::move(work));
  co_return done;
}

}  // namespace eovanti
