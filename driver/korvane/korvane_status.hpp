#pragma once
// What a Korvane device reports about itself: the C1h status, the C2h transmission
// state and the five receipt header lines (2Bh "I0".."I4"), gathered into DeviceInfo.

#include <string>
#include <string_view>
#include <vector>

#include "driver/errors/driver_error.hpp"
#include "driver/korvane/korvane_reply.hpp"
#include "driver/model/device_info.hpp"

namespace eovanti {

// The C1h status: fields 0 to 5 and 11 to 30 of the reply; missing fields are empty.
struct KorvaneStatus {
  std::string mid;
  std::string ifu;
  std::string datetime;
  std::string counter;
  std::string sell_bill_counter;
  std::string settlement_bill_counter;
  std::string tax_a, tax_b, tax_c, tax_d, tax_e, tax_f, tax_g, tax_h;
  std::string tax_i, tax_j, tax_k, tax_l, tax_m, tax_n, tax_o, tax_p;
  std::string psvb_a, psvb_b, psvb_c, psvb_d;

  // The rate text of tax group 'A'..'P'; nullptr for any other letter.
  const std::string* tax_rate(char group) const;

  friend bool operator==(const KorvaneStatus&, const KorvaneStatus&) = default;
};

// Splits a DATA text on every comma, keeping empty fields ("" gives one empty field).
std::vector<std::string> split_data_fields(std::string_view data);

// C1h with an empty DATA.
Result<KorvaneStatus> query_status_fields(const KorvaneTransact& transact);

// 2Bh with the selector ("I0".."I4"); the reply's DATA trimmed of white space.
Result<std::string> read_header_line(const KorvaneTransact& transact, std::string_view selector);

// C1h, C2h, then 2Bh "I0".."I4"; the first failure ends the read.
Result<DeviceInfo> korvane_read_info(const KorvaneTransact& transact);

}  // namespace eovanti
