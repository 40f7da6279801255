/*
 * Reads a Korvane device's description of itself through a KorvaneTransact. The C1h status reply
 * is split on commas into a KorvaneStatus. That status is then joined with the C2h transmission
 * reply and five 2Bh header lines into a DeviceInfo. Every field is read by position, so a short
 * reply leaves its missing fields empty instead of failing. korvane_read_info runs the exchanges
 * strictly in the order C1h, C2h, 2Bh "I0".."I4" and stops at the first failed exchange without
 * returning a partial result.
 */
#include "driver/korvane/korvane_status.hpp"

#include <array>

#include "driver/common/unicode_text.hpp"
#include "driver/transport/command_codes.hpp"

namespace eovanti {

namespace {

// Sent with an empty DATA; fields 0 to 3 of its reply are read as the sent count, pending count,
// last sync date and last error.
constexpr uint8_t kCmdTransmission = 0xC2;
// Sent with a selector "I0".."I4" as DATA to read one receipt header line.
constexpr uint8_t kCmdHeaderLine = 0x2B;

// Tax groups A to P, in letter order.
constexpr std::array<std::string KorvaneStatus::*, 16> kTaxMembers = {
    &KorvaneStatus::tax_a, &KorvaneStatus::tax_b, &KorvaneStatus::tax_c, &KorvaneStatus::tax_d,
    &KorvaneStatus::tax_e, &KorvaneStatus::tax_f, &KorvaneStatus::tax_g, &KorvaneStatus::tax_h,
    &KorvaneStatus::tax_i, &KorvaneStatus::tax_j, &KorvaneStatus::tax_k, &KorvaneStatus::tax_l,
    &KorvaneStatus::tax_m, &KorvaneStatus::tax_n, &KorvaneStatus::tax_o, &KorvaneStatus::tax_p};

// Reading by position tolerates short replies: an index past the end gives an empty string. For
// example, a 20-field status reply fills tax_a..tax_i and leaves tax_j..tax_p and the psvb fields
// empty.
std::string field_or_empty(const std::vector<std::string>& fields, std::size_t i) {
  return i < fields.size() ? fields[i] : std::string();
}

}  // namespace

// Maps 'A'..'P' onto the member-pointer table by its offset from 'A', so 'C' gives index 2 and
// tax_c. The range check keeps the index within the 16 entries. The returned pointer is valid only
// as long as this object lives.
const std::string* KorvaneStatus::tax_rate(char group) const {
  if (group < 'A' || group > 'P') return nullptr;
  return &(this->*kTaxMembers[static_cast<std::size_t>(group - 'A')]);
}

// Splits on each comma with no quoting or escaping, so n commas always give n+1 fields. For
// example, "a,,b" gives "a", "", "b", and a trailing comma adds an empty last field.
std::vector<std::string> split_data_fields(std::string_view data) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = data.find(',', start);
    if (comma == std::string_view::npos) {
      out.emplace_back(data.substr(start));
      return out;
    }
    out.emplace_back(data.substr(start, comma - start));
    start = comma + 1;
  }
}

Result<KorvaneStatus> query_status_fields(const KorvaneTransact& transact) {
  // The status query is sent with an empty DATA. Fields 6 to 10 of its reply are skipped, and only
  // 0 to 5 and 11 to 30 are kept.
  auto reply = transact(mcf_command::kStatus, "");
  if (!reply) return fail(reply.error());
  const auto f = split_data_fields(reply->data);
  KorvaneStatus s;
  s.mid = field_or_empty(f, 0);
  s.ifu = field_or_empty(f, 1);
  s.datetime = field_or_empty(f, 2);
  s.counter = field_or_empty(f, 3);
  s.sell_bill_counter = field_or_empty(f, 4);
  s.settlement_bill_counter = field_or_empty(f, 5);
  // Group g (0 for A) takes field 11 + g, so A is field 11 and P is field 26, just before the four
  // psvb fields at 27 to 30.
  for (std::size_t g = 0; g < kTaxMembers.size(); ++g) s.*kTaxMembers[g] = field_or_empty(f, 11 + g);
  s.psvb_a = field_or_empty(f, 27);
  s.psvb_b = field_or_empty(f, 28);
  s.psvb_c = field_or_empty(f, 29);
  s.psvb_d = field_or_empty(f, 30);
  return s;
}

Result<std::string> read_header_line(const KorvaneTransact& transact, std::string_view selector) {
  auto reply = transact(kCmdHeaderLine, selector);
  if (!reply) return fail(reply.error());
  // Surrounding white space is dropped; an empty DATA gives an empty line, not an error.
  return std::string(trim_white_space(reply->data));
}

Result<DeviceInfo> korvane_read_info(const KorvaneTransact& transact) {
  auto status = query_status_fields(transact);
  if (!status) return fail(status.error());

  // The status is held while the C2h and header exchanges run, and any failure from here discards
  // it.
  auto transmission = transact(kCmdTransmission, "");
  if (!transmission) return fail(transmission.error());
  const auto t = split_data_fields(transmission->data);

  std::array<std::string, 5> header;
  static constexpr std::array<std::string_view, 5> kSelectors = {"I0", "I1", "I2", "I3", "I4"};
  // Lines are filled in selector order, so header[0] holds I0 and becomes company_name below.
  for (std::size_t i = 0; i < kSelectors.size(); ++i) {
    auto line = read_header_line(transact, kSelectors[i]);
    if (!line) return fail(line.error());
    header[i] = std::move(*line);
  }

  KorvaneStatus& s = *status;
  // The status is moved from because it is not used afterwards. The transmission fields are still
  // read by position, so a short C2h reply gives empty counts instead of an error.
  DeviceInfo info{
      .mid = std::move(s.mid),
      .ifu = std::move(s.ifu),
      .datetime = std::move(s.datetime),
      .counter = std::move(s.counter),
      .sell_bill_counter = std::move(s.sell_bill_counter),
      .settlement_bill_counter = std::move(s.settlement_bill_counter),
      .tax_a = std::move(s.tax_a),
      .tax_b = std::move(s.tax_b),
      .tax_c = std::move(s.tax_c),
      .tax_d = std::move(s.tax_d),
      .tax_e = std::move(s.tax_e),
      .tax_f = std::move(s.tax_f),
      .tax_g = std::move(s.tax_g),
      .tax_h = std::move(s.tax_h),
      .tax_i = std::move(s.tax_i),
      .tax_j = std::move(s.tax_j),
      .tax_k = std::move(s.tax_k),
      .tax_l = std::move(s.tax_l),
      .tax_m = std::move(s.tax_m),
      .tax_n = std::move(s.tax_n),
      .tax_o = std::move(s.tax_o),
      .tax_p = std::move(s.tax_p),
      .psvb_a = std::move(s.psvb_a),
      .psvb_b = std::move(s.psvb_b),
      .psvb_c = std::move(s.psvb_c),
      .psvb_d = std::move(s.psvb_d),
      .sent_count = field_or_empty(t, 0),
      .pending_count = field_or_empty(t, 1),
      .last_sync_date = field_or_empty(t, 2),
      .last_error = field_or_empty(t, 3),
      .company_name = std::move(header[0]),
      .address_line1 = std::move(header[1]),
      .address_line2 = std::move(header[2]),
      .phone = std::move(header[3]),
      .email = std::move(header[4]),
  };
  return info;
}

}  // namespace eovanti
