/*
 * Takes argument packs apart for the container methods and answers their common questions about
 * names, equality, bounds and memory. A helper that receives a pack by value owns it: a refusal
 * releases it before the error goes back, and on success the values belong to the caller, who must
 * hold or hand them on at once. Bounds are converted first, which may run Python code, and only
 * then clamped against a length. A method table starts with method_id and, when no case fits, ends
 * in no_such_method.
 */
#include "interp/types/method_args.h"

#include <string>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/heap/typed_eq.h"
#include "interp/ops/compare.h"
#include "interp/ops/index.h"

namespace jeq::interp::types {

std::optional<StaticString> method_id(const AttrName& name) {
  const StringId* id = std::get_if<StringId>(&name);
  if (id == nullptr || !is_static_string_id(*id)) return std::nullopt;
  return static_cast<StaticString>(*id);
}

Result<Value, RunError> exactly_one_arg(ArgValues args, std::string_view label, Heap& heap) {
  // The common form is known to hold one positional value and no keywords, so it skips the
  // counting.
  if (args.form == ArgValues::Form::One) return args.first;
  const size_t given = args.positional_count();
  if (given != 1 || args.has_keywords()) {
    release_args(heap, args);
    return err(exact_arg_count_error(label, 1, given));
  }
  auto positional = without_keywords(std::move(args), label, heap);
  JEQ_TRY(positional);
  // The count was checked to be 1 above, so there is a value to take.
  return *positional->next();
}

Result<CallResult, RunError> call_with_one_arg(Vm& vm, HeapId id, ArgValues args, std::string_view label,
                                               DirectMethod method) {
  auto x = exactly_one_arg(std::move(args), label, vm.heap());
  JEQ_TRY(x);
  // The reference in x passes to the direct entry, which has to store or release it even when it
  // fails.
  return returned_answer(method(vm, Value::ref(id), *x, Value()));
}

Result<OneOrTwo, RunError> one_or_two_args(ArgValues args, std::string_view label, Heap& heap) {
  if (args.has_keywords()) {
    release_args(heap, args);
    return err(no_keywords_error(label));
  }
  return expect_one_or_two(std::move(args), label, heap);
}

Result<IndexArgs, RunError> index_args(ArgValues args, std::string_view label, Heap& heap) {
  if (args.has_keywords()) {
    release_args(heap, args);
    return err(no_keywords_error(label));
  }
  auto positional = without_keywords(std::move(args), label, heap);
  JEQ_TRY(positional);
  const size_t given = positional->size();
  if (given < 1 || given > 3) {
    positional->release(heap);
    return err(given < 1 ? check_at_least_args(label, 1, given) : check_at_most_args(label, 3, given));
  }
  // The size test guarantees the first value. The next two come out in order and stay empty when
  // the pack has run out.
  IndexArgs out{*positional->next(), std::nullopt, std::nullopt};
  out.start = positional->next();
  out.stop = positional->next();
  return out;
}

Result<SplitArgs, RunError> split_args(ArgValues args, Heap& heap) {
  SplitArgs out;
  switch (args.form) {
    case ArgValues::Form::Empty: return out;
    case ArgValues::Form::One:
    case ArgValues::Form::Two: {
      const size_t n = args.form == ArgValues::Form::One ? 1 : 2;
      // Room is made before anything moves, so on failure the pack is still whole and can be
      // released; the pushes after it need no check.
      if (auto room = out.positional.reserve(heap.account(), n); !room.ok()) {
        release_args(heap, args);
        return err(room.error().into_run_error());
      }
      push_reserved(out.positional, args.first);
      if (n == 2) push_reserved(out.positional, args.second);
      return out;
    }
    case ArgValues::Form::Kwargs:
    case ArgValues::Form::ArgsKwargs:
      out.positional = std::move(args.positional);
      out.keywords = std::move(args.keywords);
      return out;
  }
  return out;
}

Result<bool, RunError> search_match(Vm& vm, const Value& item, const Value& x) {
  // Identity comes first, so an object whose __eq__ answers False is still found in a list that
  // holds it.
  if (is_identical(item, x)) return true;
  return value_eq_bool(vm, item, x);
}

RunError slice_indices_error() {
  return exc_error(ExcType::TypeError, "slice indices must be integers or have an __index__ method");
}

Result<int64_t, RunError> slice_index_or_type_error(Vm& vm, const Value& v) {
  auto r = value_to_slice_index(vm, v);
  JEQ_TRY(r);
  // There are two layers: the result fails when the conversion itself raised, and the empty
  // optional means the value can't serve as an index.
  if (!*r) return err(slice_indices_error());
  return **r;
}

uint64_t clamp_bound(int64_t bound, uint64_t length) {
  if (bound < 0) {
    // Negating INT64_MIN would overflow, so its magnitude is written out. For length 5, a bound of
    // -2 gives 3 and -9 gives 0.
    const uint64_t back = bound == INT64_MIN ? uint64_t{1} << 63 : static_cast<uint64_t>(-bound);
    return back >= length ? 0 : length - back;
  }
  return static_cast<uint64_t>(bound) < length ? static_cast<uint64_t>(bound) : length;
}

// From 2^60 values on, the product would reach 2^64 and wrap around to a small number that passes
// a limit check.
uint64_t value_bytes(uint64_t count) { return count >= (uint64_t{1} << 60) ? UINT64_MAX : count * 16; }

Result<void, RunError> memory_precheck(Heap& heap, uint64_t bytes) {
  const uint64_t bound = heap.tracker().memory_limit.value_or(kBuiltinMemoryCeiling);
  // A request exactly as large as the bound passes.
  if (bytes > bound) return err(ResourceError::memory(bound, bytes).into_run_error());
  return {};
}

Result<CallResult, RunError> no_such_method(Vm& vm, std::string_view type_name, const AttrName& name, ArgValues& args) {
  release_args(vm.heap(), args);
  return err(no_attribute_error_for_type_name(std::string(type_name), attr_text(name, vm.interns())));
}

}  // namespace jeq::interp::types
