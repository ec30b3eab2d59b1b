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
#include "interp/ops/kwarg_name.h"
#include "interp/value/interns.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

class KwargsValues {
 public:
  enum class Form : uint8_t { Empty, Pairs, Dict };

  KwargsValues() = default;
  KwargsValues(KwargsValues&&) noexcept = default;
  KwargsValues& operator=(KwargsValues&&) noexcept = default;

  // (name, value) pairs; names from the bytecode are interned strs owning nothing.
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

}  // namespace jeq::interp
