/*
 * Builds the result in a fresh string and moves it in at the end. When `from` never occurs, `text`
 * is left untouched.
 */
#include "driver/common/text_replace.hpp"

#include <utility>

namespace eovanti {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (pos != std::string::npos) {
    out.append(text, start, pos - start);
    out.append(to);
    // Searching resumes after the match, so `from` "aa" in "aaa" replaces only the first two
    // bytes.
    start = pos + from.size();
    pos = text.find(from, start);
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

}  // namespace eovanti
