/*
 * Turns a DeviceInfo into a JSON object in which every text field is a string member under the
 * field's own name. Because the object is an ordered_json, keys come out in the order of the
 * assignments below, not sorted.
 */
#include "driver/model/device_info.hpp"

namespace eovanti {

nlohmann::ordered_json device_info_json(const DeviceInfo& i) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["mid"] = i.mid;
  j["ifu"] = i.ifu;
  j["datetime"] = i.datetime;
  j["counter"] = i.counter;
  j["sell_bill_counter"] = i.sell_bill_counter;
  j["settlement_bill_counter"] = i.settlement_bill_counter;
  j["tax_a"] = i.tax_a;
  j["tax_b"] = i.tax_b;
  j["tax_c"] = i.tax_c;
  j["tax_d"] = i.tax_d;
  j["tax_e"] = i.tax_e;
  j["tax_f"] = i.tax_f;
  j["tax_g"] = i.tax_g;
  j["tax_h"] = i.tax_h;
  j["tax_i"] = i.tax_i;
  j["tax_j"] = i.tax_j;
  j["tax_k"] = i.tax_k;
  j["tax_l"] = i.tax_l;
  j["tax_m"] = i.tax_m;
  j["tax_n"] = i.tax_n;
  j["tax_o"] = i.tax_o;
  j["tax_p"] = i.tax_p;
  j["psvb_a"] = i.psvb_a;
  j["psvb_b"] = i.psvb_b;
  j["psvb_c"] = i.psvb_c;
  j["psvb_d"] = i.psvb_d;
  j["sent_count"] = i.sent_count;
  j["pending_count"] = i.pending_count;
  j["last_sync_date"] = i.last_sync_date;
  j["last_error"] = i.last_error;
  j["company_name"] = i.company_name;
  j["address_line1"] = i.address_line1;
  j["address_line2"] = i.address_line2;
  j["phone"] = i.phone;
  j["email"] = i.email;
  // A field added to DeviceInfo is compared by its defaulted operator== but reaches this JSON only
  // if a line is added here.
  return j;
}

}  // namespace eovanti
