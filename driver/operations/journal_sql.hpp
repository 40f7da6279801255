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

// ?1 key
inline constexpr std::string_view kLookupCertified =
    "SELECT operation_key, request_hash, device_kind, status, result_json, error, updated_at\n"
    "             FROM operations WHERE operation_key = ?1 AND status = 'CERTIFIEE'";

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

}  // namespace eovanti::journal_sql
