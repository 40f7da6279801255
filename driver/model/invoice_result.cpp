/*
 * Writes and reads the JSON form of CreateInvoiceResult. The ten text members are listed once in
 * kTextMembers as key and member-pointer pairs. That one table drives the declaration-order
 * writer, the sorted writer (through a sorted copy) and the reader (through key lookup).
 * total_amount is handled apart because it is optional. The writers build compact text by hand,
 * and the reader accepts either an object keyed by name or a positional array, passing JsonReader
 * errors through.
 */
#include "driver/model/invoice_result.hpp"

#include <algorithm>
#include <array>

#include "driver/json/json_write.hpp"

namespace eovanti {

namespace {

using TextMember = std::string CreateInvoiceResult::*;

// This order is both the writing order and the positional array order; the reader's 11 flags and
// the "11 elements" text count these ten entries plus total_amount.
constexpr std::array<std::pair<std::string_view, TextMember>, 10> kTextMembers{{
    {"qr_code", &CreateInvoiceResult::qr_code},
    {"security_code", &CreateInvoiceResult::security_code},
    {"nim", &CreateInvoiceResult::nim},
    {"ifu", &CreateInvoiceResult::ifu},
    {"invoice_number", &CreateInvoiceResult::invoice_number},
    {"datetime", &CreateInvoiceResult::datetime},
    {"bill_counter", &CreateInvoiceResult::bill_counter},
    {"total_counter", &CreateInvoiceResult::total_counter},
    {"bill_type", &CreateInvoiceResult::bill_type},
    {"mcf_reference", &CreateInvoiceResult::mcf_reference},
}};
constexpr std::string_view kTotalAmount = "total_amount";
// Sorted at compile time by key, each member pointer moving with its key: the copy runs from
// bill_counter to total_counter.
constexpr auto kSortedTextMembers = [] {
  auto members = kTextMembers;
  std::ranges::sort(members, {}, &std::pair<std::string_view, TextMember>::first);
  return members;
}();
constexpr std::string_view kExpecting = "struct CreateInvoiceResult";
constexpr std::string_view kPositional = "struct CreateInvoiceResult with 11 elements";

// No comma is added when nothing has been written or the last character is '{', so this helper
// works for an object's first member and for any later one.
void member_separator(std::string& out) {
  if (!out.empty() && out.back() != '{') out += ',';
}

}  // namespace

std::string_view invoice_result_expecting() { return kExpecting; }

void write_invoice_result_members(std::string& out, const CreateInvoiceResult& result) {
  for (const auto& [key, member] : kTextMembers) {
    member_separator(out);
    append_json_string(out, key);
    out += ':';
    append_json_string(out, result.*member);
  }
}

void write_total_amount(std::string& out, std::string_view total_amount) {
  member_separator(out);
  append_json_string(out, kTotalAmount);
  out += ':';
  append_json_string(out, total_amount);
}

std::string serialize_invoice_result(const CreateInvoiceResult& result) {
  std::string out = "{";
  write_invoice_result_members(out, result);
  if (result.total_amount) write_total_amount(out, *result.total_amount);
  out += '}';
  return out;
}

std::string serialize_invoice_result_sorted(const CreateInvoiceResult& result) {
  std::string out = "{";
  // Starts true when there is no total, so it is never written. Otherwise "total_amount" is placed
  // before the first key that sorts after it, here "total_counter".
  bool total_written = !result.total_amount;
  for (const auto& [key, member] : kSortedTextMembers) {
    if (!total_written && kTotalAmount < key) {
      write_total_amount(out, *result.total_amount);
      total_written = true;
    }
    member_separator(out);
    append_json_string(out, key);
    out += ':';
    append_json_string(out, result.*member);
  }
  // Writes a total that no text key sorted after, so a present total is never lost.
  if (!total_written) write_total_amount(out, *result.total_amount);
  out += '}';
  return out;
}

JsonResult<CreateInvoiceResult> read_invoice_result(JsonReader& reader) {
  // Peeking looks at the first character without consuming it, which is what chooses between the
  // object and array readers.
  auto first = reader.peek_value();
  if (!first) return json_fail(first.error());

  if (*first == '{') {
    return reader.read_object([](JsonReader& r) -> JsonResult<CreateInvoiceResult> {
      CreateInvoiceResult result;
      // Flags 0 to 9 match kTextMembers, and flag 10 is total_amount.
      std::array<bool, 11> given{};
      while (true) {
        auto key = r.next_key();
        if (!key) return json_fail(key.error());
        if (!*key) break;
        const std::string& k = **key;
        std::size_t i = 0;
        while (i < kTextMembers.size() && kTextMembers[i].first != k) ++i;
        // Unknown keys are skipped with their values, so extra members do not fail the read.
        if (i == kTextMembers.size() && k != kTotalAmount) {
          if (auto s = r.skip_value(); !s) return json_fail(s.error());
          continue;
        }
        // A repeated key fails, total_amount included, even when its first value was null.
        if (given[i]) return json_fail(json_duplicate_field(k));
        given[i] = true;
        if (i == kTextMembers.size()) {
          auto is_null = r.read_null();
          if (!is_null) return json_fail(is_null.error());
          // A null total_amount counts as given but leaves the optional empty.
          if (*is_null) continue;
          auto v = r.read_string();
          if (!v) return json_fail(v.error());
          result.total_amount = std::move(*v);
        } else {
          auto v = r.read_string();
          if (!v) return json_fail(v.error());
          result.*kTextMembers[i].second = std::move(*v);
        }
      }
      // All ten text members are required, while total_amount may be left out.
      for (std::size_t i = 0; i < kTextMembers.size(); ++i)
        if (!given[i]) return json_fail(json_missing_field(kTextMembers[i].first));
      return result;
    });
  }

  if (*first == '[') {
    return reader.read_array([](JsonReader& r) -> JsonResult<CreateInvoiceResult> {
      CreateInvoiceResult result;
      for (std::size_t i = 0; i < kTextMembers.size(); ++i) {
        auto more = r.next_element();
        if (!more) return json_fail(more.error());
        // Fewer than ten elements fails, reporting how many were read.
        if (!*more) return json_fail(json_invalid_length(i, kPositional));
        auto v = r.read_string();
        if (!v) return json_fail(v.error());
        result.*kTextMembers[i].second = std::move(*v);
      }
      auto more = r.next_element();
      if (!more) return json_fail(more.error());
      // An eleventh element is optional, and null there is the same as leaving it out.
      if (*more) {
        auto is_null = r.read_null();
        if (!is_null) return json_fail(is_null.error());
        if (!*is_null) {
          auto v = r.read_string();
          if (!v) return json_fail(v.error());
          result.total_amount = std::move(*v);
        }
      }
      return result;
    });
  }

  // Any value that is neither an object nor an array is reported as the wrong type.
  return json_fail(reader.invalid_type(kExpecting));
}

JsonResult<CreateInvoiceResult> invoice_result_deserialize(std::string_view text) {
  JsonReader reader(text);
  auto result = read_invoice_result(reader);
  if (!result) return result;
  // finish rejects anything but white space after the value.
  if (auto s = reader.finish(); !s) return json_fail(s.error());
  return result;
}

}  // namespace eovanti
