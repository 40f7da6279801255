#pragma once
// Reading Datamega replies: the DATA cut into unescaped fields, the result indicator
// judged, and the identity query C1h that opens every Datamega operation, with its
// mapping into the device-information record.

#include <string>
#include <string_view>
#include <vector>

#include "driver/datamega/datamega_reply.hpp"
#include "driver/errors/driver_error.hpp"
#include "driver/model/device_info.hpp"
#include "driver/transport/command_codes.hpp"

namespace eovanti {

namespace datamega_command = mcf_command;

// The C1h identity: the six fields after the result indicator, unescaped.
struct DatamegaIdentity {
  std::string ifu;
  std::string nim;
  std::string rate_t;
  std::string rate_r;
  std::string rate_e;
  std::string qr_url_prefix;

  friend bool operator==(const DatamegaIdentity&, const DatamegaIdentity&) = default;
};

// Cuts the DATA at every comma (empty fields kept, "" gives one empty field) and
// unescapes each field.
std::vector<std::string> datamega_split_fields(std::string_view data);

// "raison non fournie"
std::string default_refusal_reason();

// The fields of an accepted reply (result "1" at position 0). Result "0":
// DATAMEGA_APP_ERROR "commande 0x{CMD} refusée : {reason}"; anything else: SERIAL_ERROR
// "Datamega : résultat inattendu pour 0x{CMD} : {first field or "réponse vide"}".
Result<std::vector<std::string>> datamega_check_result(DatamegaReply reply);

// The refusal of a command: DATAMEGA_APP_ERROR "commande 0x{:02X} refusée : {}".
DriverError datamega_refusal(uint8_t command, std::string_view reason);

// C1h with empty DATA; the reply cut at its first colon (anywhere) or else its first
// comma, the result part "1" and at least six fields after it.
Result<DatamegaIdentity> datamega_query_status(const DatamegaTransact& transact);

// datamega_query_status mapped into DeviceInfo: mid = nim, ifu, tax_a/b/c = the rates
// of T, R and E; every other field empty.
Result<DeviceInfo> datamega_get_info(const DatamegaTransact& transact);

// datamega_query_status with the identity dropped: the connectivity check.
Status datamega_check_status(const DatamegaTransact& transact);

}  // namespace eovanti
