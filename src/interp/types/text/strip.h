// strip, lstrip, rstrip, removeprefix and removesuffix over a byte view:
// the part of the receiver that is kept. They read only the units they
// remove and one more at each end, and make no deadline check.
#pragma once

#include <string_view>

namespace jeq::interp::text {

// What is left once the units of a set are removed from the start (`left`)
// and then from the end (`right`). `in_set(text, pos)` is the byte length
// of the unit at pos when it belongs to the set, else 0.
template <class Kind, class InSet>
std::string_view stripped(std::string_view text, const InSet& in_set, bool left, bool right) {
  size_t start = 0;
  size_t end = text.size();
  if (left) {
    while (start < end) {
      const size_t len = in_set(text, start);
      if (len == 0) break;
      start += len;
    }
  }
  if (right) {
    while (end > start) {
      const size_t at = Kind::unit_before(text, end);
      if (in_set(text, at) == 0) break;
      end = at;
    }
  }
  return text.substr(start, end - start);
}

// The text without `affix` at its start (`prefix`) or end, when it is
// there; else the whole text.
inline std::string_view without_affix(std::string_view text, std::string_view affix, bool prefix) {
  if (prefix) return text.starts_with(affix) ? text.substr(affix.size()) : text;
  return text.ends_with(affix) ? text.substr(0, text.size() - affix.size()) : text;
}

}  // namespace jeq::interp::text
