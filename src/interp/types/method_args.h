// What the container method tables share: the static id of a method name,
// the argument checks with their labels, the equality test of the searches
// and the conversions of positions and bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/vm/attrs.h"
#include "interp/vm/calls.h"

namespace jeq::interp::types {

// A method's plain result.
inline CallResult returned(Value v) { return CallResult(call::Value{v}); }
inline CallResult returned_none() { return returned(Value::none()); }
// A direct entry's answer as a packed call's result: its parked error taken.
inline Result<CallResult, RunError> returned_answer(DirectAnswer r) {
  if (!r.ok()) return err(take_parked_error());
  return returned(r.value());
}

// The built-in static name a method name is, none for any other name.
std::optional<StaticString> method_id(const AttrName& name);

// The one positional value of a pack; any other pack is released and
// refused with "{label}() takes exactly one argument ({n} given)".
Result<Value, RunError> exactly_one_arg(ArgValues args, std::string_view label, Heap& heap);

// A packed call of a one-argument method through its direct entry: the
// pack must hold exactly one positional value (else it is released and
// refused as exactly_one_arg refuses it).
Result<CallResult, RunError> call_with_one_arg(Vm& vm, HeapId id, ArgValues args, std::string_view label,
                                               DirectMethod method);

// One or two positional values and no keywords (get, pop, setdefault,
// fromkeys); any other pack is released and refused.
Result<OneOrTwo, RunError> one_or_two_args(ArgValues args, std::string_view label, Heap& heap);

// The values of index(x[, start[, stop]]) of lists and tuples: no
// keywords, one to three positional values (owned by the caller from here).
struct IndexArgs {
  Value x;
  std::optional<Value> start;
  std::optional<Value> stop;
};
Result<IndexArgs, RunError> index_args(ArgValues args, std::string_view label, Heap& heap);

// A pack taken apart: its positional values and its keyword part.
struct SplitArgs {
  ValueVec positional;
  KwargsValues keywords;
};
Result<SplitArgs, RunError> split_args(ArgValues args, Heap& heap);

// Whether a container item matches the sought value x in a search:
// identity first, then item == x (the item's __eq__ first, as the searches
// of lists, tuples and deques call it) with the reflected step and the
// identity fallback.
Result<bool, RunError> search_match(Vm& vm, const Value& item, const Value& x);

// A start or stop bound of index(): bools, ints, big integers saturated,
// instances through __index__; anything else is the TypeError "slice
// indices must be integers or have an __index__ method".
Result<int64_t, RunError> slice_index_or_type_error(Vm& vm, const Value& v);
RunError slice_indices_error();
// A bound against a length: negatives count from the end and stop at 0,
// others stop at the length.
uint64_t clamp_bound(int64_t bound, uint64_t length);

// The optional start and stop of index() (borrowed values, already out of
// the pack), clamped against the length read after both conversions.
struct SearchRange {
  uint64_t start = 0;
  uint64_t stop = 0;
  // The stop of a search that reads the length again at every step: a stop
  // counted from the end is fixed against the length read here, and any
  // other bounds the walk only where it is below the length.
  uint64_t live_stop = 0;
};
// Converts start, then stop; the length is read by `length_now` afterwards
// because __index__ may have changed the container.
template <class LengthNow>
Result<SearchRange, RunError> search_range(Vm& vm, const std::optional<Value>& start, const std::optional<Value>& stop,
                                           LengthNow&& length_now) {
  std::optional<int64_t> s;
  std::optional<int64_t> e;
  if (start) {
    auto v = slice_index_or_type_error(vm, *start);
    JEQ_TRY(v);
    s = *v;
  }
  if (stop) {
    auto v = slice_index_or_type_error(vm, *stop);
    JEQ_TRY(v);
    e = *v;
  }
  const uint64_t n = length_now();
  SearchRange r{s ? clamp_bound(*s, n) : 0, e ? clamp_bound(*e, n) : n,
                !e       ? UINT64_MAX
                : *e < 0 ? clamp_bound(*e, n)
                         : static_cast<uint64_t>(*e)};
  if (r.stop < r.start) r.stop = r.start;
  return r;
}

// Fails with the uncatchable MemoryError when `bytes` passes the run's
// memory limit, or the built-in ceiling when it has none.
Result<void, RunError> memory_precheck(Heap& heap, uint64_t bytes);
// 16 bytes per value, saturated.
uint64_t value_bytes(uint64_t count);

// The refusal of a method the kind's table lacks; the pack is released.
Result<CallResult, RunError> no_such_method(Vm& vm, std::string_view type_name, const AttrName& name, ArgValues& args);

}  // namespace jeq::interp::types
