/*
 * Runs the certification of one bill over a caller-supplied transact function. It first reads the
 * identity, then prepares and checks every DATA locally before anything is opened on the device.
 * After that it opens the document with C0h, sends the sales body or replays the credit items, and
 * closes with 38h. An InvoiceRoad carries the journal marks and the C9h abandon. Errors before 38h
 * abandon the open document. After 38h, only a device refusal is abandoned; any other failure
 * becomes RESULT_INDETERMINATE.
 */
#include "driver/datamega/datamega_invoice.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "driver/common/text_replace.hpp"
#include "driver/datamega/datamega_frame.hpp"
#include "driver/device_core/invoice_road.hpp"
#include "driver/transport/data_escaping.hpp"

namespace eovanti {

namespace {

using namespace datamega_command;

// One command whose reply must carry the result "1".
Result<std::vector<std::string>> send_checked(const DatamegaTransact& transact, uint8_t command, std::string_view data) {
  auto reply = transact(command, data);
  if (!reply) return fail(reply.error());
  return datamega_check_result(std::move(*reply));
}

Status send_expecting_one(const DatamegaTransact& transact, uint8_t command, std::string_view data) {
  // The reply's fields are dropped; only success or the first error is kept.
  auto fields = send_checked(transact, command, data);
  if (!fields) return fail(fields.error());
  return {};
}

// Every DATA the sequence will send, checked before the document is opened: a DATA the
// frame cannot carry is refused while nothing is open on the device, instead of
// failing in the middle of the document.
Status check_sequence_data(const std::string& open_data, const DatamegaSalesBody* body) {
  // The checks run in sending order (open, client, each article, discount, payment), so the error
  // names the first DATA that would fail. A null body checks only the open DATA, as for a credit
  // note.
  if (auto checked = datamega::check_request_data(open_data); !checked) return checked;
  if (body == nullptr) return {};
  if (auto checked = datamega::check_request_data(body->client_data); !checked) return checked;
  for (const auto& article : body->article_data)
    if (auto checked = datamega::check_request_data(article); !checked) return checked;
  if (auto checked = datamega::check_request_data(body->discount_data); !checked) return checked;
  return datamega::check_request_data(body->payment_data);
}

// The signature text with every "^amp;", then every remaining "^amp", read as "&".
std::string restore_ampersands(std::string text) {
  // Order matters: "a^amp;b" gives "a&b", whereas replacing "^amp" first would leave "a&;b".
  replace_all(text, "^amp;", "&");
  replace_all(text, "^amp", "&");
  return text;
}

std::string security_code_of(std::string_view signature) {
  // Example: "...?sign=AB12&t=3" gives "AB12". With no '&' after it, the rest of the text is
  // taken; with no "sign=" at all, the result is empty.
  const auto at = signature.find("sign=");
  if (at == std::string_view::npos) return {};
  const auto rest = signature.substr(at + 5);
  return std::string(rest.substr(0, rest.find('&')));
}

}  // namespace

std::string build_open_document_data(std::string_view document_type, std::string_view reference,
                                     std::string_view invoice_number) {
  return join_escaped_fields({document_type, reference, invoice_number});
}

Status datamega_send_payment(const DatamegaTransact& transact, std::string_view payment) {
  return send_expecting_one(transact, kPayment, payment);
}

Status datamega_send_sales_body(const DatamegaTransact& transact, const DatamegaSalesBody& body) {
  // Each command waits for the result "1" before the next goes out. Articles go in the order
  // prepared, and the first failure stops the body without sending the payment.
  if (auto sent = send_expecting_one(transact, kClient, body.client_data); !sent) return sent;
  for (const auto& article : body.article_data)
    if (auto sent = send_expecting_one(transact, kArticle, article); !sent) return sent;
  if (auto sent = send_expecting_one(transact, kDiscount, body.discount_data); !sent) return sent;
  return datamega_send_payment(transact, body.payment_data);
}

Status datamega_replay_credit_items(const DatamegaTransact& transact, std::string_view payment) {
  if (auto sent = send_expecting_one(transact, kCreditClient, {}); !sent) return sent;
  // Each 41h reply "1" means the device replayed one more item and the loop asks again. "2" ends
  // the loop. "0" is the device's refusal, with its reason field or the default reason. Any other
  // result is a serial error. The 10000th "1" fails rather than looping on.
  unsigned replayed = 0;
  for (;;) {
    auto reply = transact(kCreditArticle, {});
    if (!reply) return fail(reply.error());
    const auto fields = datamega_split_fields(reply->data);
    const std::string& result = fields.front();
    if (result == "1") {
      if (++replayed >= kDatamegaCreditItemLimit)
        return fail(DriverError::serial(
            fmt::format("Datamega : la boucle 41h dépasse {} articles", kDatamegaCreditItemLimit)));
      continue;
    }
    if (result == "0")
      return fail(datamega_refusal(kCreditArticle, fields.size() > 1 ? fields[1] : default_refusal_reason()));
    if (result == "2") break;
    return fail(DriverError::serial("Datamega : réponse 41h invalide"));
  }
  if (auto sent = send_expecting_one(transact, kCreditTotals, {}); !sent) return sent;
  return datamega_send_payment(transact, payment);
}

Result<CreateInvoiceResult> datamega_close_document(const DatamegaTransact& transact, std::string_view invoice_number,
                                                    const DatamegaIdentity& identity, bool credit_note) {
  // Once 38h has been written the device may have certified the bill. A transport failure or an
  // unreadable reply therefore becomes RESULT_INDETERMINATE rather than an error that would lead
  // to an abort.
  auto reply = transact(kClose, {});
  if (!reply)
    return fail(DriverError::result_indeterminate(fmt::format(
        "la commande finale 38h a été envoyée sans réponse exploitable : {}", error_display(reply.error()))));
  auto fields = datamega_check_result(std::move(*reply));
  if (!fields) {
    // A device refusal (DatamegaAppError) is passed through unchanged, so the caller can still
    // abandon the open document.
    if (fields.error().kind() == ErrorKind::DatamegaAppError) return fail(fields.error());
    return fail(DriverError::result_indeterminate(
        fmt::format("réponse finale 38h inexploitable : {}", error_display(fields.error()))));
  }
  if (fields->size() < 3)
    return fail(DriverError::result_indeterminate("réponse 38h positive mais numéro de reçu/QR absent"));

  // Field 0 is the result, 1 the receipt number and 2 the signature. The receipt number fills the
  // bill counter, total counter and mcf_reference alike.
  const std::string& receipt = (*fields)[1];
  const std::string signature = restore_ampersands((*fields)[2]);
  CreateInvoiceResult result;
  // The QR text is the identity's URL prefix followed by the signature with its ampersands
  // restored, and the security code is read from that same restored text.
  result.qr_code = identity.qr_url_prefix + signature;
  result.security_code = security_code_of(signature);
  result.nim = identity.nim;
  result.ifu = identity.ifu;
  result.invoice_number = std::string(invoice_number);
  result.bill_counter = receipt;
  result.total_counter = receipt;
  result.bill_type = credit_note ? "creditNote" : "salesInvoice";
  result.mcf_reference = receipt;
  return result;
}

namespace {

// C9h and its answer: the result "1" confirms the abandon; a refusal (result "0") may
// only mean that nothing was open, which the next opening tells.
AbandonAnswer send_abort(const DatamegaTransact& transact) {
  using Kind = AbandonAnswer::Kind;
  auto aborted = send_expecting_one(transact, kAbort, {});
  if (aborted) return {Kind::Abandoned, std::nullopt};
  // Only a refusal from the device counts as Refused. Any other failure, such as a transport
  // error, counts as Unanswered, and the abort's error is kept for the message.
  const Kind kind = aborted.error().kind() == ErrorKind::DatamegaAppError ? Kind::Refused : Kind::Unanswered;
  return {kind, std::move(aborted.error())};
}

InvoiceAbandon datamega_abandon(const DatamegaTransact& transact) {
  // The lambda captures transact by reference, so the returned InvoiceAbandon must not be run
  // after the transact it was built from is gone.
  return InvoiceAbandon{[&transact] { return send_abort(transact); }, "abandon C9h", "document laissé ouvert",
                        &DriverError::datamega_app};
}

}  // namespace

DriverError datamega_abort(const DatamegaTransact& transact, DriverError cause) {
  // With no marks the road writes no journal. It only sends C9h and turns the cause into the
  // result described in the header.
  return InvoiceRoad(nullptr, datamega_abandon(transact)).abandon_open_invoice(std::move(cause));
}

Result<CreateInvoiceResult> datamega_create_invoice(const DatamegaTransact& transact, DeviceInvoice invoice,
                                                    const DatamegaInvoiceOptions& options) {
  // Identity comes first because the sale's TTC conversion reads its tax rates and the closing
  // builds the QR code and NIM/IFU from it.
  auto identity = datamega_query_status(transact);
  if (!identity) return fail(identity.error());
  const bool credit_note = invoice.rt.has_value();

  // Everything is prepared and checked before the document is opened.
  DatamegaSalesBody body;
  std::string credit_payment;
  std::string open_data;
  if (credit_note) {
    auto payment = prepare_datamega_credit_note(invoice);
    if (!payment) return fail(payment.error());
    credit_payment = std::move(*payment);
    // Dereferencing rn is sound here because prepare_datamega_credit_note has already refused a
    // missing or blank rn.
    open_data = build_open_document_data("creditNote", *invoice.rn, invoice.invoice_number);
    if (auto checked = check_sequence_data(open_data, nullptr); !checked) return fail(checked.error());
  } else {
    auto prepared = prepare_datamega_sale(invoice, *identity, options.tax_map, options.client_type_format);
    if (!prepared) return fail(prepared.error());
    body = std::move(*prepared);
    open_data = build_open_document_data("salesInvoice", "", invoice.invoice_number);
    if (auto checked = check_sequence_data(open_data, &body); !checked) return fail(checked.error());
  }

  InvoiceRoad road(options.marks, datamega_abandon(transact));
  // A document an earlier interrupted run may have left open is settled before this bill marks its
  // own opening.
  if (auto ok = road.settle_interrupted(); !ok) return fail(ok.error());
  // The journal says that a document of this bill may be open before the device can
  // open it.
  if (auto ok = road.mark_opening(); !ok) return fail(ok.error());

  auto opened = transact(kOpen, open_data);
  // A transport failure on C0h leaves it unknown whether the document opened, so it is abandoned.
  // A readable refusal (NotOpened) or an unreadable reply (OpeningUnanswered) only records how the
  // road ended.
  if (!opened) return fail(road.abandon_open_invoice(opened.error()));
  if (auto accepted = datamega_check_result(std::move(*opened)); !accepted) {
    road.ended(accepted.error().kind() == ErrorKind::DatamegaAppError ? InvoiceEnd::NotOpened
                                                                      : InvoiceEnd::OpeningUnanswered);
    return fail(accepted.error());
  }
  road.opened();

  const Status sent = credit_note ? datamega_replay_credit_items(transact, credit_payment)
                                  : datamega_send_sales_body(transact, body);
  if (!sent) return fail(road.abandon_open_invoice(sent.error()));

  // The journal says that the closing went out before it does.
  if (auto ok = road.mark_closing(); !ok) return fail(road.abandon_open_invoice(ok.error()));
  auto closed = datamega_close_document(transact, invoice.invoice_number, *identity, credit_note);
  if (!closed) {
    // A refused closing leaves the document open and it is abandoned. Any other failure ends the
    // road as ClosingUnanswered, without C9h, and returns the indeterminate error.
    if (closed.error().kind() == ErrorKind::DatamegaAppError) return fail(road.abandon_open_invoice(closed.error()));
    road.ended(InvoiceEnd::ClosingUnanswered);
    return closed;
  }
  road.ended(InvoiceEnd::Closed);
  return closed;
}

}  // namespace eovanti
