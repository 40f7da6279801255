#pragma once
// The command codes of the invoice sequences of both device families. A code that both
// families send means the same command in both.

#include <cstdint>

namespace eovanti::mcf_command {

inline constexpr uint8_t kStatus = 0xC1;          // status and identity
inline constexpr uint8_t kOpen = 0xC0;            // opening of the invoice (document)
inline constexpr uint8_t kClient = 0xC3;          // the client
inline constexpr uint8_t kArticle = 0x31;         // one article line
inline constexpr uint8_t kSubtotal = 0x33;        // Korvane: the subtotal
inline constexpr uint8_t kDiscount = 0x33;        // Datamega: the global discount, answered with the totals
inline constexpr uint8_t kPayment = 0x35;         // a payment
inline constexpr uint8_t kSupplementary = 0x36;   // Korvane: one supplementary information line
inline constexpr uint8_t kClose = 0x38;           // closing and certification
inline constexpr uint8_t kCreditClient = 0xC4;    // Datamega credit note: the credited receipt's client
inline constexpr uint8_t kCreditArticle = 0x41;   // Datamega credit note: the next credited article
inline constexpr uint8_t kCreditTotals = 0x43;    // Datamega credit note: the totals
inline constexpr uint8_t kAbort = 0xC9;           // Datamega: abort of the open document

}  // namespace eovanti::mcf_command
