// Async tasks: the await step, the start of a gather, and what happens when
// a spawned task completes or fails. One thread runs every task; a switch
// happens only when the running task blocks in an await, completes or
// fails. A woken awaiter runs before the ready queue; spawned tasks run in
// the order of their gather's items. The machine keeps the tasks' records
// and switches their frame stacks; it reaches the steps here through the
// table `install_tasks` installs (run by `install_kinds`).
#pragma once

#include <cstdint>
#include <optional>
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

// Awaiting an external future: its value (a new reference) when resolved,
// its exception when failed, none while pending (the awaiter is recorded and
// keeps its reference), or the error of a second awaiter. Except when
// recorded, the awaiter's gather reference is released.
Result<std::optional<Value>, RunError> external_future_await(Vm& vm, HeapId future, Awaiter awaiter);

// What a spawned task's record and its entries in the scheduler's maps are
// charged to the run's memory account.
inline constexpr uint64_t kSpawnedTaskBytes = sizeof(Task) + 160;

namespace types {

// Installs the task steps as the machine's.
void install_tasks();

}  // namespace types
}  // namespace jeq::interp
