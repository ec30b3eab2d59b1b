// Async tasks as the machine sees them. The machine keeps the tasks'
// records and switches their frame stacks; awaiting, gathers and the ends of
// tasks are steps the types layer installs (types/tasks) before the first
// run. The Await opcode and the AwaitValue call result enter the await step;
// a spawned task's root frame returning, or an error reaching it, enter the
// task's end.
#pragma once

#include "interp/vm/vm.h"

namespace jeq::interp {

struct TaskSteps {
  // Pops the awaitable and awaits it in the current task, with the outcome
  // applied to the loop.
  Step (*await)(Vm& vm) = nullptr;
  // The root frame of the current spawned task returned `value`.
  Step (*complete)(Vm& vm, Value value) = nullptr;
  // The current spawned task failed with `error`, which nothing in its
  // frames caught: Handled, or the error to unwind in the awaiting task's
  // frames.
  Result<Vm::Handled, RunError> (*fail)(Vm& vm, RunError error) = nullptr;
  // Starts a task with no frames saved: its coroutine's frame becomes the
  // machine's only one; an error is to be unwound in the frames now current.
  Result<void, RunError> (*start)(Vm& vm, Task& task) = nullptr;
};

// Installs the steps (kept for the life of the process).
void install_task_steps(const TaskSteps& steps);
// The installed steps; none installed is fatal.
const TaskSteps& task_steps();

inline Step await_top_of_stack(Vm& vm) { return task_steps().await(vm); }
inline Step handle_task_completion(Vm& vm, Value value) { return task_steps().complete(vm, value); }
inline Result<Vm::Handled, RunError> handle_task_failure(Vm& vm, RunError error) {
  return task_steps().fail(vm, std::move(error));
}

// The machine holds no task: its stacks are released and the current frame
// is a parked module frame, to be replaced by the next task's frames.
void clear_machine(Vm& vm);

}  // namespace jeq::interp
