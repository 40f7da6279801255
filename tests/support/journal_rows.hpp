#pragma once
// The rows of a journal file's `operations` table, read with a connection of the test's
// own, each row's chosen columns joined by "|", in key order.

#include <sqlite3.h>

#include <string>
#include <vector>

namespace eovanti::testing {

// `columns`: the SELECT list, e.g. "operation_key, status". "<no journal>" when the file
// cannot be opened.
inline std::vector<std::string> journal_rows_of(const std::string& path, const std::string& columns) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"<no journal>"};
  }
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT " + columns + " FROM operations ORDER BY operation_key";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* text = sqlite3_column_text(st, i);
        row += (i > 0 ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "<null>");
      }
      out.push_back(std::move(row));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace eovanti::testing
