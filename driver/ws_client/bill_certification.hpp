#pragma once
// The certification of one bill, from the BILL command to the BILL_RESULT reply:
// operation key and request hash, replay from the journal, validation, the in-flight
// claim, a second journal lookup, the device operation, the journal record, the reply.
// It never fails: every failure becomes the error form of the reply.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "driver/config/profile_config.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/model/bill_input.hpp"
#include "driver/model/invoice_result.hpp"
#include "driver/device_family/device_operations.hpp"

namespace eovanti {

inline constexpr std::size_t kMaxOperationKeyBytes = 200;

// The trimmed idempotency key when it is not empty, else "invoice:{isf}:{invoice_number}"
// (as received); Validation "Clé d'idempotence trop longue (maximum 200 caractères)" when
// the key is longer than 200 bytes.
Result<std::string> operation_key(const BillInput& bill);

// The device kind stored with a record: the configured kind word, or for the automatic
// kind the simulated family's word when MCF_MOCK is on, else "korvane".
std::string journal_device_kind(const DriverProfileConfig& config);

// A device failure after which nobody knows whether the invoice was signed (SERIAL_ERROR,
// MCF_TIMEOUT, DATAMEGA_TIMEOUT, RESULT_INDETERMINATE) becomes RESULT_INDETERMINATE
// carrying the device error's whole French text; any other error is returned unchanged.
DriverError indeterminate_after_device_failure(DriverError error);

// The durable marks of one certification in the profile's journal (none without a
// journal): the invoice that interrupted certifications may have left open is abandoned
// and settled; "EN_COURS" before the opening, "RESULTAT_INDETERMINE" before the closing;
// the mark is cleared when nothing was signed and nothing stays open, and goes back to
// "EN_COURS" when the closing was refused. They are written from the device work, the
// device held, so that no other certification of the profile reads them half-way. With
// `recorded`, the certified record is written there too once the device has signed, and
// its outcome lands in `recorded`.
std::shared_ptr<const InvoiceMarks> certification_marks(std::shared_ptr<McfRuntime> runtime, std::string operation_key,
                                                        std::string request_hash, std::string device_kind,
                                                        std::shared_ptr<std::optional<Status>> recorded = {});

// What the journal would answer for a bill whose key this process committed or read
// back lately (its result, or the refusal of other content under that key), known at
// once: no journal round trip, no wait, nothing blocking. nullopt when the key is not
// kept, or the bill has no valid key: certify_bill then answers. The request hash is
// computed only for a kept key.
std::optional<Result<CreateInvoiceResult>> recall_remembered_bill(McfRuntime& runtime, const BillInput& bill);

// The reply certify_bill gives for what that recall found.
std::string remembered_bill_reply(std::string invoice_id, const Result<CreateInvoiceResult>& remembered,
                                  const std::optional<std::string>& request_id = std::nullopt);

// The whole road; yields the BILL_RESULT reply text for this invoice id. A key whose
// certified result this process committed or read back lately is answered without a
// journal round trip; otherwise the journal steps before the device (first lookup,
// validation, in-flight claim, second lookup) run as one blocking job, then the device
// operation and the record: in that same job when the device is free at that moment,
// else once the device gate lets the bill in.
// With the command's request id, a success reply is written with "_reqId" in place.
boost::asio::awaitable<std::string> certify_bill(std::shared_ptr<McfRuntime> runtime, std::string invoice_id,
                                                 BillInput bill, ProfileDeviceOperations ops,
                                                 std::optional<std::string> request_id = std::nullopt);
// The same with the device operations of the profile.
boost::asio::awaitable<std::string> certify_bill(std::shared_ptr<McfRuntime> runtime, std::string invoice_id,
                                                 BillInput bill);

}  // namespace eovanti
