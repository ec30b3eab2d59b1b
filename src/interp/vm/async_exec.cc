/*
 * Keeps the process-wide pointer to the async steps, routes the Await opcode to them, and resets a
 * machine that holds no task.
 */
#include "interp/vm/async_exec.h"

#include <atomic>

#include "base/fatal.h"
#include "interp/vm/handlers.h"

namespace jeq::interp {
namespace {

// Points at the caller's object without copying it, so that object must stay alive.
std::atomic<const TaskSteps*> installed_task_steps{nullptr};

Step op_await(Vm& vm) { return await_top_of_stack(vm); }

}  // namespace

void install_task_steps(const TaskSteps& steps) { installed_task_steps.store(&steps, std::memory_order_release); }

const TaskSteps& task_steps() {
  const TaskSteps* s = installed_task_steps.load(std::memory_order_acquire);
  if (s == nullptr) fatal("the interpreter's task steps are not installed");
  return *s;
}

void clear_machine(Vm& vm) {
  vm.truncate_stack(0);
  for (const Value& v : vm.exception_stack) vm.heap().release(v);
  vm.exception_stack.clear();
  // The depth drops by the frames discarded, stopping at 0: depth 5 with 3 frames leaves 2, depth
  // 2 leaves 0.
  vm.set_depth(vm.depth() >= vm.frames.size() ? vm.depth() - vm.frames.size() : 0);
  vm.frames.clear();
  const Code* code = vm.module_code != nullptr ? vm.module_code : vm.frame.code;
  vm.frame = Frame::for_code(*code, std::nullopt);
  vm.frame.parked = true;
}

void add_async_handlers(HandlerTable& t) { t[static_cast<size_t>(Opcode::Await)] = op_await; }

}  // namespace jeq::interp
