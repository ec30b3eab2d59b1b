// Argument packs: what every call hands its callee. Up to two positional
// values travel inline, so the common calls allocate nothing; more values,
// or any keyword, live in charged run storage. The keyword part records its
// form: names straight from the call site's bytecode, (name, value) pairs,
// or the fresh dict built from a ** mapping.
//
// A pack owns one reference to every value it holds. Whoever receives a pack
// either takes its values out (their references go with them) or releases
// them, exactly once, on every path; the helpers that refuse a pack release
// it before they build their error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/heap/storage.h"
#include "interp/value/interns.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

class KwargsValues {
 public:
  enum class Form : uint8_t { Empty, Inline, Pairs, Dict };

  KwargsValues() = default;
  KwargsValues(KwargsValues&&) noexcept = default;
  KwargsValues& operator=(KwargsValues&&) noexcept = default;

  // Names from the bytecode: each name is an interned str owning nothing.
  static KwargsValues inline_names(RunVec<ValuePair> pairs);
  static KwargsValues of_pairs(RunVec<ValuePair> pairs);
  // The entries of a fresh dict (consumed); refused growth releases them.
  static Result<KwargsValues, RunError> of_dict(Heap& heap, Dict d);

  Form form() const { return form_; }
  size_t size() const { return pairs_.size(); }
  bool has_keywords() const { return !pairs_.empty(); }
  // The i-th keyword in the pack's order, borrowed.
  const Value& name(size_t i) const { return pairs_[i].first; }
  const Value& value(size_t i) const { return pairs_[i].second; }

  // Releases the names and values from position `from` on and empties the
  // part; the ones before were taken out by the caller.
  void release_from(Heap& heap, size_t from);
  void release(Heap& heap) { release_from(heap, 0); }

 private:
  Form form_ = Form::Empty;
  // The dict form keeps its dict's entries in insertion order; a pack is
  // only walked, so the dict's index goes when the pack is made.
  RunVec<ValuePair> pairs_;
};

struct ArgValues {
  enum class Form : uint8_t { Empty, One, Two, Kwargs, ArgsKwargs };

  Form form = Form::Empty;
  Value first;            // One, Two
  Value second;           // Two
  ValueVec positional;    // ArgsKwargs (any length)
  KwargsValues keywords;  // Kwargs, ArgsKwargs

  ArgValues() = default;
  ArgValues(ArgValues&&) noexcept = default;
  ArgValues& operator=(ArgValues&&) noexcept = default;

  static ArgValues one(Value a);
  static ArgValues two(Value a, Value b);
  // The inline forms for up to two values, else a vector without keywords.
  static ArgValues from_vec(ValueVec items);
  // Positional values (consumed) and a keyword part: Kwargs without
  // values, Empty without either.
  static ArgValues with_keywords(ValueVec items, KwargsValues keywords);

  size_t positional_count() const;
  // The i-th positional value, borrowed.
  const Value& positional_at(size_t i) const;
  bool has_keywords() const { return (form == Form::Kwargs || form == Form::ArgsKwargs) && keywords.has_keywords(); }
};

// Releases every value of a pack, leaving it Empty.
void release_args(Heap& heap, ArgValues& args);

// The pack with `first` (consumed) in front of its positional values, kept
// in its smallest form. Growth is charged; when refused, the pack and
// `first` are released.
Result<ArgValues, RunError> prepend_arg(Heap& heap, ArgValues args, Value first);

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

// A keyword name read from a value: an interned str by its id, a heap str
// by a copy of its text; anything else is no str.
struct KwargName {
  enum class Kind : uint8_t { Interned, Owned, NotStr };
  Kind kind = Kind::NotStr;
  StringId id = 0;
  std::string owned;

  std::string_view text(const Interns& interns) const;
};
KwargName arg_name_string_id(const Value& name, const Heap& heap);

// The pack of a constructor taking at most one positional value: none or
// that value (owned by the caller from here). Any other pack, keywords
// alone included, is released and refused with check_at_most_args naming
// the count of its positional values.
Result<std::optional<Value>, RunError> get_zero_or_one(ArgValues args, std::string_view name, Heap& heap);

}  // namespace jeq::interp
