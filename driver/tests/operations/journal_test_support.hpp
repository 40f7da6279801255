#pragma once
// Helpers of the journal tests: the temporary directory of tests/support, files, and
// direct reads of a journal file through a connection of its own.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <ostream>

#include "driver/errors/driver_error.hpp"
#include "driver/model/invoice_result.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti {
// Readable failure output for errors.
inline void PrintTo(const DriverError& e, std::ostream* os) { *os << e.code() << " «" << e.text() << "»"; }
}  // namespace eovanti

namespace eovanti::journal_test {

using testing::TempDir;

// A certification result with texts that need escaping in JSON.
inline CreateInvoiceResult sample_result(std::string number, std::optional<std::string> total = "1500.00") {
  CreateInvoiceResult r;
  r.qr_code = "QR \"é\"\n\\";
  r.security_code = "SEC-1";
  r.nim = "NIM01";
  r.ifu = "IFU01";
  r.invoice_number = std::move(number);
  r.datetime = "2024-05-01 08:30:00";
  r.bill_counter = "12";
  r.total_counter = "40";
  r.bill_type = "FV";
  r.mcf_reference = "REF/1";
  r.total_amount = std::move(total);
  return r;
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// One row of `operations`, every column as text (NULL as nullopt).
struct Row {
  std::optional<std::string> operation_key, request_hash, device_kind, status, result_json, error, updated_at;
  friend bool operator==(const Row&, const Row&) = default;
};

// Reads the journal file with a connection of its own.
class Inspector {
 public:
  explicit Inspector(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~Inspector() { sqlite3_close(db_); }
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  bool ok() const { return db_ != nullptr; }
  sqlite3* db() const { return db_; }

  // Every text of the first column of a query's rows (NULL as "<null>").
  std::vector<std::string> column(const std::string& sql) const {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return {"<error>"};
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
    sqlite3_finalize(st);
    return out;
  }

  std::vector<Row> rows() const {
    std::vector<Row> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_,
                       "SELECT operation_key, request_hash, device_kind, status, result_json, error, updated_at "
                       "FROM operations ORDER BY operation_key",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto col = [&](int i) -> std::optional<std::string> {
        const auto* t = sqlite3_column_text(st, i);
        if (!t) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st, i));
      };
      out.push_back(Row{col(0), col(1), col(2), col(3), col(4), col(5), col(6)});
    }
    sqlite3_finalize(st);
    return out;
  }

  bool exec(const std::string& sql) const { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace eovanti::journal_test
