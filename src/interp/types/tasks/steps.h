// What the task files share: the reuse errors, the waits and wake-ups of
// tasks, and the gather's start and its children's results.
#pragma once

#include <cstdint>
#include <optional>

#include "base/fatal.h"
#include "interp/types/tasks/tasks.h"

namespace jeq::interp::tasks {

RunError reused_coroutine_error();
RunError reused_gather_error();
// A new raise of an exception a gather or future stored.
RunError stored_error(const SimpleException& e);
// The gather `id` names (fatal when it is none).
inline GatherFuture& gather_of(Heap& heap, HeapId id) {
  GatherFuture* g = heap.get(id).get<GatherFuture>();
  if (g == nullptr) fatal("Awaiter::GatherSlot gather id is not a GatherFuture");
  return *g;
}
inline AwaitOutcome ready(Value v) { return AwaitOutcome{AwaitOutcome::Kind::ValueReady, v, {}}; }

// The current task waits on `awaited` (borrowed; the state keeps a
// reference): the front of the ready queue runs next, or, with nothing
// ready, the run waits for the host.
Result<AwaitOutcome, RunError> block_current_task(Vm& vm, HeapId awaited);
// Gives `value` (consumed) to a waiting task: appended to its saved stack,
// and the task is ready again. A task that failed meanwhile drops it.
uint32_t wake(Vm& vm, uint32_t id, Value value);

// A gather's first await: its items and every nested gather not yet
// started, depth first. A failure leaves the gather not started; tasks
// spawned before it stay scheduled and their results find no gather.
Result<AwaitOutcome, RunError> start_gather(Vm& vm, HeapId gather);
// A child of a gather ended with `value` (consumed). When it was the last
// one, the gather is done and its list goes on to its own awaiter, up
// through enclosing gathers; the task woken at the end, if any.
Result<std::optional<uint32_t>, RunError> resolve_child(Vm& vm, HeapId gather, uint64_t key, Value value);

}  // namespace jeq::interp::tasks
