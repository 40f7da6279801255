#pragma once
// The two journal operations that make certification idempotent: the lookup of a
// certified operation before a bill goes to the device, and the record of a bill the
// device certified. Both run on the blocking pool under the profile's journal lock.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "driver/errors/driver_error.hpp"
#include "driver/model/invoice_result.hpp"

namespace eovanti {

struct McfRuntime;
class OperationJournal;

// What the journal holds for a key: nothing (not certified), or the result to replay.
using JournalLookup = std::optional<CreateInvoiceResult>;

// The text of a bill whose closing went out in a certification that did not finish.
inline constexpr std::string_view kClosingSentText =
    "la clôture 38h de cette facture a été envoyée par une certification interrompue ; vérifiez sur le MCF si elle "
    "a été signée (elle ne sera pas certifiée à nouveau automatiquement)";

// ---- blocking work (run on the blocking pool) ----

// What the journal holds for a key. A certified row: its stored result when the request
// hash is the same, Validation "La clé d'idempotence '{}' existe déjà avec un contenu
// différent" when it differs, RESULT_INDETERMINATE "opération certifiée sans résultat
// enregistré" when it has no result, INTERNAL_ERROR "Résultat fiscal enregistré invalide
// : {}" when the stored result cannot be read (checked first). A row whose closing went
// out ("RESULTAT_INDETERMINE"): RESULT_INDETERMINATE kClosingSentText (the same
// Validation error for another hash). Any other row, or none: absent. A database
// failure: INTERNAL_ERROR "Lecture du registre fiscal : {}".
Result<JournalLookup> lookup_certified_operation(OperationJournal& journal, std::string_view operation_key,
                                                 std::string_view request_hash);
Result<JournalLookup> lookup_certified_operation(McfRuntime& runtime, std::string_view operation_key,
                                                 std::string_view request_hash);

// Upserts the key's row as "CERTIFIEE" with the result's compact JSON, no error and the
// time given (RFC 3339 UTC). Failure: INTERNAL_ERROR "Enregistrement de la facture
// certifiée : {}" or the journal's open and lock errors.
Status record_certified_operation(OperationJournal& journal, std::string_view operation_key,
                                  std::string_view request_hash, std::string_view device_kind,
                                  const CreateInvoiceResult& result, std::chrono::system_clock::time_point now);
Status record_certified_operation(McfRuntime& runtime, std::string_view operation_key, std::string_view request_hash,
                                  std::string_view device_kind, const CreateInvoiceResult& result);

// The answer the journal lookup would give for a key whose certified result this
// process committed or read back lately, without touching the journal: the result for
// the same request hash, Validation "La clé d'idempotence '{}' existe déjà avec un
// contenu différent" for another. nullopt when the key is not kept (or the runtime has
// no journal, or its lock is poisoned): ask the journal.
std::optional<Result<CreateInvoiceResult>> recall_certified_operation(McfRuntime& runtime,
                                                                      std::string_view operation_key,
                                                                      std::string_view request_hash);
// The same, the request hash computed only when the key is kept (a new bill costs no hash).
std::optional<Result<CreateInvoiceResult>> recall_certified_operation(
    McfRuntime& runtime, std::string_view operation_key, const std::function<std::string()>& request_hash);

// ---- asynchronous wrappers: the caller passes the runtime it carries (the runtime
// scope of synchronous code does not follow a coroutine); the work runs on the blocking
// pool, and a task that fails or is cancelled gives INTERNAL_ERROR with the pool's text.

boost::asio::awaitable<Result<JournalLookup>> run_journal_operation(std::shared_ptr<McfRuntime> runtime,
                                                                    std::string operation_key,
                                                                    std::string request_hash);

boost::asio::awaitable<Status> record_journal_operation(std::shared_ptr<McfRuntime> runtime, std::string operation_key,
                                                        std::string request_hash, std::string device_kind,
                                                        CreateInvoiceResult result);

}  // namespace eovanti
