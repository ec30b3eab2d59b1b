// Calling a partial: the stored arguments first, then the caller's, the
// caller's keywords replacing stored ones of the same name. The stored parts
// are copied before the call, which may change or drop the partial.
#include <utility>

#include "base/result.h"
#include "interp/types/partial/partial.h"
#include "interp/types/partial/parts.h"
#include "interp/vm/calls.h"

namespace jeq::interp::types {
namespace {

Result<CallResult, RunError> call_partial(Vm& vm, HeapId partial, ArgValues args) {
  Heap& heap = vm.heap();
  auto copied = clone_partial_parts(heap, *heap.get(partial).get<Partial>());
  if (!copied.ok()) {
    release_args(heap, args);
    return err(copied.take_error());
  }
  PartialParts parts = std::move(*copied);
  if (vm.nested_call_budget == 0) {
    release_partial_parts(heap, parts);
    release_args(heap, args);
    return err(exc_error(ExcType::RecursionError, "maximum recursion depth exceeded"));
  }
  const size_t given = args.positional_count();
  auto room = parts.args.reserve(heap.account(), parts.args.size() + given);
  if (!room.ok()) {
    release_partial_parts(heap, parts);
    release_args(heap, args);
    return err(room.error().into_run_error());
  }
  for (size_t i = 0; i < given; ++i) push_reserved(parts.args, args.positional_at(i));
  args.positional.release_storage();
  auto merged = merge_keywords(heap, vm.interns(), parts.keywords, std::move(args.keywords));
  if (!merged.ok()) {
    release_partial_parts(heap, parts);
    return err(merged.take_error());
  }
  ArgValues pack = ArgValues::with_keywords(std::move(parts.args), KwargsValues::of_pairs(std::move(parts.keywords)));
  --vm.nested_call_budget;
  auto r = call_value(vm, parts.function, std::move(pack));
  ++vm.nested_call_budget;
  return r;
}

}  // namespace

void partial_rows(KindRows& rows) {
  KindMachine& m = rows.machine_of(HeapKind::Partial);
  m.call = call_partial;
  m.binds_as_method = true;
}

}  // namespace jeq::interp::types
