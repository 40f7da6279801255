/*
 * Reads a bill and its lists out of parsed JSON, driven by one table per record. Each table entry
 * names a field, says whether it is required, and points to a reader instantiated for that
 * member's type. read_record accepts a record either as an object matched by key or as an array
 * matched by position in table order, and read_list applies it to every element of an array. The
 * first error ends the whole read.
 */
#include "driver/model/bill_input_reader.hpp"

#include <array>
#include <bitset>
#include <string>

namespace eovanti {

// Texts naming what was expected, put into the type errors the JSON readers return; a value not
// listed gives an empty text.
std::string_view model_expecting_text(ModelExpecting what) {
  switch (what) {
    case ModelExpecting::Text:
      return "a string";
    case ModelExpecting::Number:
      return "f64";
    case ModelExpecting::Boolean:
      return "a boolean";
    case ModelExpecting::Sequence:
      return "a sequence";
    case ModelExpecting::BillInput:
      return "struct BillInput";
    case ModelExpecting::ProductInput:
      return "struct ProductInput";
    case ModelExpecting::PaymentInput:
      return "struct PaymentInput";
    case ModelExpecting::AdditionalInfoEntryInput:
      return "struct AdditionalInfoEntryInput";
    case ModelExpecting::IncomingMsgCertify:
      return "struct variant IncomingMsg::Certify";
  }
  return "";
}

namespace {

// -- Reading one field value by the field's type.

template <class T>
struct ValueReader;

template <>
struct ValueReader<std::string> {
  static JsonResult<std::string> read(JsonValue& v) {
    return json_take_string(v, model_expecting_text(ModelExpecting::Text));
  }
};

template <>
struct ValueReader<double> {
  static JsonResult<double> read(JsonValue& v) { return json_take_f64(v, model_expecting_text(ModelExpecting::Number)); }
};

template <>
struct ValueReader<bool> {
  static JsonResult<bool> read(JsonValue& v) { return json_take_bool(v, model_expecting_text(ModelExpecting::Boolean)); }
};

// A JSON null gives an empty optional; any other value must read as T, and its error is passed on
// unchanged.
template <class T>
struct ValueReader<std::optional<T>> {
  static JsonResult<std::optional<T>> read(JsonValue& v) {
    if (v.is_null()) return std::optional<T>{};
    auto x = ValueReader<T>::read(v);
    if (!x) return json_fail(x.error());
    return std::optional<T>(std::move(*x));
  }
};

template <>
struct ValueReader<std::vector<ProductInput>> {
  // Nested lists go through the same table-driven path, and the member's JSON value is moved into
  // it.
  static JsonResult<std::vector<ProductInput>> read(JsonValue& v) { return product_input_deserialize(std::move(v)); }
};

template <>
struct ValueReader<std::vector<PaymentInput>> {
  static JsonResult<std::vector<PaymentInput>> read(JsonValue& v) { return payment_input_deserialize(std::move(v)); }
};

template <>
struct ValueReader<std::vector<AdditionalInfoEntryInput>> {
  static JsonResult<std::vector<AdditionalInfoEntryInput>> read(JsonValue& v) {
    return additional_info_entry_deserialize(std::move(v));
  }
};

template <class M>
struct MemberTraits;
// Splits a pointer to member into its record and field types, so read_member<&BillInput::isf>
// reads a std::string into a BillInput.
template <class C, class F>
struct MemberTraits<F C::*> {
  using Record = C;
  using Field = F;
};

// The field is assigned only after its value reads; on error the record is left as it was and the
// error is returned.
template <auto Member>
JsonStatus read_member(typename MemberTraits<decltype(Member)>::Record& record, JsonValue& v) {
  using Field = typename MemberTraits<decltype(Member)>::Field;
  auto x = ValueReader<Field>::read(v);
  if (!x) return json_fail(x.error());
  record.*Member = std::move(*x);
  return {};
}

// -- Records.

template <class Rec>
struct FieldSpec {
  std::string_view name;
  bool required;  // a missing member is an error (otherwise: no value / empty list)
  JsonStatus (*read)(Rec&, JsonValue&);
};

template <class Rec, std::size_t N>
struct RecordSpec {
  std::array<FieldSpec<Rec>, N> fields;
  ModelExpecting expecting;
  std::string_view positional_text;  // "struct X with N elements"
  std::size_t positional_optional_from;  // fields from here may be left off an array
};

// Linear search by exact, case-sensitive name; the index is the field's place in the table.
template <class Rec, std::size_t N>
std::optional<std::size_t> field_index(const RecordSpec<Rec, N>& spec, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (spec.fields[i].name == key) return i;
  return std::nullopt;
}

template <class Rec, std::size_t N>
JsonResult<Rec> read_record(JsonValue& value, const RecordSpec<Rec, N>& spec) {
  // Value-initialized, so fields never given keep empty optionals, empty vectors, and a price or
  // amount of 0.0.
  Rec record{};
  if (value.is_object()) {
    std::bitset<N> given;
    for (auto& member : value.members()) {
      const auto i = field_index(spec, member.key);
      // Keys not in the table are ignored.
      if (!i) continue;
      // A key given twice is refused rather than overwritten, and this is checked before reading,
      // so a first value is never replaced by a second.
      if (given[*i]) return json_fail(json_duplicate_field(spec.fields[*i].name));
      given.set(*i);
      if (auto s = spec.fields[*i].read(record, member.value); !s) return json_fail(s.error());
    }
    // The required flag applies only to the object form; in the array form the length decides
    // instead.
    for (std::size_t i = 0; i < N; ++i)
      if (spec.fields[i].required && !given[i]) return json_fail(json_missing_field(spec.fields[i].name));
    return record;
  }
  if (value.is_array()) {
    const auto items = value.items();
    // Positional: element i fills field i, so a null element leaves an optional field without a
    // value.
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= items.size()) {
        // Elements may stop early only from positional_optional_from on: a bill array of 23
        // elements leaves supplementary_info empty, while one of 22 is refused with a text naming
        // 24 elements.
        if (i >= spec.positional_optional_from) break;
        return json_fail(json_invalid_length(items.size(), spec.positional_text));
      }
      if (auto s = spec.fields[i].read(record, items[i]); !s) return json_fail(s.error());
    }
    // This is checked after the first N elements are read, so a too-long array still fails, but an
    // error in those elements is reported first.
    if (items.size() > N) return json_fail(json_invalid_length(items.size(), json_elements_in_sequence(N)));
    return record;
  }
  // Anything but an object or an array, null included, is a type error naming the record.
  return json_fail(json_invalid_type(value, model_expecting_text(spec.expecting)));
}

