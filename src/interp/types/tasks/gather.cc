// A gather's first await, which spawns its coroutines as tasks and walks its
// nested gathers depth first; and its children's results on their way up to
// whoever awaits it.
#include "interp/types/tasks/gather.h"

#include <algorithm>
#include <vector>

#include "base/fatal.h"
#include "interp/ops/step.h"
#include "interp/types/tasks/steps.h"
#include "interp/vm/handlers.h"

namespace jeq::interp {

Result<GatherCommitFrame, RunError> GatherCommitFrame::make(Heap& heap, HeapId gather, std::optional<Awaiter> parent,
                                                            uint32_t parent_slot) {
  const GatherFuture* g = heap.get(gather).get<GatherFuture>();
  if (g == nullptr) fatal("gather commit frame id is not a GatherFuture");
  GatherCommitFrame f;
  f.gather = gather;
  f.parent = parent;
  f.parent_slot = parent_slot;
  // Each slot starts as Undefined, which later tells an unfilled slot from a result of None.
  if (auto r = f.slots.resize(heap.account(), g->awaitables.size(), Value::undefined()); !r.ok()) {
    f.release(heap);
    return err(r.error().into_run_error());
  }
  return f;
}

// Leaves the record empty, so releasing it again does nothing. Fields handed on to a gather must
// be reset first, or their references would be dropped here too.
void GatherCommitFrame::release(Heap& heap) {
  for (const Value& v : slots) heap.release(v);
  slots.clear();
  children.clear();
  if (parent) release_awaiter(heap, *parent);
  parent.reset();
}

Result<void, RunError> GatherCommitFrame::add_child(Heap& heap, uint64_t key, uint32_t slot) {
  auto r = children.push_back(heap.account(), GatherChild{key, slot});
  if (!r.ok()) return err(r.error().into_run_error());
  return {};
}

namespace tasks {
namespace {

// Hands one spawned coroutine of a gather being started to a new task.
// Forced inline: a gather of many coroutines takes this step for each.
[[gnu::always_inline]] inline Result<void, RunError> spawn_child(Vm& vm, GatherCommitFrame& f, HeapId coroutine,
                                                                 uint32_t slot) {
  Heap& heap = vm.heap();
  Scheduler& s = vm.scheduler;
  const Coroutine& c = *heap.get(coroutine).get<Coroutine>();
  // A spawned coroutine stays kNotStarted until its task first runs, so the state alone would miss
  // one listed twice; the `spawned` map catches that.
  if (c.state != Coroutine::kNotStarted || s.spawned.count(coroutine) != 0) return err(reused_coroutine_error());
  JEQ_TRY(f.add_child(heap, coroutine, slot));
  // The steps that can fail come before the task id and the references are taken, so an error here
  // has neither to undo.
  if (auto r = heap.account().charge(kSpawnedTaskBytes); !r.ok()) return err(r.error().into_run_error());
  const uint32_t id = s.next_task_id++;
  Task t;
  t.charged_bytes = kSpawnedTaskBytes;
  heap.inc_ref(coroutine);
  t.coroutine_id = coroutine;
  // The task's awaiter owns this reference to the gather, which keeps the gather alive until the
  // task ends and its awaiter is released.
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
      // Counted up front because the call takes the awaiter over: it keeps the reference when it
      // records the awaiter and releases it in the other cases.
      heap.inc_ref(f.gather);
      auto r = external_future_await(vm, item, Awaiter::gather_slot(f.gather, item));
      JEQ_TRY(r);
      if (*r) {
        // The value is already a new reference, so the slot takes it without a clone, and no child
        // is registered.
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
        // The larger size is checked against the limit before the vector grows: going from 4 to 8
        // records asks for 8 * 144 = 1152 bytes.
        const uint64_t grown = std::max<uint64_t>(4, stack.capacity() * 2);
        JEQ_TRY(check_allocation_estimate(heap, grown * kGatherCommitFrameBytes));
        stack.reserve(grown);
      }
      // The reserve above may have moved the records, so `f` must not be used from here on; the
      // top is read again. The new reference goes to the nested record, which releases it if
      // making it fails.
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
  // The record leaves the stack first, so the caller's clean-up no longer reaches it and each
  // error path here must release it itself.
  GatherCommitFrame f = std::move(stack.back());
  stack.pop_back();
  if (!stack.empty() && !f.parent) fatal("only the root commit frame has no parent slot");
  GatherFuture& g = *heap.get(f.gather).get<GatherFuture>();
  std::optional<Value> result;
  // Also true for a gather without items, which is done at once with an empty list.
  if (f.children.empty()) {
    for (const Value& v : f.slots) {
      if (v.is(ValueKind::Undefined)) fatal("all results filled for synchronous gather completion");
    }
    ValueVec items = std::move(f.slots);
    // Reset after the move so that a later release of the record cannot touch values the list now
    // has.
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
    // Sorted by key because resolve_child finds a child by binary search.
    std::sort(f.children.begin(), f.children.end(),
              [](const GatherChild& a, const GatherChild& b) { return a.key < b.key; });
    g.state = GatherFuture::State::Awaited;
    g.slots = std::move(f.slots);
    f.slots = ValueVec();
    g.children = std::move(f.children);
    f.children = RunVec<GatherChild>();
    g.children_left = g.children.size();
    // A nested gather takes the enclosing gather's reference over from the record, and the reset
    // keeps the release below from dropping it. The root waits for the current task instead.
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
    // The slot takes over the reference in `result`. The record still has its parent here, so the
    // release drops that reference to the enclosing gather.
    parent.slots[f.parent_slot] = *result;
    f.release(heap);
    return std::optional<Value>();
  }
  // The nested gather's id is the key, the same one its awaiter carries, so its list finds this
  // slot when it is done.
  auto added = parent.add_child(heap, f.gather, f.parent_slot);
  f.release(heap);
  JEQ_TRY(added);
  return std::optional<Value>();
}

}  // namespace

Result<AwaitOutcome, RunError> start_gather(Vm& vm, HeapId gather) {
  Heap& heap = vm.heap();
  std::vector<GatherCommitFrame> stack;
  // Releases every record still on the stack, and with them the values collected so far and the
  // references to enclosing gathers.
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
      // Advanced before the item is handled, because a nested gather pushes a record and may move
      // this one. For items a, gather(b), c the outer record stands at 2 while b is spawned, then
      // resumes with c.
      const uint32_t slot = f.next_item++;
      // The count runs across all nested gathers, so many small ones still reach the time check
      // every 64 items.
      if (++items % 64 == 0) {
        auto t = heap.tracker().check_time();
        if (!t.ok()) return fail(t.error().into_run_error());
      }
      if (auto r = commit_item(vm, stack, g.awaitables[slot], slot); !r.ok()) return fail(r.take_error());
      continue;
    }
    auto done = commit_gather(vm, stack);
    if (!done.ok()) return fail(done.take_error());
    // A nested gather was finished; the loop goes on with the enclosing one, now on top.
    if (!stack.empty()) continue;
    if (*done) return ready(**done);
    return block_current_task(vm, gather);
  }
}

