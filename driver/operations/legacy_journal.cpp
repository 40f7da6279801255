/*
 * Parses the older JSON journal into maps of OperationRecord and copies them into the SQLite
 * operations table. Records may be written as objects or as seven-element arrays, the top level as
 * an object or as a one-element array, and a status as a word or as {"WORD": null}. Errors are
 * built with the JsonReader helpers: expected types, lengths, duplicate and missing fields.
 * import_legacy_journal reads the file, skips a blank one, and parses it completely before opening
 * one immediate transaction that inserts every record. migrate_legacy_journal logs only when an
 * import happened.
 */
#include "driver/operations/legacy_journal.hpp"

#include <array>

#include <fmt/format.h>

#include "driver/common/unicode_text.hpp"
#include "driver/logging/log.hpp"
#include "driver/operations/journal_files.hpp"
#include "driver/operations/journal_sql.hpp"
#include "driver/operations/operation_journal.hpp"

namespace eovanti {

namespace {

// These texts name the expected shapes in type errors, and the length texts state the full count
// expected.
constexpr std::string_view kRecordExpected = "struct OperationRecord";
constexpr std::string_view kRecordLength = "struct OperationRecord with 7 elements";
constexpr std::string_view kDataExpected = "struct LegacyJournalData";
constexpr std::string_view kDataLength = "struct LegacyJournalData with 1 element";
constexpr std::string_view kStatusExpected = "enum OperationStatus";

JsonResult<OperationStatus> status_from_word(const std::string& word) {
  if (auto s = operation_status_from_word(word)) return *s;
  return json_fail(json_unknown_variant(word, kOperationStatusExpected));
}

// After read_null reports false, the value is read as a result, so read_null must leave a non-null
// value unread. Null gives an empty optional.
JsonResult<std::optional<CreateInvoiceResult>> read_optional_result(JsonReader& r) {
  auto null = r.read_null();
  if (!null) return json_fail(null.error());
  if (*null) return std::optional<CreateInvoiceResult>();
  auto result = read_invoice_result(r);
  if (!result) return json_fail(result.error());
  return std::optional<CreateInvoiceResult>(std::move(*result));
}

JsonResult<std::optional<std::string>> read_optional_string(JsonReader& r) {
  auto null = r.read_null();
  if (!null) return json_fail(null.error());
  if (*null) return std::optional<std::string>();
  auto s = r.read_string();
  if (!s) return json_fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

// When a key repeats, insert_or_assign lets the later record replace the earlier one, whereas a
// duplicate field inside a record is refused. The map key is not used when importing; the record's
// own key field is.
JsonResult<std::map<std::string, OperationRecord>> read_record_map(JsonReader& r) {
  auto c = r.peek_value();
  if (!c) return json_fail(c.error());
  if (*c != '{') return json_fail(r.invalid_type("a map"));
  return r.read_object([](JsonReader& r) -> JsonResult<std::map<std::string, OperationRecord>> {
    std::map<std::string, OperationRecord> out;
    while (true) {
      auto key = r.next_key();
      if (!key) return json_fail(key.error());
      // An empty optional from next_key marks the end of the object.
      if (!*key) return out;
      auto record = read_operation_record(r);
      if (!record) return json_fail(record.error());
      out.insert_or_assign(std::move(**key), std::move(*record));
    }
  });
}

}  // namespace

JsonResult<OperationStatus> read_operation_status(JsonReader& r) {
  auto c = r.peek_value();
  if (!c) return json_fail(c.error());
  if (*c == '"') {
    auto word = r.read_string();
    if (!word) return json_fail(word.error());
    auto status = status_from_word(*word);
    // status_from_word builds its error without the reader, so fix_position is applied before the
    // error is returned.
    if (!status) return json_fail(r.fix_position(status.error()));
    return status;
  }
  if (*c != '{') return json_fail(r.invalid_type(kStatusExpected));
  // The generic enum form: {"WORD": null}.
  return r.read_object([](JsonReader& r) -> JsonResult<OperationStatus> {
    auto key = r.next_key();
    if (!key) return json_fail(key.error());
    if (!*key) return json_fail(json_invalid_type("map", kStatusExpected));
    auto status = status_from_word(**key);
    if (!status) return json_fail(r.fix_position(status.error()));
    auto null = r.read_null();
    if (!null) return json_fail(null.error());
    if (!*null) return json_fail(r.invalid_type("unit variant"));
    auto more = r.next_key();
    if (!more) return json_fail(more.error());
    if (*more) return json_fail(r.error("expected value"));
    return status;
  });
}

JsonResult<OperationRecord> read_operation_record(JsonReader& r) {
  auto c = r.peek_value();
  if (!c) return json_fail(c.error());
  if (*c == '[') {
    return r.read_array([](JsonReader& r) -> JsonResult<OperationRecord> {
      OperationRecord rec;
      std::size_t count = 0;
      // next counts the elements read, so a short array reports its real length. For example, five
      // elements give length 5 against "with 7 elements".
      auto next = [&]() -> JsonResult<bool> {
        auto more = r.next_element();
        if (!more) return json_fail(more.error());
        if (!*more) return json_fail(json_invalid_length(count, kRecordLength));
        ++count;
        return true;
      };
#define EOVANTI_NEXT_ELEMENT(target, read)       \
  if (auto n = next(); !n) return json_fail(n.error()); \
  if (auto v = read; !v) {                       \
    return json_fail(v.error());                 \
  } else {                                       \
    target = std::move(*v);                      \
  }
      // Each element is read in column order, and the first failure, whether a short array or a
      // bad value, returns at once.
      EOVANTI_NEXT_ELEMENT(rec.key, r.read_string())
      EOVANTI_NEXT_ELEMENT(rec.request_hash, r.read_string())
      EOVANTI_NEXT_ELEMENT(rec.device_kind, r.read_string())
      EOVANTI_NEXT_ELEMENT(rec.status, read_operation_status(r))
      EOVANTI_NEXT_ELEMENT(rec.result, read_optional_result(r))
      EOVANTI_NEXT_ELEMENT(rec.error, read_optional_string(r))
      EOVANTI_NEXT_ELEMENT(rec.updated_at, r.read_string())
#undef EOVANTI_NEXT_ELEMENT
      return rec;
    });
  }
  if (*c != '{') return json_fail(r.invalid_type(kRecordExpected));
  // Object form: fields may come in any order, unknown ones are skipped, and each known field may
  // appear once. The nested optionals for result and error separate "not seen" from an explicit
  // null.
  return r.read_object([](JsonReader& r) -> JsonResult<OperationRecord> {
    std::optional<std::string> key, request_hash, device_kind, updated_at;
    std::optional<OperationStatus> status;
    std::optional<std::optional<CreateInvoiceResult>> result;
    std::optional<std::optional<std::string>> error;
    while (true) {
      auto name = r.next_key();
      if (!name) return json_fail(name.error());
      if (!*name) break;
      const std::string& k = **name;
      auto take = [&](auto& slot, auto read) -> JsonStatus {
        if (slot) return json_fail(json_duplicate_field(k));
        auto v = read();
        if (!v) return json_fail(v.error());
        slot = std::move(*v);
        return {};
      };
      JsonStatus s;
      if (k == "key") {
        s = take(key, [&] { return r.read_string(); });
      } else if (k == "request_hash") {
        s = take(request_hash, [&] { return r.read_string(); });
      } else if (k == "device_kind") {
        s = take(device_kind, [&] { return r.read_string(); });
      } else if (k == "status") {
        s = take(status, [&] { return read_operation_status(r); });
      } else if (k == "result") {
        s = take(result, [&] { return read_optional_result(r); });
      } else if (k == "error") {
        s = take(error, [&] { return read_optional_string(r); });
      } else if (k == "updated_at") {
        s = take(updated_at, [&] { return r.read_string(); });
      } else {
        s = r.skip_value();
      }
      if (!s) return json_fail(s.error());
    }
    // Five fields are required; result and error may be missing.
    if (!key) return json_fail(json_missing_field("key"));
    if (!request_hash) return json_fail(json_missing_field("request_hash"));
    if (!device_kind) return json_fail(json_missing_field("device_kind"));
    if (!status) return json_fail(json_missing_field("status"));
    if (!updated_at) return json_fail(json_missing_field("updated_at"));
    OperationRecord rec;
    rec.key = std::move(*key);
    rec.request_hash = std::move(*request_hash);
    rec.device_kind = std::move(*device_kind);
    rec.status = *status;
    // A missing result or error leaves the record's default value in place.
    if (result) rec.result = std::move(*result);
    if (error) rec.error = std::move(*error);
    rec.updated_at = std::move(*updated_at);
    return rec;
  });
}

JsonResult<LegacyJournalData> legacy_journal_deserialize(std::string_view text) {
  JsonReader r(text);
  auto c = r.peek_value();
  if (!c) return json_fail(c.error());
  JsonResult<LegacyJournalData> data;
  // Object form: the "operations" field is required and other fields are skipped. The array form
  // takes the map as its first element.
  if (*c == '{') {
    data = r.read_object([](JsonReader& r) -> JsonResult<LegacyJournalData> {
      std::optional<std::map<std::string, OperationRecord>> operations;
      while (true) {
        auto key = r.next_key();
        if (!key) return json_fail(key.error());
        if (!*key) break;
        if (**key == "operations") {
          if (operations) return json_fail(json_duplicate_field("operations"));
          auto map = read_record_map(r);
          if (!map) return json_fail(map.error());
          operations = std::move(*map);
        } else if (auto s = r.skip_value(); !s) {
          return json_fail(s.error());
        }
      }
      if (!operations) return json_fail(json_missing_field("operations"));
      return LegacyJournalData{std::move(*operations)};
    });
  } else if (*c == '[') {
    data = r.read_array([](JsonReader& r) -> JsonResult<LegacyJournalData> {
      auto more = r.next_element();
      if (!more) return json_fail(more.error());
      // An empty array gives length 0 against "with 1 element".
      if (!*more) return json_fail(json_invalid_length(0, kDataLength));
      auto map = read_record_map(r);
      if (!map) return json_fail(map.error());
      return LegacyJournalData{std::move(*map)};
    });
  } else {
    return json_fail(r.invalid_type(kDataExpected));
  }
  // finish runs only after a successful parse, so its error never hides an earlier one.
  if (!data) return data;
  if (auto s = r.finish(); !s) return json_fail(s.error());
  return data;
}

Result<bool> import_legacy_journal(SqliteConnection& conn, const std::string& legacy_path) {
  const std::string shown = utf8_lossy(legacy_path);
  auto text = read_utf8_file(legacy_path);
  if (!text) return fail(DriverError::internal(fmt::format("Lecture de l'ancien journal {} : {}", shown, text.error())));
  // A file holding only white space counts as nothing to import: false is returned and the
  // database is never touched.
  if (trim_white_space(*text).empty()) return false;

  // The whole file is parsed before the transaction begins, so a malformed journal writes nothing.
  auto data = legacy_journal_deserialize(*text);
  if (!data) return fail(DriverError::internal(fmt::format("Ancien journal {} invalide : {}", shown, data.error().text())));

  // Every record goes through one immediate transaction. The first failing prepare, bind or run
  // ends the lambda with that error, which in_immediate_transaction receives.
  auto done = in_immediate_transaction(
      conn, "Migration de l'ancien journal", "Validation de la migration du journal", [&]() -> Status {
        constexpr std::string_view label = "Import de l'ancien journal";
        for (const auto& [map_key, rec] : data->operations) {
          // kImportLegacy is INSERT OR IGNORE, so a key already present in the table keeps its row
          // and is never overwritten. The statement is prepared again for each record.
          auto stmt = conn.prepare(journal_sql::kImportLegacy);
          if (!stmt) return fail(journal_error_context(label, stmt.error()));
          std::optional<std::string> result_json;
          // The stored result is the serialization of the parsed value, not the text of the old
          // file.
          if (rec.result) result_json = serialize_invoice_result(*rec.result);
          // All seven binds run before any is checked, and the first failure in column order is
          // the one reported.
          const std::array<SqliteResult<void>, 7> binds = {
              stmt->bind_text(1, rec.key),
              stmt->bind_text(2, rec.request_hash),
              stmt->bind_text(3, rec.device_kind),
              stmt->bind_text(4, operation_status_word(rec.status)),
              stmt->bind_optional_text(5, result_json),
              stmt->bind_optional_text(6, rec.error),
              stmt->bind_text(7, rec.updated_at),
          };
          for (const auto& b : binds) {
            if (!b) return fail(journal_error_context(label, b.error()));
          }
          if (auto r = stmt->run(); !r) return fail(journal_error_context(label, r.error()));
        }
        return {};
      });
  if (!done) return fail(done.error());
  // true means the parse and the transaction succeeded, even for an empty map or when every insert
  // was ignored as already present.
  return true;
}

Status migrate_legacy_journal(SqliteConnection& conn, const std::string& sqlite_path, const std::string& legacy_path) {
  auto imported = import_legacy_journal(conn, legacy_path);
  if (!imported) return fail(imported.error());
  // The event is logged only when import_legacy_journal returned true; a blank file logs nothing.
  if (*imported) journal_migrated_event(utf8_lossy(legacy_path), utf8_lossy(sqlite_path));
  return {};
}

// Neither the import nor this event deletes or renames the legacy file, which the message states
// as "source conservée".
void journal_migrated_event(std::string_view legacy_path, std::string_view sqlite_path) {
  log_info(log_target::operations, "[operations] Journal JSON {} migré vers {} (source conservée)", legacy_path,
           sqlite_path);
}

}  // namespace eovanti
