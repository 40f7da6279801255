/*
 * Formats UTC times by hand. put_digits fills a fixed-width field from its last digit backwards.
 * write_utc_date_time builds the 19-character date-time through the calendar types of <chrono> and
 * keeps it per thread. rfc3339_utc adds the fraction and the offset after that text.
 */
#include "driver/common/time_format.hpp"

#include <cstring>

namespace eovanti {

namespace {

// Digits above the width are dropped: 12345 in width 4 gives "2345".
void put_digits(char* out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

void write_utc_date_time(std::chrono::sys_seconds t, char* out) {
  using namespace std::chrono;
  // The cache starts at the lowest representable second, which an ordinary time does not equal, so
  // the first real call formats.
  thread_local sys_seconds cached_second = sys_seconds::min();
  thread_local char cached_text[19];
  if (t != cached_second) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    char* p = cached_text;
    put_digits(p, static_cast<unsigned>(static_cast<int>(ymd.year())), 4);
    p[4] = '-';
    put_digits(p + 5, static_cast<unsigned>(ymd.month()), 2);
    p[7] = '-';
    put_digits(p + 8, static_cast<unsigned>(ymd.day()), 2);
    p[10] = 'T';
    put_digits(p + 11, static_cast<unsigned>(hms.hours().count()), 2);
    p[13] = ':';
    put_digits(p + 14, static_cast<unsigned>(hms.minutes().count()), 2);
    p[16] = ':';
    put_digits(p + 17, static_cast<unsigned>(hms.seconds().count()), 2);
    cached_second = t;
  }
  // The text has no terminating NUL: exactly 19 bytes are copied, and `out` must have room for
  // them.
  std::memcpy(out, cached_text, sizeof cached_text);
}

void append_fixed_digits(std::string& out, std::uint64_t value, int width) {
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(width));
  put_digits(out.data() + at, value, width);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch());
  const auto secs = floor<seconds>(ns_total);
  const auto nanos = static_cast<std::uint64_t>((ns_total - secs).count());
  std::string out;
  // 35 bytes hold 19 for the date-time, 10 for the dot and nine digits, and 6 for the offset.
  out.reserve(35);
  out.resize(19);
  write_utc_date_time(sys_seconds(secs), out.data());
  if (nanos != 0) {
    out += '.';
    // A fraction of 250000000 ns gives ".250", 2000 ns gives ".000002", and 1500 ns gives
    // ".000001500".
    if (nanos % 1'000'000 == 0) {
      append_fixed_digits(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      append_fixed_digits(out, nanos / 1'000, 6);
    } else {
      append_fixed_digits(out, nanos, 9);
    }
  }
  out += "+00:00";
  return out;
}

std::string rfc3339_utc_now() { return rfc3339_utc(std::chrono::system_clock::now()); }

std::string limit_text(std::chrono::milliseconds limit) {
  // A zero limit gives "0 s"; 1500 ms gives "1500 ms".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace eovanti
