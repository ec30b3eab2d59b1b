// Async execution: the await step, the start of a gather, and what happens
// when a spawned task completes or fails. One thread runs every task; a
// switch happens only when the running task blocks in an await, completes
// or fails. A woken awaiter runs before the ready queue; spawned tasks run
// in the order of their gather's items.
#pragma once

#include <cstdint>
#include <vector>

#include "interp/vm/vm.h"

namespace jeq::interp {

// What an await gives: a value to push, a frame pushed or a task switched
// to (the loop continues there), or a pause until the host resolves the
// listed futures.
struct AwaitOutcome {
  enum class Kind : uint8_t { ValueReady, Continue, ResolveFutures };
  Kind kind = Kind::Continue;
  Value value;
  std::vector<uint32_t> call_ids;
};

// Pops the awaitable from the stack and awaits it in the current task.
Result<AwaitOutcome, RunError> exec_get_awaitable(Vm& vm);
// The await step with its outcome applied to the loop: Await and the
// AwaitValue call result.
Step await_top_of_stack(Vm& vm);

// The root frame of the current spawned task returned `value`.
Step handle_task_completion(Vm& vm, Value value);
// The current spawned task failed with `error`, which nothing in its frames
// caught: Handled, or the error to unwind in the awaiting task's frames.
Result<Vm::Handled, RunError> handle_task_failure(Vm& vm, RunError error);

}  // namespace jeq::interp
