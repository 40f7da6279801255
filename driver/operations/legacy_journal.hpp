#pragma once
// The older form of the operation journal, one JSON file per profile, and its one-time
// import into a new SQLite journal.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "driver/errors/driver_error.hpp"
#include "driver/json/json_reader.hpp"
#include "driver/model/invoice_result.hpp"
#include "driver/operations/operation_status.hpp"
#include "driver/operations/sqlite_connection.hpp"

namespace eovanti {

// One operation of the legacy journal.
struct OperationRecord {
  std::string key;
  std::string request_hash;
  std::string device_kind;
  OperationStatus status = OperationStatus::InProgress;
  std::optional<CreateInvoiceResult> result;
  std::optional<std::string> error;
  std::string updated_at;  // as read: neither checked nor reformatted
};

// The whole legacy file: its records by map key, in ascending byte order (a repeated
// map key keeps the later record).
struct LegacyJournalData {
  std::map<std::string, OperationRecord> operations;
};

// Typed readers (object or positional array forms). Errors carry their place.
JsonResult<OperationStatus> read_operation_status(JsonReader& reader);
JsonResult<OperationRecord> read_operation_record(JsonReader& reader);

// Reads a whole legacy journal text: one value, then nothing but JSON white space.
JsonResult<LegacyJournalData> legacy_journal_deserialize(std::string_view text);

// Copies every record of the legacy file into `operations` in one transaction (keys
// already present keep their row). True when a transaction was committed, false when
// the file held only white space (nothing done).
Result<bool> import_legacy_journal(SqliteConnection& conn, const std::string& legacy_path);

// The import followed by its log line.
Status migrate_legacy_journal(SqliteConnection& conn, const std::string& sqlite_path, const std::string& legacy_path);

// Logs "[operations] Journal JSON {legacy} migré vers {sqlite} (source conservée)".
void journal_migrated_event(std::string_view legacy_path, std::string_view sqlite_path);

}  // namespace eovanti
