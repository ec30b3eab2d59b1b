#include "interp/vm/async_exec.h"

#include <algorithm>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/step.h"
#include "interp/vm/calls.h"
#include "interp/vm/gather.h"
#include "interp/vm/handlers.h"

namespace jeq::interp {
namespace {

RunError reused_coroutine_error() { return exc_error(ExcType::RuntimeError, "cannot reuse already awaited coroutine"); }
RunError reused_gather_error() {
  return exc_error(ExcType::RuntimeError, "cannot reuse gather that is currently being awaited");
}

RunError stored_error(const SimpleException& e) {
  return RunError::exc(ExceptionRaise{SimpleException{e.exc_type, e.arg, e.data.clone()}, nullptr});
}

GatherFuture& gather_of(Heap& heap, HeapId id) {
  GatherFuture* g = heap.get(id).get<GatherFuture>();
  if (g == nullptr) fatal("Awaiter::GatherSlot gather id is not a GatherFuture");
  return *g;
}

AwaitOutcome ready(Value v) { return AwaitOutcome{AwaitOutcome::Kind::ValueReady, v, {}}; }

// The machine holds no task: its stacks are released and the current frame
// is a parked module frame, to be replaced by the next task's frames.
void clear_machine(Vm& vm) {
  vm.truncate_stack(0);
  for (const Value& v : vm.exception_stack) vm.heap().release(v);
  vm.exception_stack.clear();
  vm.set_depth(vm.depth() >= vm.frames.size() ? vm.depth() - vm.frames.size() : 0);
  vm.frames.clear();
  const Code* code = vm.module_code != nullptr ? vm.module_code : vm.frame.code;
  vm.frame = Frame::for_code(*code, std::nullopt);
  vm.frame.parked = true;
}

// A coroutine awaited in place: its frame runs within the current task like
// a call, and its return value lands after the await.
Result<AwaitOutcome, RunError> await_coroutine(Vm& vm, HeapId id) {
  Heap& heap = vm.heap();
  Coroutine& c = *heap.get(id).get<Coroutine>();
  if (c.state != Coroutine::kNotStarted) return err(reused_coroutine_error());
  c.state = Coroutine::kStarted;
  const CompiledFunction& f = function_record(vm, c.function);
  const size_t n = c.namespace_values.size();
  if (n > UINT16_MAX) fatal("coroutine namespace size exceeds u16");
  const size_t base = vm.stack.size();
  JEQ_TRY(vm.reserve_stack(n));
  for (const Value& v : c.namespace_values) vm.push(clone_ref(v, heap));
  JEQ_TRY(vm.push_function_frame(c.function, *f.code, base, static_cast<uint16_t>(n)));
  return AwaitOutcome{};
}

// The current task waits on `awaited` (borrowed; the state keeps a
// reference): the front of the ready queue runs next, or, with nothing
// ready, the run waits for the host.
Result<AwaitOutcome, RunError> block_current_task(Vm& vm, HeapId awaited) {
  Scheduler& s = vm.scheduler;
  const uint32_t current = *s.current_task;
  vm.heap().inc_ref(awaited);
  s.set_task_state(vm.heap(), current, TaskState{TaskState::Kind::Blocked, awaited, std::nullopt});
  if (s.ready.empty()) return AwaitOutcome{AwaitOutcome::Kind::ResolveFutures, Value(), s.pending_call_ids()};
  const uint32_t next = s.ready.front();
  s.ready.pop_front();
  s.save_current_task(vm, current);
  s.current_task = next;
  JEQ_TRY(s.switch_to_task(vm, next));
  return AwaitOutcome{};
}

// Hands one spawned coroutine of a gather being started to a new task.
Result<void, RunError> spawn_child(Vm& vm, GatherCommitFrame& f, HeapId coroutine, uint32_t slot) {
  Heap& heap = vm.heap();
  Scheduler& s = vm.scheduler;
  const Coroutine& c = *heap.get(coroutine).get<Coroutine>();
  if (c.state != Coroutine::kNotStarted || s.spawned.count(coroutine) != 0) return err(reused_coroutine_error());
  JEQ_TRY(f.add_child(heap, coroutine, slot));
  if (auto r = heap.account().charge(kSpawnedTaskBytes); !r.ok()) return err(r.error().into_run_error());
  const uint32_t id = s.next_task_id++;
  Task t;
  t.charged_bytes = kSpawnedTaskBytes;
  heap.inc_ref(coroutine);
  t.coroutine_id = coroutine;
  heap.inc_ref(f.gather);
  t.awaiter = Awaiter::gather_slot(f.gather, coroutine);
  s.insert_task(id, std::move(t));
  s.spawned.emplace(coroutine, id);
  s.ready.push_back(id);
  return {};
}

// One item of the gather on top of the commit stack. A nested gather not
// yet started pushes its own record.
Result<void, RunError> commit_item(Vm& vm, std::vector<GatherCommitFrame>& stack, HeapId item, uint32_t slot) {
  Heap& heap = vm.heap();
  GatherCommitFrame& f = stack.back();
  switch (heap.get(item).kind()) {
    case HeapKind::Coroutine: return spawn_child(vm, f, item, slot);
    case HeapKind::ExternalFuture: {
      heap.inc_ref(f.gather);
      auto r = external_future_await(vm, item, Awaiter::gather_slot(f.gather, item));
      JEQ_TRY(r);
      if (*r) {
        f.slots[slot] = **r;
        return {};
      }
      return f.add_child(heap, item, slot);
    }
    case HeapKind::GatherFuture: {
      const GatherFuture& g = *heap.get(item).get<GatherFuture>();
      switch (g.state) {
        case GatherFuture::State::Awaited: return err(reused_gather_error());
        case GatherFuture::State::Done: f.slots[slot] = clone_ref(g.done, heap); return {};
        case GatherFuture::State::Failed: return err(stored_error(*g.failed));
        case GatherFuture::State::NotStarted: break;
      }
      if (stack.size() == stack.capacity()) {
        const uint64_t grown = std::max<uint64_t>(4, stack.capacity() * 2);
        JEQ_TRY(check_allocation_estimate(heap, grown * kGatherCommitFrameBytes));
        stack.reserve(grown);
      }
      heap.inc_ref(stack.back().gather);
      auto nested = GatherCommitFrame::make(heap, item, Awaiter::gather_slot(stack.back().gather, item), slot);
      JEQ_TRY(nested);
      stack.push_back(std::move(*nested));
      return {};
    }
    default: fatal("gather item is not a Coroutine, ExternalFuture, or GatherFuture");
  }
}

// A gather with every item looked at: Done when nothing is left to wait
// for, else Awaited with its slots and children. Its result or its pending
// self goes to the enclosing gather's record; the root's result is returned.
Result<std::optional<Value>, RunError> commit_gather(Vm& vm, std::vector<GatherCommitFrame>& stack) {
  Heap& heap = vm.heap();
  GatherCommitFrame f = std::move(stack.back());
  stack.pop_back();
  if (!stack.empty() && !f.parent) fatal("only the root commit frame has no parent slot");
  GatherFuture& g = *heap.get(f.gather).get<GatherFuture>();
  std::optional<Value> result;
  if (f.children.empty()) {
    for (const Value& v : f.slots) {
      if (v.is(ValueKind::Undefined)) fatal("all results filled for synchronous gather completion");
    }
    ValueVec items = std::move(f.slots);
    f.slots = ValueVec();
    auto list = new_list(vm, std::move(items));
    if (!list.ok()) {
      f.release(heap);
      return err(list.take_error());
    }
    g.state = GatherFuture::State::Done;
    g.done = *list;
    result = clone_ref(g.done, heap);
  } else {
    std::sort(f.children.begin(), f.children.end(),
              [](const GatherChild& a, const GatherChild& b) { return a.key < b.key; });
    g.state = GatherFuture::State::Awaited;
    g.slots = std::move(f.slots);
    f.slots = ValueVec();
    g.children = std::move(f.children);
    f.children = RunVec<GatherChild>();
    g.children_left = g.children.size();
    if (f.parent) {
      g.awaiter = f.parent;
      f.parent.reset();
    } else {
      g.awaiter = Awaiter::for_task(*vm.scheduler.current_task);
    }
  }
  if (stack.empty()) return result;
  GatherCommitFrame& parent = stack.back();
  if (result) {
    parent.slots[f.parent_slot] = *result;
    f.release(heap);
    return std::optional<Value>();
  }
  auto added = parent.add_child(heap, f.gather, f.parent_slot);
  f.release(heap);
  JEQ_TRY(added);
  return std::optional<Value>();
}

// A gather's first await: its items and every nested gather not yet
// started, depth first. A failure leaves the gather not started; tasks
// spawned before it stay scheduled and their results find no gather.
Result<AwaitOutcome, RunError> start_gather(Vm& vm, HeapId gather) {
  Heap& heap = vm.heap();
  std::vector<GatherCommitFrame> stack;
  auto fail = [&](RunError e) -> Result<AwaitOutcome, RunError> {
    for (GatherCommitFrame& f : stack) f.release(heap);
    return err(std::move(e));
  };
  JEQ_TRY(check_allocation_estimate(heap, 4 * kGatherCommitFrameBytes));
  stack.reserve(4);
  auto root = GatherCommitFrame::make(heap, gather, std::nullopt, 0);
  JEQ_TRY(root);
  stack.push_back(std::move(*root));
  uint64_t items = 0;
  for (;;) {
    GatherCommitFrame& f = stack.back();
    const GatherFuture& g = *heap.get(f.gather).get<GatherFuture>();
    if (f.next_item < g.awaitables.size()) {
      const uint32_t slot = f.next_item++;
      if (++items % 64 == 0) {
        auto t = heap.tracker().check_time();
        if (!t.ok()) return fail(t.error().into_run_error());
      }
      if (auto r = commit_item(vm, stack, g.awaitables[slot], slot); !r.ok()) return fail(r.take_error());
      continue;
    }
    auto done = commit_gather(vm, stack);
    if (!done.ok()) return fail(done.take_error());
    if (!stack.empty()) continue;
    if (*done) return ready(**done);
    return block_current_task(vm, gather);
  }
}

// Gives `value` (consumed) to a waiting task: appended to its saved stack,
// and the task is ready again. A task that failed meanwhile drops it.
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

// A child of a gather ended with `value` (consumed). When it was the last
// one, the gather is done and its list goes on to its own awaiter, up
// through enclosing gathers; the task woken at the end, if any.
Result<std::optional<uint32_t>, RunError> resolve_child(Vm& vm, HeapId gather, uint64_t key, Value value) {
  Heap& heap = vm.heap();
  // The gathers whose awaiter references were taken over here.
  std::vector<HeapId> held;
  auto finish = [&](std::optional<uint32_t> woken) -> Result<std::optional<uint32_t>, RunError> {
    for (HeapId h : held) heap.dec_ref(h);
    return woken;
  };
  for (;;) {
    GatherFuture& g = gather_of(heap, gather);
    if (g.state != GatherFuture::State::Awaited) {
      // A gather that failed, or whose start failed after spawning this child.
      heap.release(value);
      return finish(std::nullopt);
    }
    auto it = std::lower_bound(g.children.begin(), g.children.end(), key,
                               [](const GatherChild& c, uint64_t k) { return c.key < k; });
    std::vector<uint32_t> slots;
    for (; it != g.children.end() && it->key == key; ++it) {
      if (it->slot == GatherChild::kResolved) continue;
      slots.push_back(it->slot);
      it->slot = GatherChild::kResolved;
    }
    if (slots.empty()) fatal("resolve_child: child not registered with this gather");
    g.children_left -= slots.size();
    for (size_t i = 0; i < slots.size(); ++i) {
      heap.release(g.slots[slots[i]]);
      g.slots[slots[i]] = i + 1 < slots.size() ? clone_ref(value, heap) : value;
    }
    if (g.children_left > 0) return finish(std::nullopt);
    for (const Value& v : g.slots) {
      if (v.is(ValueKind::Undefined)) fatal("all results filled when gather is complete");
    }
    ValueVec items = std::move(g.slots);
    g.slots = ValueVec();
    g.children = RunVec<GatherChild>();
    std::optional<Awaiter> awaiter = g.awaiter;
    g.awaiter.reset();
    auto list = new_list(vm, std::move(items));
    if (!list.ok()) {
      if (awaiter) release_awaiter(heap, *awaiter);
      for (HeapId h : held) heap.dec_ref(h);
      return err(list.take_error());
    }
    GatherFuture& done = gather_of(heap, gather);
    done.state = GatherFuture::State::Done;
    done.done = *list;
    value = clone_ref(*list, heap);
    if (!awaiter) {
      heap.release(value);
      return finish(std::nullopt);
    }
    if (awaiter->kind == Awaiter::Kind::Task) {
      if (vm.scheduler.tasks.count(awaiter->task) == 0) {
        heap.release(value);
        return finish(std::nullopt);
      }
      return finish(wake(vm, awaiter->task, value));
    }
    held.push_back(awaiter->gather);
    gather = awaiter->gather;
    key = awaiter->key;
  }
}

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

}  // namespace

Result<AwaitOutcome, RunError> exec_get_awaitable(Vm& vm) {
  const Value awaitable = vm.pop();
  if (!vm.scheduler.current_task) fatal("exec_get_awaitable called without a current task");
  Heap& heap = vm.heap();
  OwnedValue owned(heap, awaitable);
  if (awaitable.is(ValueKind::Ref)) {
    const HeapId id = awaitable.as_ref();
    switch (heap.get(id).kind()) {
      case HeapKind::Coroutine: return await_coroutine(vm, id);
      case HeapKind::GatherFuture: {
        const GatherFuture& g = *heap.get(id).get<GatherFuture>();
        switch (g.state) {
          case GatherFuture::State::Awaited: return err(reused_gather_error());
          case GatherFuture::State::Done: return ready(clone_ref(g.done, heap));
          case GatherFuture::State::Failed: return err(stored_error(*g.failed));
          case GatherFuture::State::NotStarted: return start_gather(vm, id);
        }
        break;
      }
      case HeapKind::ExternalFuture: {
        auto r = external_future_await(vm, id, Awaiter::for_task(*vm.scheduler.current_task));
        JEQ_TRY(r);
        if (*r) return ready(**r);
        return block_current_task(vm, id);
      }
      default: break;
    }
  }
  return err(exc_error(ExcType::TypeError, "'" + vm.type_name_of(awaitable) + "' object can't be awaited"));
}

Step await_top_of_stack(Vm& vm) {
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

Step handle_task_completion(Vm& vm, Value value) {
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

Result<Vm::Handled, RunError> handle_task_failure(Vm& vm, RunError error) {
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

namespace {

Step op_await(Vm& vm) { return await_top_of_stack(vm); }

}  // namespace

void add_async_handlers(HandlerTable& t) { t[static_cast<size_t>(Opcode::Await)] = op_await; }

}  // namespace jeq::interp
