#pragma once
// The state of a journal operation; its word is the value of the `status` column.

#include <optional>
#include <string_view>

namespace eovanti {

enum class OperationStatus { InProgress, Certified, Rejected, ResultIndeterminate };

// "EN_COURS", "CERTIFIEE", "REJETEE", "RESULTAT_INDETERMINE"
std::string_view operation_status_word(OperationStatus status) noexcept;
std::optional<OperationStatus> operation_status_from_word(std::string_view word) noexcept;

// The expectation text of a word that is none of the four.
inline constexpr std::string_view kOperationStatusExpected =
    "one of `EN_COURS`, `CERTIFIEE`, `REJETEE`, `RESULTAT_INDETERMINE`";

}  // namespace eovanti
