// The checks a native callable makes of its argument pack when it takes
// no keywords or a fixed count of values, with their error texts. A refused
// pack is released before the error is built.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "interp/vm/args.h"

namespace jeq::interp {

// The positional values of a pack without keywords, taken front to back.
class PositionalArgs {
 public:
  size_t size() const { return size_; }
  // The next value (owned by the caller from here); none past the end.
  std::optional<Value> next();
  // Releases the values not yet taken.
  void release(Heap& heap);
  // The values not yet taken, moved into a vector (charged); when refused,
  // they are released.
  Result<ValueVec, RunError> into_vec(Heap& heap);

 private:
  friend Result<PositionalArgs, RunError> without_keywords(ArgValues args, std::string_view name, Heap& heap);
  ArgValues pack_;
  size_t size_ = 0;
  size_t next_ = 0;
};

// The pack of a callable that takes no keywords; one with keywords is
// released and refused with no_keywords_error.
Result<PositionalArgs, RunError> without_keywords(ArgValues args, std::string_view name, Heap& heap);
// Succeeds for an Empty pack only; any other is released and refused.
Result<void, RunError> check_no_args(ArgValues args, std::string_view name, Heap& heap);
// The values of a pack of one or two positional values (keywords are not
// counted); any other pack is released and refused with the count error.
struct OneOrTwo {
  Value first;
  std::optional<Value> second;
};
Result<OneOrTwo, RunError> expect_one_or_two(ArgValues args, std::string_view name, Heap& heap);

// "{}() takes no keyword arguments".
RunError no_keywords_error(std::string_view name);
// "{}() takes exactly one argument ({} given)" for one expected value,
// else "{} expected {} arguments, got {}".
RunError exact_arg_count_error(std::string_view name, size_t expected, size_t given);
RunError check_at_most_args(std::string_view name, size_t maximum, size_t given);
RunError check_at_least_args(std::string_view name, size_t minimum, size_t given);
RunError check_exact_args(std::string_view name, size_t n, size_t given);

// The pack of a constructor taking at most one positional value: none or
// that value (owned by the caller from here). Any other pack, keywords
// alone included, is released and refused with check_at_most_args naming
// the count of its positional values.
Result<std::optional<Value>, RunError> get_zero_or_one(ArgValues args, std::string_view name, Heap& heap);

}  // namespace jeq::interp
