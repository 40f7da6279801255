#pragma once
// The SQL texts of the operation journal, passed to SQLite exactly as written here.
// Every value goes through a bound parameter.

#include <string_view>

namespace eovanti::journal_sql {

// Settings and schema, run at every opening.
inline constexpr std::string_view kSchemaBatch =
    "PRAGMA journal_mode=WAL;\n"
    "                 PRAGMA synchronous=FULL;\n"
    "                 PRAGMA foreign_keys=ON;\n"
    "                 CREATE TABLE IF NOT EXISTS operations (\n"
    "                    operation_key TEXT PRIMARY KEY,\n"
    "                    request_hash TEXT NOT NULL,\n"
    "                    device_kind TEXT NOT NULL,\n"
    "                    status TEXT NOT NULL,\n"
    "                    result_json TEXT,\n"
    "                    error TEXT,\n"
    "                    updated_at TEXT NOT NULL\n"
    "                 );\n"
    "                 CREATE INDEX IF NOT EXISTS operations_status_idx ON operations(status);";

inline constexpr std::string_view kBeginImmediate = "BEGIN IMMEDIATE";
inline constexpr std::string_view kCommit = "COMMIT";
inline constexpr std::string_view kRollback = "ROLLBACK";

inline constexpr std::string_view kCreateOwnerTable =
    "CREATE TABLE IF NOT EXISTS journal_owner (singleton INTEGER PRIMARY KEY CHECK(singleton = 1), profile_id "
    "INTEGER NOT NULL);";
inline constexpr std::string_view kInsertOwner = "INSERT OR IGNORE INTO journal_owner VALUES (1, ?1)";
inline constexpr std::string_view kSelectOwner = "SELECT profile_id FROM journal_owner WHERE singleton = 1";

// ?1 key: the key's row, whatever its status.
inline constexpr std::string_view kLookupOperation =
    "SELECT operation_key, request_hash, device_kind, status, result_json, error, updated_at\n"
    "             FROM operations WHERE operation_key = ?1";

// ?1 key, ?2 request hash, ?3 device kind, ?4 status, ?5 result JSON, ?6 time
inline constexpr std::string_view kRecordCertified =
    "INSERT INTO operations\n"
    "                 (operation_key, request_hash, device_kind, status, result_json, error, updated_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6)\n"
    "                 ON CONFLICT(operation_key) DO UPDATE SET\n"
    "                    request_hash = excluded.request_hash,\n"
    "                    device_kind = excluded.device_kind,\n"
    "                    status = excluded.status,\n"
    "                    result_json = excluded.result_json,\n"
    "                    error = NULL,\n"
    "                    updated_at = excluded.updated_at";

// ?1 key .. ?7 time, in column order
inline constexpr std::string_view kImportLegacy =
    "INSERT OR IGNORE INTO operations\n"
    "                     (operation_key, request_hash, device_kind, status, result_json, error, updated_at)\n"
    "                     VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// The marks of a certification under way. ?1 key, ?2 request hash, ?3 device kind,
// ?4 time: the key's row becomes "EN_COURS" unless it is certified or its closing went
// out.
inline constexpr std::string_view kMarkOpening =
    "INSERT INTO operations\n"
    "                 (operation_key, request_hash, device_kind, status, result_json, error, updated_at)\n"
    "                 VALUES (?1, ?2, ?3, 'EN_COURS', NULL, NULL, ?4)\n"
    "                 ON CONFLICT(operation_key) DO UPDATE SET\n"
    "                    request_hash = excluded.request_hash,\n"
    "                    device_kind = excluded.device_kind,\n"
    "                    status = excluded.status,\n"
    "                    result_json = NULL,\n"
    "                    error = NULL,\n"
    "                    updated_at = excluded.updated_at\n"
    "                 WHERE operations.status NOT IN ('CERTIFIEE', 'RESULTAT_INDETERMINE')";

// ?1 key, ?2 time
inline constexpr std::string_view kMarkClosing =
    "UPDATE operations SET status = 'RESULTAT_INDETERMINE', updated_at = ?2\n"
    "                 WHERE operation_key = ?1 AND status = 'EN_COURS'";

// ?1 key, ?2 time
inline constexpr std::string_view kMarkClosingRefused =
    "UPDATE operations SET status = 'EN_COURS', updated_at = ?2\n"
    "                 WHERE operation_key = ?1 AND status = 'RESULTAT_INDETERMINE'";

// ?1 key
inline constexpr std::string_view kClearOpening =
    "DELETE FROM operations WHERE operation_key = ?1 AND status = 'EN_COURS'";

// The interrupted openings ("EN_COURS") and the closings sent without an answer that
// carry no note yet, in one read: key and status (the caller sorts the keys). Two
// searches of the status index: a status IN (...) list makes SQLite build a temporary
// index of the list on every run, and with an OR of the two its planner chooses a scan
// of the whole table once statistics exist.
inline constexpr std::string_view kInterruptedRows =
    "SELECT operation_key, status FROM operations WHERE status = 'EN_COURS'\n"
    "                 UNION ALL\n"
    "                 SELECT operation_key, status FROM operations\n"
    "                 WHERE status = 'RESULTAT_INDETERMINE' AND error IS NULL";

// ?1 key, ?2 note
inline constexpr std::string_view kNoteClosingChecked =
    "UPDATE operations SET error = ?2\n"
    "                 WHERE operation_key = ?1 AND status = 'RESULTAT_INDETERMINE' AND error IS NULL";

}  // namespace eovanti::journal_sql
