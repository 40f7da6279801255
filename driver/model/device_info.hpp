#pragma once
// The device information of /info and INFO_RESULT, whichever family reads it.

#include <string>

#include <nlohmann/json.hpp>

namespace eovanti {

// The device information of /info and INFO_RESULT; 35 texts in this order.
struct DeviceInfo {
  std::string mid;
  std::string ifu;
  std::string datetime;
  std::string counter;
  std::string sell_bill_counter;
  std::string settlement_bill_counter;
  std::string tax_a, tax_b, tax_c, tax_d, tax_e, tax_f, tax_g, tax_h;
  std::string tax_i, tax_j, tax_k, tax_l, tax_m, tax_n, tax_o, tax_p;
  std::string psvb_a, psvb_b, psvb_c, psvb_d;
  std::string sent_count;
  std::string pending_count;
  std::string last_sync_date;
  std::string last_error;
  std::string company_name;
  std::string address_line1;
  std::string address_line2;
  std::string phone;
  std::string email;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// The JSON object of a DeviceInfo, keys in declaration order.
nlohmann::ordered_json device_info_json(const DeviceInfo& info);

}  // namespace eovanti