template <class Rec, std::size_t N>
JsonResult<std::vector<Rec>> read_list(JsonValue& value, const RecordSpec<Rec, N>& spec) {
  // Only an array is a list; an empty one gives an empty vector.
  if (!value.is_array()) return json_fail(json_invalid_type(value, model_expecting_text(ModelExpecting::Sequence)));
  // Grown as records are read, not sized from the element count: a record is far larger
  // than the smallest element text ("0,"), and an element that is no record is refused
  // before anything is set aside for the rest.
  std::vector<Rec> out;
  for (auto& item : value.items()) {
    auto r = read_record(item, spec);
    if (!r) return json_fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// The field order follows BillInput's member order, which the array form depends on; only isf,
// invoice_number, products and payments are required by key.
const RecordSpec<BillInput, 24> kBillSpec{
    {{
        {"idempotency_key", false, &read_member<&BillInput::idempotency_key>},
        {"operator_id", false, &read_member<&BillInput::operator_id>},
        {"operator_name", false, &read_member<&BillInput::operator_name>},
        {"client_type", false, &read_member<&BillInput::client_type>},
        {"client_ifu", false, &read_member<&BillInput::client_ifu>},
        {"client_name", false, &read_member<&BillInput::client_name>},
        {"client_address", false, &read_member<&BillInput::client_address>},
        {"client_phone", false, &read_member<&BillInput::client_phone>},
        {"client_email", false, &read_member<&BillInput::client_email>},
        {"client_rccm", false, &read_member<&BillInput::client_rccm>},
        {"client_taxable", false, &read_member<&BillInput::client_taxable>},
        {"isf", true, &read_member<&BillInput::isf>},
        {"invoice_number", true, &read_member<&BillInput::invoice_number>},
        {"price_mode", false, &read_member<&BillInput::price_mode>},
        {"vt", false, &read_member<&BillInput::vt>},
        {"rt", false, &read_member<&BillInput::rt>},
        {"rn", false, &read_member<&BillInput::rn>},
        {"receipt_nature", false, &read_member<&BillInput::receipt_nature>},
        {"psvb", false, &read_member<&BillInput::psvb>},
        {"global_discount_value", false, &read_member<&BillInput::global_discount_value>},
        {"global_discount_type", false, &read_member<&BillInput::global_discount_type>},
        {"products", true, &read_member<&BillInput::products>},
        {"payments", true, &read_member<&BillInput::payments>},
        {"supplementary_info", false, &read_member<&BillInput::supplementary_info>},
    }},
    ModelExpecting::BillInput,
    "struct BillInput with 24 elements",
    23,
};

// positional_optional_from equals the field count, so a product array must have all 13 elements,
// with null for the fields it leaves without a value.
const RecordSpec<ProductInput, 13> kProductSpec{
    {{
        {"label", true, &read_member<&ProductInput::label>},
        {"internal_code", false, &read_member<&ProductInput::internal_code>},
        {"tax", true, &read_member<&ProductInput::tax>},
        {"price", true, &read_member<&ProductInput::price>},
        {"quantity", false, &read_member<&ProductInput::quantity>},
        {"itype", false, &read_member<&ProductInput::itype>},
        {"specific_tax_rate", false, &read_member<&ProductInput::specific_tax_rate>},
        {"specific_tax_total", false, &read_member<&ProductInput::specific_tax_total>},
        {"specific_tax_desc", false, &read_member<&ProductInput::specific_tax_desc>},
        {"original_price", false, &read_member<&ProductInput::original_price>},
        {"price_change_explanation", false, &read_member<&ProductInput::price_change_explanation>},
        {"discount_value", false, &read_member<&ProductInput::discount_value>},
        {"discount_type", false, &read_member<&ProductInput::discount_type>},
    }},
    ModelExpecting::ProductInput,
    "struct ProductInput with 13 elements",
    13,
};

// Both fields are required in either form.
const RecordSpec<PaymentInput, 2> kPaymentSpec{
    {{
        {"mode", true, &read_member<&PaymentInput::mode>},
        {"amount", true, &read_member<&PaymentInput::amount>},
    }},
    ModelExpecting::PaymentInput,
    "struct PaymentInput with 2 elements",
    2,
};

// The array form must carry both elements, with content null when it has none.
const RecordSpec<AdditionalInfoEntryInput, 2> kInfoSpec{
    {{
        {"lid", true, &read_member<&AdditionalInfoEntryInput::lid>},
        {"content", false, &read_member<&AdditionalInfoEntryInput::content>},
    }},
    ModelExpecting::AdditionalInfoEntryInput,
    "struct AdditionalInfoEntryInput with 2 elements",
    2,
};

}  // namespace

// Takes the JSON by value so that read_record can work on its own copy, and nested lists can be
// moved out of it.
JsonResult<BillInput> bill_input_deserialize(JsonValue value) { return read_record(value, kBillSpec); }

JsonResult<std::vector<ProductInput>> product_input_deserialize(JsonValue value) {
  return read_list(value, kProductSpec);
}

JsonResult<std::vector<PaymentInput>> payment_input_deserialize(JsonValue value) {
  return read_list(value, kPaymentSpec);
}

JsonResult<std::vector<AdditionalInfoEntryInput>> additional_info_entry_deserialize(JsonValue value) {
  return read_list(value, kInfoSpec);
}

// Returns a key's place in kBillSpec, or nothing for a key the reader ignores.
std::optional<std::size_t> bill_input_field_visitor(std::string_view key) { return field_index(kBillSpec, key); }

std::optional<std::size_t> product_input_field_visitor(std::string_view key) {
  return field_index(kProductSpec, key);
}

}  // namespace eovanti
