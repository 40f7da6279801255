/*
 * Simulates the Korvane command set over a MockDeviceState. mock_handle_command dispatches on the
 * command byte: it answers header lines, status, transmission and C3h directly, and sends invoice
 * commands to the open invoice, whose money work is in mock_invoice. C0h opens an invoice, and
 * 31h, 33h, 35h, 36h and 38h need one to be open. 38h with DATA "C" drops the invoice; any other
 * 38h closes it and updates the counters and the last-invoice fields that C1h reports. A refusal
 * is returned as the error of the MockAnswer.
 */
#include "driver/korvane/mock_device.hpp"

#include <fmt/format.h>

#include <ctime>
#include <vector>

#include "driver/common/unicode_text.hpp"
#include "driver/model/decimal_conversions.hpp"

namespace eovanti {

namespace {

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected<std::string>(std::string(text)); }

// The views point into the caller's DATA, so the result must not outlive it; n commas give n+1
// fields.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(',', start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// These two document types count in credit_count and shift the C0h field layout.
bool is_credit_note(std::string_view doc_type) { return doc_type == "FA" || doc_type == "EA"; }

// Lays out the reply in the positions the status reader uses: 11 fixed fields (0 to 10), then the
// 16 rates at fields 11 to 26, then four zeros at 27 to 30, for 31 fields in all.
MockAnswer status_reply(const MockDeviceState& s) {
  std::string out = fmt::format("{},{},{},{},{},{},{},{},{},{},{}", kMockNim, kMockIfu, mock_local_datetime(),
                                s.total_count, s.sale_count, s.credit_count, s.last_datetime, s.last_doc_type,
                                s.last_signature, s.last_doc_number, s.last_total);
  for (const Decimal& rate : MockInvoice::mock_default_rates()) out += "," + format_decimal_2dp(rate);
  out += ",0,0,0,0";
  return out;
}

MockAnswer header_line(std::string_view data) {
  // The selector is trimmed first, so " I2 " matches; an unknown selector gives an empty reply,
  // not a refusal.
  const std::string_view selector = trim_white_space(data);
  for (std::size_t i = 0; i < 5; ++i) {
    if (selector == fmt::format("I{}", i)) return std::string(kMockHeaderLines[i]);
  }
  return std::string();
}

MockAnswer open_invoice(MockDeviceState& s, std::string_view data) {
  // Only one invoice can be open at a time.
  if (s.open_invoice) return refuse("Facture déjà ouverte");
  const auto fields = split_commas(data);
  if (fields.size() < 4) return refuse("En-tête incomplet");
  const std::string_view doc_type = fields[3];
  const bool credit = is_credit_note(doc_type);
  // Credit notes have their price mode and number two fields later: 6 and 8 instead of 4 and 6.
  // For example, "a,b,c,FA,d,e,HT,f,N1" reads mode HT and number N1.
  const std::size_t mode_at = credit ? 6 : 4;
  const std::size_t number_at = credit ? 8 : 6;
  if (fields.size() <= mode_at) return refuse("Mode de prix absent");
  const std::string_view mode = fields[mode_at];
  if (mode != "HT" && mode != "TTC") return refuse("Mode de prix invalide");
  if (fields.size() <= number_at) return refuse("Numéro de facture absent");

  MockInvoice invoice;
  invoice.doc_type = std::string(doc_type);
  invoice.doc_number = std::string(fields[number_at]);
  invoice.prices_exclude_tax = mode == "HT";
  s.open_invoice = std::move(invoice);
  // The counts are not advanced on opening; the reply announces the numbers a closing would give.
  // For example, with sale_count 4 and total_count 9, a sale gets "5,10,,,,,,".
  const uint32_t kind_next = (credit ? s.credit_count : s.sale_count) + 1u;
  return fmt::format("{},{},,,,,,", kind_next, s.total_count + 1u);
}

MockAnswer close_invoice(MockDeviceState& s, std::string_view data) {
  // Reached only with an open invoice, because mock_handle_command checks first. Every check runs
  // before any state change, so a refused closing keeps the invoice open. The gross total must be
  // positive, the DATA must equal it exactly, and a payment must have started.
  MockInvoice& invoice = *s.open_invoice;
  auto totals = mock_invoice_totals(invoice);
  if (!totals) return std::unexpected(totals.error());
  if (!totals->gross_total.is_positive()) return refuse("Le montant n'est pas valide");
  auto announced = mock_parse_decimal(data);
  if (!announced) return std::unexpected(announced.error());
  if (*announced != totals->gross_total) return refuse("Le montant n'est pas valide");
  if (!invoice.payment_started) return refuse("Paiement requis avant clôture");

  // The invoice is moved out before the reset so that its type and number are still available for
  // the reply.
  MockInvoice closed = std::move(invoice);
  s.open_invoice.reset();
  s.total_count += 1u;
  uint32_t& kind = is_credit_note(closed.doc_type) ? s.credit_count : s.sale_count;
  kind += 1u;
  const std::string when = mock_local_datetime();
  // The signature number is the new total_count, so the third closed invoice signs MOCKSIG000003.
  const std::string signature = fmt::format("MOCKSIG{:06}", s.total_count);
  s.last_datetime = when;
  s.last_doc_type = closed.doc_type;
  s.last_signature = signature;
  s.last_doc_number = closed.doc_number;
  s.last_total = format_decimal_2dp(totals->gross_total);
  return fmt::format("{},{},{},{},{},{},{},{}", kind, s.total_count, closed.doc_type, when, kMockNim, kMockIfu,
                     signature, closed.doc_number);
}

}  // namespace

std::string mock_local_datetime() {
  const std::time_t now = std::time(nullptr);
  // localtime_r fills this local tm. tm_year counts from 1900 and tm_mon from 0, hence the
  // adjustments below.
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

MockAnswer mock_handle_command(MockDeviceState& state, uint8_t command, std::string_view data) {
  switch (command) {
    case 0x2B:
      return header_line(data);
    case 0xC0:
      return open_invoice(state, data);
    case 0xC1:
      return status_reply(state);
    case 0xC2:
      // The transmission reply gives the closed-invoice total as the sent count, 0 pending, and
      // the current time as the last sync. It has no fourth field, so the reader's last_error
      // comes out empty.
      return fmt::format("{},0,{}", state.total_count, mock_local_datetime());
    case 0xC3:
      return std::string("R");
    case 0x31:
    case 0x33:
    case 0x35:
    case 0x36:
    case 0x38:
      break;
    default:
      return refuse(fmt::format("Commande non simulée : 0x{:02X}", command));
  }

  // Each command that reaches this point acts on the open invoice.
  if (!state.open_invoice) return refuse("Aucune facture ouverte");
  MockInvoice& invoice = *state.open_invoice;
  switch (command) {
    case 0x31:
      return mock_add_article(invoice, data);
    case 0x33:
      return mock_subtotal(invoice);
    case 0x35:
      return mock_pay(invoice, data);
    case 0x36:
      return std::string("R");
    default:  // 0x38
      // DATA "C" drops the invoice without touching the counters, and the answer is a refusal
      // carrying ANNULEE.
      if (data == "C") {
        state.open_invoice.reset();
        return refuse("ANNULEE");
      }
      return close_invoice(state, data);
  }
}

}  // namespace eovanti
