#include "driver/korvane/korvane_invoice.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <thread>
#include <vector>

#include "driver/device_core/invoice_road.hpp"
#include "driver/korvane/korvane_lines.hpp"
#include "driver/common/unicode_text.hpp"
#include "driver/model/decimal_conversions.hpp"
#include "driver/transport/data_escaping.hpp"
#include "driver/korvane/korvane_status.hpp"

namespace eovanti {

namespace {

constexpr std::size_t kMaxCommandBytes = 200;
constexpr unsigned kPaymentSends = 10;

std::string escaped_or_empty(const std::optional<std::string>& value) {
  return value ? bcc_escape_field(*value) : std::string();
}

DriverError too_long(std::string_view name, std::size_t length) {
  return DriverError::validation(fmt::format("{} : commande trop longue après encodage ({} octets, maximum {})", name,
                                             length, kMaxCommandBytes));
}

Status check_length(std::string_view name, const std::string& data) {
  if (data.size() > kMaxCommandBytes) return fail(too_long(name, data.size()));
  return {};
}

std::string_view price_mode_of(const DeviceInvoice& invoice) {
  return invoice.price_mode ? std::string_view(*invoice.price_mode) : std::string_view("TTC");
}

// The device's rate text for the product's tax group: the C1h rate when the tax is one
// letter A to P, "0.00" for any other tax; none before the device has been asked.
std::optional<std::string> tax_rate_for(const ProductInput& product, const KorvaneStatus* status) {
  if (status == nullptr) return std::nullopt;
  if (product.tax.size() == 1) {
    if (const std::string* rate = status->tax_rate(product.tax[0])) return *rate;
  }
  return std::string("0.00");
}

// The 36h DATA: "{lid},{content}" with the content escaped, or the lid alone.
std::string supplementary_line(const DeviceSupplementaryInfo& entry) {
  if (entry.content && !entry.content->empty()) return fmt::format("{},{}", entry.lid, bcc_escape_field(*entry.content));
  return entry.lid;
}

// The DATA of an invoice's commands as check_lengths built them with the device's
// taxpayer number and tax rates: the commands send these very texts.
struct InvoiceCommandData {
  std::string client_block;
  std::string header;
  std::vector<std::string> product_lines;
  std::vector<std::string> payment_lines;
};

// Every DATA of the invoice that the device does not influence beyond its taxpayer
// number and tax rates; the first one over 200 bytes is refused. What it built goes to
// `built` when given.
Status check_lengths(const DeviceInvoice& invoice, std::string_view seller_ifu, const KorvaneStatus* status,
                     InvoiceCommandData* built = nullptr) {
  const std::pair<const char*, const std::optional<std::string>*> client_fields[] = {
      {"client_name", &invoice.client_name},       {"client_ifu", &invoice.client_ifu},
      {"client_address", &invoice.client_address}, {"client_phone", &invoice.client_phone},
      {"client_email", &invoice.client_email},     {"client_rccm", &invoice.client_rccm},
  };
  for (const auto& [name, value] : client_fields) {
    if (!value->has_value()) continue;
    if (auto ok = check_length(name, bcc_escape_field(**value)); !ok) return ok;
  }
  if (auto ok = check_length("isf", bcc_escape_field(invoice.isf)); !ok) return ok;
  if (auto ok = check_length("invoice_number", bcc_escape_field(invoice.invoice_number)); !ok) return ok;
  InvoiceCommandData commands;
  commands.client_block = build_client_block(invoice);
  if (auto ok = check_length("client", commands.client_block); !ok) return ok;
  commands.header = build_invoice_header(invoice, seller_ifu);
  if (auto ok = check_length("invoice_number", commands.header); !ok) return ok;

  const auto price_mode = price_mode_of(invoice);
  for (std::size_t i = 0; i < invoice.products.size(); ++i) {
    const auto prefix = fmt::format("products[{}]", i);
    auto line = build_product_line(invoice.products[i], tax_rate_for(invoice.products[i], status), price_mode, prefix);
    if (!line) return fail(line.error());
    if (auto ok = check_length(prefix, *line); !ok) return ok;
    commands.product_lines.push_back(std::move(*line));
  }
  for (std::size_t i = 0; i < invoice.payments.size(); ++i) {
    const auto prefix = fmt::format("payments[{}]", i);
    auto line = build_payment_line(invoice.payments[i], prefix);
    if (!line) return fail(line.error());
    if (auto ok = check_length(prefix, *line); !ok) return ok;
    commands.payment_lines.push_back(std::move(*line));
  }
  for (std::size_t i = 0; i < invoice.supplementary_info.size(); ++i) {
    const auto& entry = invoice.supplementary_info[i];
    const auto text = fmt::format("{},{}", entry.lid, escaped_or_empty(entry.content));
    if (auto ok = check_length(fmt::format("supplementary_info[{}].content", i), text); !ok) return ok;
  }
  if (built) *built = std::move(commands);
  return {};
}

DriverError refused(std::string_view what, const KorvaneReply& reply) {
  return DriverError::mcf_app(fmt::format("{} : {}", what, reply.refusal_reason()));
}

DriverError invalid_subtotal(std::string_view field) {
  return DriverError::serial(
      fmt::format("Sous-total Korvane invalide '{}' : montant positif à 2 décimales maximum attendu", field));
}

// Steps while the invoice is open: article lines, supplementary information, subtotal,
// payments. Gives the subtotal text that closes the invoice.
Result<std::string> fill_open_invoice(const KorvaneTransact& transact, const DeviceInvoice& invoice,
                                      const InvoiceCommandData& commands, const KorvaneInvoiceOptions& options) {
  for (const auto& line : commands.product_lines) {
    auto reply = transact(korvane_cmd::kArticle, line);
    if (!reply) return fail(reply.error());
    if (reply->is_refusal()) return fail(refused("Ajout article refusé", *reply));
  }

  for (const auto& entry : invoice.supplementary_info) {
    // The reply is not examined: only a transfer failure stops the sequence.
    auto reply = transact(korvane_cmd::kSupplementary, supplementary_line(entry));
    if (!reply) return fail(reply.error());
  }

  auto sub = transact(korvane_cmd::kSubtotal, {});
  if (!sub) return fail(sub.error());
  if (sub->is_refusal()) return fail(refused("Sous-total refusé", *sub));
  const std::string_view data(sub->data);
  const std::string field(data.substr(0, data.find(',')));
  auto subtotal = parse_decimal_text(field, "subtotal");
  if (!subtotal) {
    return fail(
        DriverError::serial(fmt::format("Sous-total Korvane invalide '{}' : {}", field, error_display(subtotal.error()))));
  }
  if (!subtotal->is_positive() || subtotal->round_dp(2) != *subtotal) return fail(invalid_subtotal(field));
  std::string subtotal_text = format_decimal_2dp(*subtotal);

  for (const auto& line : commands.payment_lines) {
    bool accepted = false;
    for (unsigned send = 1; send <= kPaymentSends && !accepted; ++send) {
      auto reply = transact(korvane_cmd::kPayment, line);
      if (!reply) return fail(reply.error());
      if (reply->is_refusal()) return fail(refused("Paiement refusé", *reply));
      if (reply->data.starts_with('R')) {
        accepted = true;
      } else if (send < kPaymentSends) {
        std::this_thread::sleep_for(options.payment_retry_pause);
      }
    }
    if (!accepted) {
      return fail(DriverError::mcf_app("MCF non prêt à accepter le paiement après plusieurs tentatives"));
    }
  }
  return subtotal_text;
}

// The reason of a refusal, folded, trimmed and in ASCII capitals.
std::string folded_reason(const KorvaneReply& reply) {
  return ascii_upper(trim_white_space(ascii_transliterate(reply.refusal_reason())));
}

// 38h "C" and its answer: any reply but a refusal, or a refusal "ANNULEE"/"ANNULE",
// confirms the abandon; "Aucune facture ouverte" says that nothing was open.
AbandonAnswer send_abandon(const KorvaneTransact& transact) {
  using Kind = AbandonAnswer::Kind;
  auto reply = transact(korvane_cmd::kClose, "C");
  if (!reply) return {Kind::Unanswered, std::move(reply.error())};
  if (!reply->is_refusal()) return {Kind::Abandoned, std::nullopt};
  const std::string folded = folded_reason(*reply);
  if (folded == "ANNULEE" || folded == "ANNULE") return {Kind::Abandoned, std::nullopt};
  return {folded == "AUCUNE FACTURE OUVERTE" ? Kind::NothingOpen : Kind::Refused,
          refused("Abandon facture refusé", *reply)};
}

InvoiceAbandon korvane_abandon(const KorvaneTransact& transact) {
  return InvoiceAbandon{[&transact] { return send_abandon(transact); }, "abandon Korvane 38h/C",
                        "facture laissée ouverte", &DriverError::mcf_app};
}

}  // namespace

std::string build_client_block(const DeviceInvoice& invoice) {
  if (!invoice.client_type) return {};
  const std::optional<std::string>* fields[] = {&invoice.client_type,    &invoice.client_ifu,   &invoice.client_name,
                                                &invoice.client_address, &invoice.client_phone, &invoice.client_email,
                                                &invoice.client_rccm};
  std::string out;
  bool first = true;
  for (const auto* field : fields) {
    if (!first) out += ',';
    first = false;
    out += escaped_or_empty(*field);
  }
  return out;
}

std::string build_invoice_header(const DeviceInvoice& invoice, std::string_view seller_ifu) {
  std::vector<std::string> fields;
  fields.push_back(bcc_escape_field(invoice.operator_id.value_or("1")));
  fields.push_back(bcc_escape_field(invoice.operator_name.value_or("Caisse")));
  fields.emplace_back(seller_ifu);
  const std::string price_mode(price_mode_of(invoice));
  if (invoice.rt && invoice.receipt_nature && invoice.rn) {
    fields.push_back(*invoice.rt);
    fields.push_back(*invoice.receipt_nature);
    fields.push_back(*invoice.receipt_nature == "RRR" ? std::string("RRR") : bcc_escape_field(*invoice.rn));
    fields.push_back(price_mode);
    fields.push_back(bcc_escape_field(invoice.isf));
    fields.push_back(bcc_escape_field(invoice.invoice_number));
  } else {
    fields.push_back(invoice.vt.value_or("FV"));
    fields.push_back(price_mode);
    fields.push_back(bcc_escape_field(invoice.isf));
    fields.push_back(bcc_escape_field(invoice.invoice_number));
    if (invoice.psvb && !invoice.psvb->empty()) fields.push_back(*invoice.psvb);
  }
  return fmt::format("{}", fmt::join(fields, ","));
}

Status check_invoice_command_lengths(const DeviceInvoice& invoice) { return check_lengths(invoice, {}, nullptr); }

DriverError close_sent_without_reply(DriverError error) {
  if (error.kind() == ErrorKind::McfNak || error.kind() == ErrorKind::McfAppError) return error;
  return DriverError::result_indeterminate(fmt::format(
      "la commande finale Korvane 38h a été envoyée sans réponse exploitable : {}", error_display(error)));
}

DriverError close_resent_after_nak(const DriverError& error) {
  return DriverError::result_indeterminate(
      fmt::format("la commande finale Korvane 38h a été renvoyée après un NAK et le premier envoi a pu être signé : {}",
                  error_display(error)));
}

Result<CreateInvoiceResult> korvane_create_invoice(const KorvaneTransact& transact, DeviceInvoice invoice,
                                                   const KorvaneInvoiceOptions& options) {
  InvoiceRoad road(options.marks, korvane_abandon(transact));

  // Nothing is open yet: failures are returned as they are.
  auto status = query_status_fields(transact);
  if (!status) return fail(status.error());
  InvoiceCommandData commands;
  if (auto ok = check_lengths(invoice, status->ifu, &*status, &commands); !ok) return fail(ok.error());
  if (auto ok = road.settle_interrupted(); !ok) return fail(ok.error());

  auto client = transact(korvane_cmd::kClient, commands.client_block);
  if (!client) return fail(client.error());
  if (client->is_refusal()) return fail(refused("Erreur informations client", *client));

  // The journal says that an invoice of this bill may be open before the device can
  // open it.
  if (auto ok = road.mark_opening(); !ok) return fail(ok.error());
  auto opened = transact(korvane_cmd::kOpen, commands.header);
  if (!opened) {
    road.ended(InvoiceEnd::OpeningUnanswered);
    return fail(opened.error());
  }
  if (opened->is_refusal()) {
    // A refusal of a copy sent again after a NAK says nothing of the first copy, which
    // may have opened the invoice: the next bill asks the device first.
    road.ended(opened->resends > 0 ? InvoiceEnd::OpeningUnanswered : InvoiceEnd::NotOpened);
    return fail(refused("Ouverture facture refusée", *opened));
  }
  road.opened();

  // The invoice is open: a failure abandons it.
  auto subtotal = fill_open_invoice(transact, invoice, commands, options);
  if (!subtotal) return fail(road.abandon_open_invoice(std::move(subtotal.error())));

  // The journal says that the closing went out before it does.
  if (auto ok = road.mark_closing(); !ok) return fail(road.abandon_open_invoice(std::move(ok.error())));

  // The closing is sent: never abandoned, any doubt is indeterminate.
  auto closed = transact(korvane_cmd::kClose, *subtotal);
  if (!closed || closed->is_refusal()) {
    DriverError error = closed ? refused("Clôture facture refusée", *closed) : std::move(closed.error());
    const bool resent =
        closed ? closed->resends > 0 : error.kind() == ErrorKind::McfNak && options.nak_resends > 0;
    error = resent ? close_resent_after_nak(error) : close_sent_without_reply(std::move(error));
    // Only a refusal of the one copy sent, or a frame the device never took, signed
    // nothing.
    road.ended(error.kind() == ErrorKind::ResultIndeterminate ? InvoiceEnd::ClosingUnanswered
                                                              : InvoiceEnd::ClosingRefused);
    return fail(std::move(error));
  }
  const auto fields = split_data_fields(closed->data);
  bool complete = fields.size() >= 7;
  for (std::size_t i = 0; complete && i < 7; ++i) complete = !trim_white_space(fields[i]).empty();
  if (!complete) {
    road.ended(InvoiceEnd::ClosingUnanswered);
    return fail(close_sent_without_reply(DriverError::result_indeterminate(
        "réponse de clôture 38h incomplète (compteurs, type, date, NIM, IFU et signature requis)")));
  }
  road.ended(InvoiceEnd::Closed);

  CreateInvoiceResult result;
  result.qr_code = fmt::format("BFSECEF01;{};{};{};{}", fields[4], fields[6], fields[5], fields[3]);
  result.security_code = fields[6];
  result.nim = fields[4];
  result.ifu = fields[5];
  result.invoice_number = fields.size() > 7 && !fields[7].empty() ? fields[7] : std::move(invoice.invoice_number);
  result.datetime = fields[3];
  result.bill_counter = fields[0];
  result.total_counter = fields[1];
  result.bill_type = fields[2];
  result.mcf_reference = fmt::format("{}-{}", fields[4], fields[1]);
  result.total_amount = std::move(*subtotal);
  return result;
}

}  // namespace eovanti
