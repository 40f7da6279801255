#pragma once
// The simulated Korvane device of one profile. Held by McfRuntime (mock_state) behind the
// simulator lock (mock_lock), kept for the life of the process, never written to disk.

#include <cstdint>
#include <optional>
#include <string>

#include "driver/korvane/mock_invoice.hpp"

namespace eovanti {

struct MockDeviceState {
  // The last closed invoice: date-time (14 digits), document type, signature, number as
  // received in C0h, total with 2 decimals. Empty before the first closing.
  std::string last_datetime;
  std::string last_doc_type;
  std::string last_signature;
  std::string last_doc_number;
  std::string last_total;
  // The invoice opened by C0h and not yet closed or abandoned.
  std::optional<MockInvoice> open_invoice;
  // Closed invoices since the start; sale_count counts document types other than "FA"
  // and "EA", credit_count those two. All wrap to 0 after 4294967295.
  uint32_t total_count = 0;
  uint32_t sale_count = 0;
  uint32_t credit_count = 0;
};

}  // namespace eovanti
