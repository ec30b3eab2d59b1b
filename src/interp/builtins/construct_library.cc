// pathlib.Path() and functools.partial().
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/builtins/construct.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/types/partial/parts.h"
#include "interp/types/path/args.h"
#include "interp/types/path/text.h"

namespace jeq::interp {
namespace {

// The positional values of a pack, taken out of it (the keywords stay);
// when the vector is refused, the whole pack is released.
Result<ValueVec, RunError> take_positional(Heap& heap, ArgValues& args) {
  // This form already owns a vector, which is moved out; the other forms hold their values inline
  // and need a new one charged to the heap's account.
  if (args.form == ArgValues::Form::ArgsKwargs) return std::move(args.positional);
  const Value one[] = {args.first};
  const Value two[] = {args.first, args.second};
  std::span<const Value> taken;
  if (args.form == ArgValues::Form::One) taken = one;
  if (args.form == ArgValues::Form::Two) taken = two;
  auto vec = ValueVec::copy_of(heap.account(), taken.data(), taken.size());
  if (!vec.ok()) {
    // The copy took over nothing when it failed, so the pack still owns its values and is released
    // whole.
    release_args(heap, args);
    return err(vec.error().into_run_error());
  }
  // The references now belong to the vector; marking the pack empty keeps a later release from
  // giving them up twice. A Kwargs pack keeps its form because its keywords are still inside.
  if (args.form != ArgValues::Form::Kwargs) args.form = ArgValues::Form::Empty;
  return std::move(*vec);
}

}  // namespace

Result<Value, RunError> construct_path(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  auto positional = without_keywords(std::move(args), "Path", heap);
  JEQ_TRY(positional);
  if (positional->size() == 0) return heap.new_object(Path{".", 0});
  ValueVec segments;
  // Room for all segments is reserved first, so the loop below cannot fail with the values split
  // between two owners.
  if (auto room = segments.reserve(heap.account(), positional->size()); !room.ok()) {
    positional->release(heap);
    return err(room.error().into_run_error());
  }
  while (auto v = positional->next()) push_reserved(segments, *v);
  // The lambda turns each early return into a result, so the one release_all below covers success
  // and failure alike.
  auto text = [&]() -> Result<std::string, RunError> {
    auto first = types::path_segment_arg(vm, segments[0]);
    JEQ_TRY(first);
    // The first segment is normalized into the base and the others are applied to it; for a lone
    // segment the span of others is empty.
    std::string base = types::normalize_posix_path(std::string(*first));
    return types::path_from_segments(vm, std::move(base),
                                     std::span<const Value>(segments.data() + 1, segments.size() - 1));
  }();
  release_all(heap, segments);
  JEQ_TRY(text);
  return heap.new_object(Path{std::move(*text), 0});
}

Result<Value, RunError> construct_partial(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  // Tested before the pack is taken apart, while one call can still release all of it.
  if (args.positional_count() == 0) {
    release_args(heap, args);
    return err(exc_error(ExcType::TypeError, "type 'partial' takes at least one argument"));
  }
  auto positional = take_positional(heap, args);
  JEQ_TRY(positional);
  KwargsValues keywords = std::move(args.keywords);
  ValueVec rest = std::move(*positional);
  // The function takes over the reference held in slot 0; the erase then removes the slot without
  // releasing it.
  const Value function = rest[0];
  rest.erase(0, 1);
  // Usable only while these three locals own the references; once any of them moves into parts,
  // the failure paths must release parts instead.
  auto release_everything = [&] {
    heap.release(function);
    release_all(heap, rest);
    keywords.release(heap);
  };
  if (!value_is_callable(function, heap)) {
    release_everything();
    return err(exc_error(ExcType::TypeError, "the first argument must be callable"));
  }
  PartialParts parts;
  // A partial of a partial is flattened: partial(partial(f, 1), 2) ends up with function f and
  // arguments 1, 2, not a nested call.
  if (const Partial* inner = function.is(ValueKind::Ref) ? heap.get(function.as_ref()).get<Partial>() : nullptr) {
    auto cloned = clone_partial_parts(heap, *inner);
    if (!cloned.ok()) {
      release_everything();
      return err(cloned.take_error());
    }
    parts = std::move(*cloned);
    // The clone holds its own references, so the inner partial can go. From here
    // release_everything would release it a second time, which is why the next failure path lists
    // its releases.
    heap.release(function);
    if (auto joined = parts.args.append(heap.account(), rest.data(), rest.size()); !joined.ok()) {
      release_all(heap, rest);
      keywords.release(heap);
      release_partial_parts(heap, parts);
      return err(joined.error().into_run_error());
    }
    // The appended values now belong to parts.args, so the vector is emptied without releasing
    // them.
    rest.clear();
  } else {
    parts.function = function;
    parts.args = std::move(rest);
  }
  // merge_keywords takes the call's keywords over, so a failure leaves only parts to release.
  if (auto merged = merge_keywords(heap, vm.interns(), parts.keywords, std::move(keywords)); !merged.ok()) {
    release_partial_parts(heap, parts);
    return err(merged.take_error());
  }
  return heap.new_object(Partial{parts.function, std::move(parts.args), std::move(parts.keywords)});
}

}  // namespace jeq::interp
