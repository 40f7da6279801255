#pragma once
// The large arrays of the benchmark's rows of the growth while reading (bench-load's
// large BILLs, bench-json-read's texts): the cheapest JSON text per value.

#include <cstddef>
#include <string>

namespace eovanti::bench {

enum class Filler { Numbers, EmptyObjects };

// Appends "[0,1,2,...,9,0,...]" (one-digit numbers) or "[{},{},...]", of about `bytes`
// bytes and at least one element, to `out`; a caller that reserved room for it first
// sets aside no other block.
inline void append_filler_array(std::string& out, Filler kind, std::size_t bytes) {
  const std::size_t start = out.size();
  out += '[';
  for (std::size_t i = 0; i == 0 || out.size() - start + 3 < bytes; ++i) {
    if (i > 0) out += ',';
    if (kind == Filler::Numbers) {
      out += static_cast<char>('0' + i % 10);
    } else {
      out += "{}";
    }
  }
  out += ']';
}

// The same array alone.
inline std::string filler_array(Filler kind, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 8);
  append_filler_array(out, kind, bytes);
  return out;
}

}  // namespace eovanti::bench
