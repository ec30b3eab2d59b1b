// Substring searches over a byte view, each meeting the run's deadline as
// its TextDeadline says: a checked search runs in overlapping windows (see
// base/windowed_search.h) with a check before each, an unchecked one
// searches the whole text at once; both find the same occurrence. Offsets
// are bytes. Used on the run's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/search.h"
#include "interp/heap/names.h"
#include "interp/types/text/kind.h"
#include "interp/value/static_string.h"
#include "interp/value/value.h"

namespace jeq::interp::text {

using FoundAt = Result<std::optional<size_t>, RunError>;

// A needle prepared once for any number of searches in one direction; it
// borrows the needle.
class Finder {
 public:
  Finder(std::string_view needle, TwoWaySearcher::Direction direction, TextDeadline deadline)
      : searcher_(needle, direction), reverse_(direction == TwoWaySearcher::Direction::Reverse), deadline_(deadline) {}
  // The offset of the first (forward) or last (reverse) occurrence in
  // `text`. An empty needle occurs at 0 (forward) or at the end; a needle
  // longer than the text is not found, and neither costs a check.
  FoundAt in(std::string_view text) const;

 private:
  TwoWaySearcher searcher_;
  bool reverse_;
  TextDeadline deadline_;
};

FoundAt find_first(std::string_view text, std::string_view needle, TextDeadline deadline);
FoundAt find_last(std::string_view text, std::string_view needle, TextDeadline deadline);
// The number of non-overlapping occurrences of a non-empty needle, taken
// left to right.
Result<uint64_t, RunError> count_matches(std::string_view text, std::string_view needle, TextDeadline deadline);

// Whether `window` starts (or, `at_end`, ends) with `affix`.
inline bool has_affix(std::string_view window, std::string_view affix, bool at_end) {
  return at_end ? window.ends_with(affix) : window.starts_with(affix);
}

// The answer of find, rfind, index, rindex or count over `slice`, which
// starts at unit `start` of the receiver: a position in units, -1, the
// ValueError `not_found` of index and rindex, or the count (an empty needle
// occurs once more than the slice has units). `units_are_bytes` says
// every unit of the slice is one byte, so positions need no counting.
template <class Kind>
Result<Value, RunError> search_answer(StaticString m, uint64_t start, std::string_view slice, std::string_view needle,
                                      std::string_view not_found, TextDeadline deadline, bool units_are_bytes) {
  const auto units = [units_are_bytes](std::string_view part) {
    return units_are_bytes ? uint64_t{part.size()} : Kind::unit_count(part);
  };
  using S = StaticString;
  if (m == S::Count) {
    if (needle.empty()) return Value::integer(static_cast<int64_t>(units(slice) + 1));
    auto n = count_matches(slice, needle, deadline);
    JEQ_TRY(n);
    return Value::integer(static_cast<int64_t>(*n));
  }
  const bool last = m == S::Rfind || m == S::Rindex;
  auto at = last ? find_last(slice, needle, deadline) : find_first(slice, needle, deadline);
  JEQ_TRY(at);
  if (!*at) {
    if (m == S::Index || m == S::Rindex) return err(exc_error(ExcType::ValueError, std::string(not_found)));
    return Value::integer(-1);
  }
  return Value::integer(static_cast<int64_t>(start + units(slice.substr(0, **at))));
}

}  // namespace jeq::interp::text
