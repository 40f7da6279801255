#pragma once

#include <string_view>

namespace eovanti {

// Equality of two secrets in time that depends only on the longer length, never on
// where they differ: the lengths are folded in, and a missing byte counts as 0.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace eovanti
