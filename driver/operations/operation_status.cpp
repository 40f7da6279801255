/*
 * Maps each OperationStatus to its column word and back; the reverse lookup tries the four values
 * in turn, so a word matches only when it is exactly equal, case included.
 */
#include "driver/operations/operation_status.hpp"

namespace eovanti {

std::string_view operation_status_word(OperationStatus status) noexcept {
  switch (status) {
    case OperationStatus::InProgress: return "EN_COURS";
    case OperationStatus::Certified: return "CERTIFIEE";
    case OperationStatus::Rejected: return "REJETEE";
    case OperationStatus::ResultIndeterminate: return "RESULTAT_INDETERMINE";
  }
  // Reached only for a value outside the enum; the reverse lookup never matches this empty word.
  return "";
}

std::optional<OperationStatus> operation_status_from_word(std::string_view word) noexcept {
  for (auto s : {OperationStatus::InProgress, OperationStatus::Certified, OperationStatus::Rejected,
                 OperationStatus::ResultIndeterminate}) {
    if (operation_status_word(s) == word) return s;
  }
  return std::nullopt;
}

}  // namespace eovanti