Result<std::optional<uint32_t>, RunError> resolve_child(Vm& vm, HeapId gather, uint64_t key, Value value) {
  Heap& heap = vm.heap();
  // The gathers whose awaiter references were taken over here.
  std::vector<HeapId> held;
  // The references are dropped only at the end, since each one keeps the gather of the next round
  // alive while it is worked on.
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
    // Equal keys are neighbours after the sort, so one result fills all slots of its child.
    // Marking them kResolved keeps a slot from being counted twice.
    for (; it != g.children.end() && it->key == key; ++it) {
      if (it->slot == GatherChild::kResolved) continue;
      slots.push_back(it->slot);
      it->slot = GatherChild::kResolved;
    }
    if (slots.empty()) fatal("resolve_child: child not registered with this gather");
    g.children_left -= slots.size();
    // The last slot takes `value` itself and the others take clones: for slots 0 and 2, slot 0
    // gets a clone and slot 2 the original, two references in all.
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
    // Moved out of the gather, so its reference now has to be dropped here or through `held`.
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
    // The gather keeps the list and this second reference travels on as the value for its awaiter.
    value = clone_ref(*list, heap);
    if (!awaiter) {
      heap.release(value);
      return finish(std::nullopt);
    }
    if (awaiter->kind == Awaiter::Kind::Task) {
      // The awaiting task may have been removed in the meantime; the list then stays with the
      // gather alone.
      if (vm.scheduler.tasks.count(awaiter->task) == 0) {
        heap.release(value);
        return finish(std::nullopt);
      }
      return finish(wake(vm, awaiter->task, value));
    }
    // The next round treats this gather as the ended child: its list is the value and its key
    // finds the slot in the enclosing gather.
    held.push_back(awaiter->gather);
    gather = awaiter->gather;
    key = awaiter->key;
  }
}

}  // namespace tasks

}  // namespace jeq::interp
