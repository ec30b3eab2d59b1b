// Awaiting in the running task: a coroutine in place, a gather (started on
// its first await), an external future; and the task that blocks.
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/types/tasks/steps.h"
#include "interp/vm/calls.h"

namespace jeq::interp {
namespace tasks {

RunError reused_coroutine_error() { return exc_error(ExcType::RuntimeError, "cannot reuse already awaited coroutine"); }
RunError reused_gather_error() {
  return exc_error(ExcType::RuntimeError, "cannot reuse gather that is currently being awaited");
}

// The data is cloned and the stored exception left intact, so a failed gather or future can raise
// it again at a later await.
RunError stored_error(const SimpleException& e) {
  return RunError::exc(ExceptionRaise{SimpleException{e.exc_type, e.arg, e.data.clone()}, nullptr});
}

// Needs a current task. On the switch path the outcome is Continue: the machine already holds the
// next task's frames when this returns.
Result<AwaitOutcome, RunError> block_current_task(Vm& vm, HeapId awaited) {
  Scheduler& s = vm.scheduler;
  const uint32_t current = *s.current_task;
  // This reference belongs to the Blocked state set next; the caller's own reference may go away
  // as soon as the await step returns.
  vm.heap().inc_ref(awaited);
  s.set_task_state(vm.heap(), current, TaskState{TaskState::Kind::Blocked, awaited, std::nullopt});
  // With nothing to switch to, the current task is neither saved nor replaced: it stays the
  // current one while the run is paused.
  if (s.ready.empty()) return AwaitOutcome{AwaitOutcome::Kind::ResolveFutures, Value(), s.pending_call_ids()};
  const uint32_t next = s.ready.front();
  s.ready.pop_front();
  // The save must come before the switch, which puts the next task's frames in place of the ones
  // saved here.
  s.save_current_task(vm, current);
  s.current_task = next;
  JEQ_TRY(s.switch_to_task(vm, next));
  return AwaitOutcome{};
}

namespace {

// A coroutine awaited in place: its frame runs within the current task like
// a call, and its return value lands after the await.
Result<AwaitOutcome, RunError> await_coroutine(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  Coroutine& c = *heap.get(id).get<Coroutine>();
  if (c.state != Coroutine::kNotStarted) return err(reused_coroutine_error());
  // Marked before its frame runs, so any further await of the same coroutine, even from its own
  // body, gets the reuse error.
  c.state = Coroutine::kStarted;
  const CompiledFunction& f = function_record(vm, c.function);
  const size_t n = c.namespace_values.size();
  if (n > UINT16_MAX) fatal("coroutine namespace size exceeds u16");
  // Taken before the pushes, so the frame's locals begin at the first namespace value: with 10
  // values on the stack and n = 3, base is 10 and the locals fill 10 to 12.
  const size_t base = vm.stack.size();
  JEQ_TRY(vm.reserve_stack(n));
  // The coroutine keeps its own references; the frame gets new ones.
  for (const Value& v : c.namespace_values) vm.push(clone_ref(v, heap));
  JEQ_TRY(vm.push_function_frame(c.function, *f.code, base, static_cast<uint16_t>(n)));
  return AwaitOutcome{};
}

}  // namespace
}  // namespace tasks

Result<AwaitOutcome, RunError> exec_get_awaitable(Vm& vm) {
  const Value awaitable = vm.pop();
  if (!vm.scheduler.current_task) fatal("exec_get_awaitable called without a current task");
  Heap& heap = vm.heap();
  // Holds the popped reference until return, so the object is still alive for the clones and the
  // type name below.
  OwnedValue owned(heap, awaitable);
  if (awaitable.is(ValueKind::Ref)) {
    const HeapId id = awaitable.as_ref();
    switch (heap.get(id).kind()) {
      case HeapKind::Coroutine: return tasks::await_coroutine(vm, id);
      case HeapKind::GatherFuture: {
        const GatherFuture& g = *heap.get(id).get<GatherFuture>();
        switch (g.state) {
          case GatherFuture::State::Awaited: return err(tasks::reused_gather_error());
          // A finished gather can be awaited repeatedly; each await gets a new reference to the
          // same list.
          case GatherFuture::State::Done: return tasks::ready(clone_ref(g.done, heap));
          case GatherFuture::State::Failed: return err(tasks::stored_error(*g.failed));
          case GatherFuture::State::NotStarted: return tasks::start_gather(vm, id);
        }
        break;
      }
      case HeapKind::ExternalFuture: {
        auto r = external_future_await(vm, id, Awaiter::for_task(*vm.scheduler.current_task));
        JEQ_TRY(r);
        // An empty result means this task is now recorded as the future's awaiter, so it can block
        // below.
        if (*r) return tasks::ready(**r);
        return tasks::block_current_task(vm, id);
      }
      default: break;
    }
  }
  return err(exc_error(ExcType::TypeError, "'" + vm.type_name_of(awaitable) + "' object can't be awaited"));
}

Result<std::optional<Value>, RunError> external_future_await(Vm& vm, HeapId future, Awaiter awaiter) {
  const ExternalFuture* f = vm.heap().get(future).get<ExternalFuture>();
  if (f == nullptr) fatal("external_future_await: not an ExternalFuture");
  if (f->resolved) {
    release_awaiter(vm.heap(), awaiter);
    return std::optional<Value>(clone_ref(*f->resolved, vm.heap()));
  }
  if (f->failed) {
    release_awaiter(vm.heap(), awaiter);
    return err(tasks::stored_error(*f->failed));
  }
  auto it = vm.scheduler.pending.find(static_cast<uint32_t>(f->call_id));
  // A future that is neither resolved nor failed must have a pending entry under its call id that
  // points back to it; otherwise the two records disagree and nothing could wake the awaiter.
  if (it == vm.scheduler.pending.end() || it->second.future != future) {
    fatal("external_future_await: pending future not in the scheduler");
  }
  // A pending future has room for one awaiter, so the first one stays and the newcomer's reference
  // is dropped.
  if (it->second.awaiter) {
    release_awaiter(vm.heap(), awaiter);
    return err(exc_error(ExcType::RuntimeError, "cannot reuse already awaited future"));
  }
  it->second.awaiter = awaiter;
  return std::optional<Value>();
}

}  // namespace jeq::interp
