#pragma once
// Time texts of the driver.

#include <chrono>
#include <cstdint>
#include <string>

namespace eovanti {

// RFC 3339 in UTC with the offset written "+00:00": no fraction when the nanoseconds are
// zero, else 3, 6 or 9 digits (the fewest that hold the value exactly).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string rfc3339_utc_now();

// "YYYY-MM-DDTHH:MM:SS" of a UTC second (years 0 to 9999), written into out[0..18].
// The text of the last second asked for is kept per thread: the usual call copies it.
void write_utc_date_time(std::chrono::sys_seconds t, char* out);

// Appends `value` as exactly `width` decimal digits, zeros in front (the lowest digits
// when it has more).
void append_fixed_digits(std::string& out, std::uint64_t value, int width);

// A time limit as messages write it: "3 s" for whole seconds, else "300 ms".
std::string limit_text(std::chrono::milliseconds limit);

}  // namespace eovanti
