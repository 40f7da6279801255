#include "driver/model/bill_input.hpp"

namespace eovanti {

// Every member is a value type (texts, numbers, vectors of plain records): the copy
// shares nothing with the source.
BillInput bill_input_clone(const BillInput& bill) { return BillInput(bill); }

}  // namespace eovanti
