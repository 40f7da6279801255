#include "driver/ws_client/bill_certification.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "driver/common/unicode_text.hpp"
#include "driver/context/blocking_work.hpp"
#include "driver/config/setting_parsers.hpp"
#include "driver/logging/log.hpp"
#include "driver/model/canonical_bill_json.hpp"
#include "driver/model/device_invoice.hpp"
#include "driver/operations/certification_marks.hpp"
#include "driver/operations/certified_operations.hpp"
#include "driver/operations/operation_journal.hpp"
#include "driver/ws_client/bill_result_messages.hpp"
#include "driver/ws_client/bill_validation.hpp"
#include "driver/ws_client/certification_checkpoints.hpp"
#include "driver/ws_client/inflight_certifications.hpp"

namespace eovanti {

Result<std::string> operation_key(const BillInput& bill) {
  std::string key;
  const auto trimmed = bill.idempotency_key ? trim_white_space(*bill.idempotency_key) : std::string_view{};
  if (!trimmed.empty()) {
    key = std::string(trimmed);
  } else {
    key = fmt::format("invoice:{}:{}", bill.isf, bill.invoice_number);
  }
  if (key.size() > kMaxOperationKeyBytes)
    return fail(DriverError::validation("Clé d'idempotence trop longue (maximum 200 caractères)"));
  return key;
}

std::string journal_device_kind(const DriverProfileConfig& config) {
  switch (config.device_kind) {
    case DeviceKind::Korvane:
    case DeviceKind::Datamega:
      return std::string(device_kind_id(config.device_kind));
    case DeviceKind::Auto:
      break;
  }
  if (config.mcf_mock) return std::string(device_kind_id(config.mcf_mock_device_kind));
  return std::string(device_kind_id(DeviceKind::Korvane));
}

DriverError indeterminate_after_device_failure(DriverError error) {
  switch (error.kind()) {
    case ErrorKind::SerialError:
    case ErrorKind::McfTimeout:
    case ErrorKind::DatamegaTimeout:
    case ErrorKind::ResultIndeterminate:
      return DriverError::result_indeterminate(error_display(error));
    default:
      return error;
  }
}

std::shared_ptr<const InvoiceMarks> certification_marks(std::shared_ptr<McfRuntime> runtime, std::string operation_key,
                                                        std::string request_hash, std::string device_kind,
                                                        std::shared_ptr<std::optional<Status>> recorded) {
  std::shared_ptr<OperationJournal> journal = runtime->journal;
  if (!journal) return {};
  auto now = [] { return std::chrono::system_clock::now(); };
  auto marks = std::make_shared<InvoiceMarks>();
  marks->interrupted = [journal, key = operation_key]() -> Result<InterruptedInvoices> {
    auto rows = interrupted_rows(*journal);
    if (!rows) return fail(rows.error());
    InterruptedInvoices found;
    found.includes_this_bill = std::ranges::find(rows->openings, key) != rows->openings.end();
    found.keys = std::move(rows->openings);
    found.closings = std::move(rows->closings);
    return found;
  };
  marks->closings_checked = [journal](const std::vector<std::string>& closings, bool invoice_was_open) {
    if (invoice_was_open) {
      log_warn(log_target::ws_client,
               "[wss] Clôture interrompue (clé '{}') : une facture ouverte a été abandonnée sur le MCF avant la "
               "facture suivante ; vérifiez sur le MCF si la clôture avait été prise",
               fmt::join(closings, "', '"));
    }
    const std::string_view note = invoice_was_open
                                      ? "abandon 38h/C avant la facture suivante : une facture ouverte a été abandonnée"
                                      : "abandon 38h/C avant la facture suivante : aucune facture ouverte";
    if (auto noted = note_closings_checked(*journal, closings, note); !noted) {
      log_warn(log_target::ws_client, "[wss] Registre fiscal : clôtures interrompues non annotées : {}",
               error_display(noted.error()));
    }
  };
  marks->interrupted_settled = [journal](const InterruptedInvoices& found, InterruptedSettlement how) {
    // "abandonnée" only when the abandon took an open invoice.
    std::string_view subject = "Certification interrompue";
    std::string_view what;
    switch (how) {
      case InterruptedSettlement::Abandoned:
        subject = "Facture laissée ouverte sur le MCF par une certification interrompue";
        what = "abandonnée avant la facture suivante";
        break;
      case InterruptedSettlement::NothingOpen:
        what = "aucune facture n'était ouverte sur le MCF (réponse à l'abandon avant la facture suivante)";
        break;
      case InterruptedSettlement::OpeningAccepted:
        what = "abandon refusé par le MCF, mais aucune facture n'y était ouverte (ouverture suivante acceptée)";
        break;
    }
    log_warn(log_target::ws_client, "[wss] {} (clé '{}') : {}", subject, fmt::join(found.keys, "', '"), what);
    if (auto settled = settle_interrupted_openings(*journal, found.keys); !settled) {
      log_warn(log_target::ws_client, "[wss] Abandon non inscrit au registre fiscal (il sera refait) : {}",
               error_display(settled.error()));
    }
  };
  if (recorded) {
    marks->certified = [journal, key = operation_key, hash = request_hash, kind = device_kind,
                        recorded = std::move(recorded)](const CreateInvoiceResult& result) {
      reach_certification_checkpoint(CertificationCheckpoint::ClosingAnswered);
      recorded->emplace(
          record_certified_operation(*journal, key, hash, kind, result, std::chrono::system_clock::now()));
    };
  }
  marks->opening = [journal, key = operation_key, hash = std::move(request_hash), kind = std::move(device_kind),
                    now]() -> Status {
    auto marked = mark_invoice_opening(*journal, key, hash, kind, now());
    if (marked) reach_certification_checkpoint(CertificationCheckpoint::OpeningMarked);
    return marked;
  };
  marks->closing = [journal, key = operation_key, now] { return mark_invoice_closing(*journal, key, now()); };
  marks->ended = [journal, key = std::move(operation_key), now](InvoiceEnd end) {
    Status written;
    switch (end) {
      case InvoiceEnd::NotOpened:
      case InvoiceEnd::Abandoned:
        written = clear_invoice_opening(*journal, key);
        break;
      case InvoiceEnd::ClosingRefused:
        written = mark_closing_refused(*journal, key, now());
        break;
      case InvoiceEnd::OpeningUnanswered:
      case InvoiceEnd::AbandonUnconfirmed:
      case InvoiceEnd::ClosingUnanswered:
      case InvoiceEnd::Closed:
        return;  // the mark already says what the device may hold
    }
    if (!written) {
      // The older mark stays: at worst the next bill abandons an invoice that is no
      // longer open.
      log_warn(log_target::ws_client, "[wss] Registre fiscal : état de la clé {} non mis à jour : {}", key,
               error_display(written.error()));
    }
  };
  return marks;
}

namespace {

// A claimed bill on its way to the device: the invoice, the journal's device kind, the
// marks, and the outcome of the certified record once the device work has written it.
struct DeviceRun {
  DeviceInvoice invoice;
  std::string device_kind;
  std::shared_ptr<const InvoiceMarks> marks;
  std::shared_ptr<std::optional<Status>> recorded = std::make_shared<std::optional<Status>>();
};

DeviceRun prepare_device_run(const std::shared_ptr<McfRuntime>& runtime, const std::string& operation_key,
                             const std::string& request_hash, BillInput bill) {
  DeviceRun run;
  run.invoice = device_invoice_from_bill(std::move(bill));
  run.device_kind = journal_device_kind(runtime->config);
  // A Datamega profile's "CC" (ordinary customer) has no Korvane client block.
  if (runtime->config.device_kind == DeviceKind::Datamega && run.invoice.client_type == "CC")
    run.invoice.client_type.reset();
  run.marks = certification_marks(runtime, operation_key, request_hash, run.device_kind, run.recorded);
  return run;
}

// The end of the road of an invoice the device signed: a record that failed makes it
// indeterminate, and its whole result goes to the log where an operator finds it.
Result<CreateInvoiceResult> settle_signed_invoice(const std::string& invoice_id, CreateInvoiceResult certified,
                                                  const Status& recorded) {
  if (!recorded) {
    log_error(log_target::ws_client,
              "[wss] Facture {} certifiée par le MCF mais absente du registre fiscal ; résultat signé : {}", invoice_id,
              serialize_invoice_result(certified));
    return fail(DriverError::result_indeterminate(
        fmt::format("facture certifiée mais résultat non persisté : {}", error_display(recorded.error()))));
  }
  return certified;
}

// The device operation and the record on this blocking thread, the permit taken by the
// caller; the claim is given back when this returns.
Result<CreateInvoiceResult> certify_claimed_bill_here(const std::shared_ptr<McfRuntime>& runtime,
                                                      const std::string& invoice_id, const std::string& operation_key,
                                                      const std::string& request_hash, InflightClaim claim,
                                                      GatePermit permit, BillInput bill,
                                                      const ProfileDeviceOperations::HeldCertify& certify_held) {
  InflightClaim held = std::move(claim);
  DeviceRun run = prepare_device_run(runtime, operation_key, request_hash, std::move(bill));
  auto certified = certify_held(*runtime, std::move(permit), std::move(run.invoice), run.marks);
  if (!certified) return fail(indeterminate_after_device_failure(std::move(certified.error())));
  if (!*run.recorded) {
    // The device work did not write the record (no journal): written here.
    reach_certification_checkpoint(CertificationCheckpoint::ClosingAnswered);
    run.recorded->emplace(record_certified_operation(*runtime, operation_key, request_hash, run.device_kind, *certified));
  }
  return settle_signed_invoice(invoice_id, std::move(*certified), **run.recorded);
}

// What the blocking steps of a new bill decided.
struct BlockingSteps {
  // The reply is decided: the stored result (found by either lookup), or an error of the
  // first lookup or of validation (replied without an error line)...
  std::optional<CreateInvoiceResult> replay;
  std::optional<DriverError> refused;
  // ...or an error of the claim or of the second lookup (an error line)...
  std::optional<DriverError> failed;
  // ...or the device was free and the bill went through it in the same job...
  std::optional<Result<CreateInvoiceResult>> certified;
  // ...or the key is claimed and nothing certified it: the bill waits for the device.
  std::optional<InflightClaim> claim;
  BillInput bill;
};

// One blocking job for every journal step before the device, in their order: first
// lookup, validation, in-flight claim, second lookup. The second lookup, made once the
// key is claimed, turns a certification that ended between the two into a replay. When
// the device gate has a permit free at that moment and nobody waits for it, the device
// operation and the record follow in the same job; otherwise the claimed bill is handed
// back to wait for the gate in arrival order.
Result<BlockingSteps> blocking_steps_of_new_bill(const std::shared_ptr<McfRuntime>& runtime,
                                                 const std::string& invoice_id, const std::string& operation_key,
                                                 const std::string& request_hash, BillInput bill,
                                                 const ProfileDeviceOperations::HeldCertify& certify_held) {
  BlockingSteps out;
  auto stored = lookup_certified_operation(*runtime, operation_key, request_hash);
  if (!stored) {
    out.refused = std::move(stored.error());
    return out;
  }
  if (*stored) {
    out.replay = std::move(**stored);
    return out;
  }
  if (auto valid = validate_bill(bill); !valid) {
    out.refused = std::move(valid.error());
    return out;
  }
  reach_certification_checkpoint(CertificationCheckpoint::FirstLookupDone);
  auto claim = claim_inflight_key(inflight_certifications(), runtime->config.profile_number, operation_key);
  if (!claim) {
    out.failed = std::move(claim.error());
    return out;
  }
  auto again = lookup_certified_operation(*runtime, operation_key, request_hash);
  if (!again) {
    out.failed = std::move(again.error());
    return out;
  }
  if (*again) {
    out.replay = std::move(**again);
    return out;  // the claim is given back here
  }
  if (certify_held) {
    if (auto permit = runtime->device_gate.try_acquire()) {
      out.certified = certify_claimed_bill_here(runtime, invoice_id, operation_key, request_hash, std::move(*claim),
                                                std::move(*permit), std::move(bill), certify_held);
      return out;
    }
  }
  out.claim.emplace(std::move(*claim));
  out.bill = std::move(bill);
  return out;
}

// From the wait for the device gate to the journal record, the key claimed; the claim is
// given back when this coroutine ends, however it ends.
boost::asio::awaitable<Result<CreateInvoiceResult>> certify_claimed_bill(std::shared_ptr<McfRuntime> runtime,
                                                                         std::string invoice_id,
                                                                         std::string operation_key,
                                                                         std::string request_hash, InflightClaim claim,
                                                                         BillInput bill, ProfileDeviceOperations ops) {
  InflightClaim held = std::move(claim);
  DeviceRun run = prepare_device_run(runtime, operation_key, request_hash, std::move(bill));
  auto certified = co_await ops.certify_invoice(runtime, std::move(run.invoice), run.marks);
  // A failure may be a wait given up while the device work still runs: the record's
  // outcome is only read once that work has ended with the signed result.
  if (!certified) co_return fail(indeterminate_after_device_failure(std::move(certified.error())));
  if (!*run.recorded) {
    // The device work did not write the record (no journal): written now.
    reach_certification_checkpoint(CertificationCheckpoint::ClosingAnswered);
    Status done = co_await record_journal_operation(runtime, operation_key, request_hash, run.device_kind, *certified);
    run.recorded->emplace(std::move(done));
  }
  co_return settle_signed_invoice(invoice_id, std::move(*certified), **run.recorded);
}

}  // namespace

std::optional<Result<CreateInvoiceResult>> recall_remembered_bill(McfRuntime& runtime, const BillInput& bill) {
  auto key = operation_key(bill);
  if (!key) return std::nullopt;
  return recall_certified_operation(runtime, *key, [&bill] { return bill_request_hash(bill); });
}

std::string remembered_bill_reply(std::string invoice_id, const Result<CreateInvoiceResult>& remembered,
                                  const std::optional<std::string>& request_id) {
  if (!remembered) return bill_result_error_message(std::move(invoice_id), error_display(remembered.error()));
  return bill_result_message(invoice_id, *remembered, request_id);
}

boost::asio::awaitable<std::string> certify_bill(std::shared_ptr<McfRuntime> runtime, std::string invoice_id,
                                                 BillInput bill, ProfileDeviceOperations ops,
                                                 std::optional<std::string> request_id) {
  auto key = operation_key(bill);
  if (!key) co_return bill_result_error_message(std::move(invoice_id), error_display(key.error()));
  const std::string request_hash = bill_request_hash(bill);

  // A key whose certified result this process committed or read back lately is answered
  // as the journal would answer it, without a journal round trip.
  if (auto remembered = recall_certified_operation(*runtime, *key, request_hash)) {
    co_return remembered_bill_reply(std::move(invoice_id), *remembered, request_id);
  }

  Result<BlockingSteps> steps =
      co_await run_blocking("consultation du registre fiscal", &blocking_steps_of_new_bill, runtime, invoice_id, *key,
                            request_hash, std::move(bill), ops.certify_invoice_held);
  if (!steps) co_return bill_result_error_message(std::move(invoice_id), error_display(steps.error()));
  if (steps->refused) co_return bill_result_error_message(std::move(invoice_id), error_display(*steps->refused));
  if (steps->replay) co_return bill_result_message(invoice_id, *steps->replay, request_id);

  Result<CreateInvoiceResult> result = fail(DriverError::internal("certification non démarrée"));
  if (steps->failed) {
    result = fail(std::move(*steps->failed));
  } else if (steps->certified) {
    result = std::move(*steps->certified);
  } else {
    result = co_await certify_claimed_bill(runtime, invoice_id, std::move(*key), request_hash,
                                           std::move(*steps->claim), std::move(steps->bill), std::move(ops));
  }
  if (result) co_return bill_result_message(invoice_id, *result, request_id);
  const std::string text = error_display(result.error());
  log_error(log_target::ws_client, "[wss] Erreur certification {} : {}", invoice_id, text);
  co_return bill_result_error_message(std::move(invoice_id), text);
}

boost::asio::awaitable<std::string> certify_bill(std::shared_ptr<McfRuntime> runtime, std::string invoice_id,
                                                 BillInput bill) {
  auto ops = device_operations_for(runtime->config);
  co_return co_await certify_bill(std::move(runtime), std::move(invoice_id), std::move(bill), std::move(ops));
}

}  // namespace eovanti
