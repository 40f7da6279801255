#pragma once
// Time texts of the driver.

#include <chrono>
#include <string>

namespace eovanti {

// RFC 3339 in UTC with the offset written "+00:00": no fraction when the nanoseconds are
// zero, else 3, 6 or 9 digits (the fewest that hold the value exactly).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string rfc3339_utc_now();

}  // namespace eovanti
