#pragma once
// The large arrays of the benchmark's rows of the growth while reading (bench-load's
// large BILLs, bench-json-read's texts): the cheapest JSON text per value.

#include <cstddef>
#include <string>

namespace eovanti::bench {

enum class Filler { Numbers, EmptyObjects };

// "[0,1,2,...,9,0,...]" (one-digit numbers) or "[{},{},...]", of about `bytes` bytes
// and at least one element.
inline std::string filler_array(Filler kind, std::size_t bytes) {
  std::string out = "[";
  out.reserve(bytes + 8);
  for (std::size_t i = 0; i == 0 || out.size() + 3 < bytes; ++i) {
    if (i > 0) out += ',';
    if (kind == Filler::Numbers) {
      out += static_cast<char>('0' + i % 10);
    } else {
      out += "{}";
    }
  }
  out += ']';
  return out;
}

}  // namespace eovanti::bench
