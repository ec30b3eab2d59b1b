// The ends of tasks: a spawned task's coroutine started as its only frame,
// its completion and its failure, and who runs next; and the steps the
// machine is given.
#include <algorithm>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/types/tasks/steps.h"
#include "interp/vm/async_exec.h"
#include "interp/vm/calls.h"

namespace jeq::interp {
namespace tasks {

uint32_t wake(Vm& vm, uint32_t id, Value value) {
  Scheduler& s = vm.scheduler;
  Task& t = s.task(id);
  if (t.state.kind == TaskState::Kind::Failed) {
    vm.heap().release(value);
    return id;
  }
  t.stack.push_back_forced(vm.heap().account(), value);
  s.set_task_state(vm.heap(), id, TaskState{});
  return id;
}

namespace {

// The woken task, else the front of the ready queue, runs next; with
// neither the run waits for the host.
Step run_next(Vm& vm, std::optional<uint32_t> woken) {
  Scheduler& s = vm.scheduler;
  std::optional<uint32_t> next = woken;
  if (next) {
    s.ready.erase(std::remove(s.ready.begin(), s.ready.end(), *next), s.ready.end());
  } else if (!s.ready.empty()) {
    next = s.ready.front();
    s.ready.pop_front();
  }
  if (!next) return vm.stop(FrameExit(ResolveFuturesExit{s.pending_call_ids()}));
  s.current_task = *next;
  auto switched = s.switch_to_task(vm, *next);
  if (!switched.ok()) return vm.raise(switched.take_error());
  if (vm.frame.parked) return vm.stall_exit();
  return Step::Continue;
}

// The await step with its outcome applied to the loop: Await and the
// AwaitValue call result.
Step await_step(Vm& vm) {
  auto r = exec_get_awaitable(vm);
  if (!r.ok()) return vm.raise(r.take_error());
  switch (r->kind) {
    case AwaitOutcome::Kind::ValueReady: vm.push(r->value); return Step::Continue;
    case AwaitOutcome::Kind::Continue:
      // A task switched to may have failed at once with nobody to tell.
      return vm.frame.parked ? vm.stall_exit() : Step::Continue;
    case AwaitOutcome::Kind::ResolveFutures: return vm.stop(FrameExit(ResolveFuturesExit{std::move(r->call_ids)}));
  }
  return Step::Continue;
}

// The root frame of the current spawned task returned `value`.
Step complete_task(Vm& vm, Value value) {
  Heap& heap = vm.heap();
  Scheduler& s = vm.scheduler;
  const uint32_t current = *s.current_task;
  Task& t = s.task(current);
  Coroutine* c = t.coroutine_id ? heap.get(*t.coroutine_id).get<Coroutine>() : nullptr;
  if (c == nullptr) fatal("handle_task_completion: spawned task without a coroutine");
  c->state = Coroutine::kFinished;
  const std::optional<Awaiter> awaiter = t.awaiter;
  t.awaiter.reset();
  clear_machine(vm);
  s.remove_task_tree(heap, current);
  std::optional<uint32_t> woken;
  if (!awaiter) {
    heap.release(value);
  } else if (awaiter->kind == Awaiter::Kind::GatherSlot) {
    auto r = resolve_child(vm, awaiter->gather, awaiter->key, value);
    release_awaiter(heap, *awaiter);
    if (!r.ok()) return vm.raise(r.take_error());
    woken = *r;
  } else if (s.tasks.count(awaiter->task) != 0) {
    woken = wake(vm, awaiter->task, value);
  } else {
    heap.release(value);
  }
  return run_next(vm, woken);
}

// The current spawned task failed with `error`, which nothing in its frames
// caught: Handled, or the error to unwind in the awaiting task's frames.
Result<Vm::Handled, RunError> fail_task(Vm& vm, RunError error) {
  Heap& heap = vm.heap();
  Scheduler& s = vm.scheduler;
  if (!s.current_task) fatal("handle_task_failure called without current task");
  const uint32_t current = *s.current_task;
  Task& t = s.task(current);
  std::optional<Awaiter> awaiter = t.awaiter;
  t.awaiter.reset();
  std::optional<uint32_t> target;
  // Up through the gathers that wait on the failed task, each failing with
  // its exception, to the task at the top, if any.
  while (awaiter) {
    if (awaiter->kind == Awaiter::Kind::Task) {
      target = awaiter->task;
      break;
    }
    const HeapId gather = awaiter->gather;
    GatherFuture& g = gather_of(heap, gather);
    awaiter.reset();
    if (g.state == GatherFuture::State::Awaited) {
      const SimpleException& e = error.raise().exc;
      g.state = GatherFuture::State::Failed;
      g.failed = SimpleException{e.exc_type, e.arg, e.data.clone()};
      ValueVec slots = std::move(g.slots);
      g.slots = ValueVec();
      g.children = RunVec<GatherChild>();
      awaiter = g.awaiter;
      g.awaiter.reset();
      for (const Value& v : slots) heap.release(v);
    }
    heap.dec_ref(gather);
  }
  if (target && s.tasks.count(*target) == 0) target.reset();
  clear_machine(vm);
  s.remove_task_tree(heap, current);
  if (target) {
    s.set_task_state(heap, *target, TaskState{});
    s.ready.erase(std::remove(s.ready.begin(), s.ready.end(), *target), s.ready.end());
    s.current_task = *target;
    JEQ_TRY(s.switch_to_task(vm, *target));
    return err(std::move(error));
  }
  // Nobody waits for the error: it is dropped.
  if (s.ready.empty()) return Vm::Handled{};
  const uint32_t next = s.ready.front();
  s.ready.pop_front();
  s.current_task = next;
  JEQ_TRY(s.switch_to_task(vm, next));
  return Vm::Handled{};
}

// A task with no frames saved: its coroutine's frame becomes its only one.
Result<void, RunError> start_task(Vm& vm, Task& t) {
  Heap& heap = vm.heap();
  if (!t.coroutine_id) fatal("task has no frames and no coroutine_id");
  Coroutine* c = heap.get(*t.coroutine_id).get<Coroutine>();
  if (c == nullptr) fatal("task coroutine_id doesn't point to a Coroutine");
  if (c->state != Coroutine::kNotStarted) {
    auto h = fail_task(vm, reused_coroutine_error());
    JEQ_TRY(h);
    return {};
  }
  // The coroutine's frame is the task's only frame: nothing returns into
  // the frame that was current.
  c->state = Coroutine::kStarted;
  vm.truncate_stack(0);
  vm.frames.clear();
  const CompiledFunction& f = function_record(vm, c->function);
  const size_t n = c->namespace_values.size();
  if (n > UINT16_MAX) fatal("coroutine namespace size exceeds u16");
  JEQ_TRY(vm.reserve_stack(n + f.code->max_stack_depth));
  for (const Value& v : c->namespace_values) vm.push(clone_ref(v, heap));
  Frame root = Frame::for_code(*f.code, c->function);
  root.exc_base = vm.exception_stack.size();
  root.locals_count = static_cast<uint16_t>(n);
  vm.frame = root;
  vm.instruction_ip = 0;
  return {};
}

}  // namespace
}  // namespace tasks

void types::install_tasks() {
  static const TaskSteps steps{tasks::await_step, tasks::complete_task, tasks::fail_task, tasks::start_task};
  install_task_steps(steps);
}

}  // namespace jeq::interp
