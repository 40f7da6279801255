#include "driver/device_core/invoice_road.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

namespace eovanti {

namespace {

using Kind = AbandonAnswer::Kind;

// "{abandon} non confirmé : {why}"
std::string not_confirmed(const InvoiceAbandon& abandon, const DriverError& why) {
  return fmt::format("{} non confirmé : {}", abandon.name, error_display(why));
}

}  // namespace

InvoiceRoad::InvoiceRoad(const InvoiceMarks* marks, InvoiceAbandon abandon)
    : marks_(marks), abandon_(std::move(abandon)) {}

Status InvoiceRoad::settle_interrupted() {
  if (!marks_ || !marks_->interrupted) return {};
  auto interrupted = marks_->interrupted();
  if (!interrupted) return fail(interrupted.error());
  if (interrupted->keys.empty() && interrupted->closings.empty()) return {};

  const AbandonAnswer answer = abandon_.send();
  const bool answered = answer.kind != Kind::Unanswered;
  const bool confirmed = answer.kind == Kind::Abandoned || answer.kind == Kind::NothingOpen;
  if (answered && !interrupted->closings.empty() && marks_->closings_checked) {
    // An invoice was open only when the abandon took one: a device that says nothing was
    // open most likely took the lost closing and signed.
    marks_->closings_checked(interrupted->closings, answer.kind == Kind::Abandoned);
  }
  if (confirmed) {
    if (!interrupted->keys.empty() && marks_->interrupted_settled) {
      marks_->interrupted_settled(*interrupted, answer.kind == Kind::Abandoned ? InterruptedSettlement::Abandoned
                                                                               : InterruptedSettlement::NothingOpen);
    }
    return {};
  }
  if (interrupted->keys.empty()) {
    // Only closings were asked about: a refusal leaves nothing to settle; no answer
    // stops the bill before its opening, as any exchange failure does.
    if (answered) return {};
    return fail(*answer.error);
  }
  const std::string why = not_confirmed(abandon_, *answer.error);
  if (interrupted->includes_this_bill) {
    // Nobody knows what the device holds for this bill.
    return fail(DriverError::result_indeterminate(
        fmt::format("{} par une certification interrompue ; {}", abandon_.left_open, why)));
  }
  // The device answered with another refusal: the opening of this bill tells whether an
  // invoice is still open (refused) or not (accepted).
  if (answer.kind == Kind::Refused) {
    awaiting_opening_ = std::move(*interrupted);
    return {};
  }
  return fail(abandon_.refusal(fmt::format("{} par une certification interrompue (clé '{}') ; {}", abandon_.left_open,
                                           fmt::join(interrupted->keys, "', '"), why)));
}

Status InvoiceRoad::mark_opening() const {
  if (!marks_ || !marks_->opening) return {};
  return marks_->opening();
}

Status InvoiceRoad::mark_closing() const {
  if (!marks_ || !marks_->closing) return {};
  return marks_->closing();
}

void InvoiceRoad::opened() {
  if (awaiting_opening_ && marks_->interrupted_settled)
    marks_->interrupted_settled(*awaiting_opening_, InterruptedSettlement::OpeningAccepted);
  awaiting_opening_.reset();
}

void InvoiceRoad::ended(InvoiceEnd end) const {
  if (marks_ && marks_->ended) marks_->ended(end);
}

DriverError InvoiceRoad::abandon_open_invoice(DriverError stopped) const {
  const AbandonAnswer answer = abandon_.send();
  const bool confirmed = answer.kind == Kind::Abandoned;
  ended(confirmed ? InvoiceEnd::Abandoned : InvoiceEnd::AbandonUnconfirmed);
  if (confirmed) return stopped;
  return DriverError::result_indeterminate(
      fmt::format("{} ; {}", error_display(stopped), not_confirmed(abandon_, *answer.error)));
}

}  // namespace eovanti
