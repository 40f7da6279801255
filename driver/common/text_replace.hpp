#pragma once
// Whole-text replacement of a byte sequence.

#include <string>
#include <string_view>

namespace eovanti {

// Replaces every occurrence of `from` in `text` by `to`, left to right, in one pass: a
// replacement is never searched again. An empty `from` changes nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace eovanti
