// The sort of list.sort and sorted(): Python's < over the items or over
// their keys, stable also in reverse. A comparison never stops the sort: the
// first failure (an incomparable pair, the time limit) is recorded and every
// later comparison answers "not less", so the sort always ends with a
// permutation of its input and the failure is reported afterwards. With a
// key function every key is computed before the first comparison and the
// items move only once the sort succeeded, so a failing key or comparison
// leaves them as they were.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// The state all comparisons of one sort share.
class SortComparator {
 public:
  SortComparator(Vm& vm, bool reverse) : vm_(vm), reverse_(reverse) {}

  // Whether a must come before b; never fails (see above).
  bool less(const Value& a, const Value& b);
  // less() of a comparison already counted.
  bool ordered_less(const Value& a, const Value& b);
  // Counts one comparison as less() does, checking the time limit every 64
  // comparisons; false once a failure is recorded, so that every later
  // answer is "not less". Inline: every comparison of a sort counts.
  bool counted() {
    const uint64_t count = comparisons_++;
    if (error_) [[unlikely]]
      return false;
    if ((count & 63) != 63) [[likely]]
      return true;
    return clock_checked(count);
  }
  bool reverse() const { return reverse_; }
  // The first failure met, taken out.
  std::optional<RunError> take_error() { return std::exchange(error_, std::nullopt); }

 private:
  // The time check of the comparison numbered `count`.
  bool clock_checked(uint64_t count);

  Vm& vm_;
  bool reverse_;
  uint64_t comparisons_ = 0;
  std::optional<RunError> error_;
};

// Sorts items[0..n) in place under the keyword arguments of the "sort"
// record (key, reverse; consumed). `context` names the caller when a key
// function would have to pause the run ("sorted() key argument").
Result<void, RunError> sort_values(Vm& vm, std::string_view context, Value* items, size_t n, ArgValues keywords);

}  // namespace jeq::interp
