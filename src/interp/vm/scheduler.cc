// The scheduler's records: tasks, their states and saved frames, the
// pending external futures, and switching the machine from task to task.
#include <algorithm>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/vm/async_exec.h"
#include "interp/vm/vm.h"

namespace jeq::interp {
namespace {

// A blocked state owns a counted reference to what it waits on, so dropping or replacing the state
// has to give that count back.
void release_state(Heap& heap, TaskState& s) {
  if (s.kind == TaskState::Kind::Blocked) heap.dec_ref(s.blocked_on);
  s = TaskState{};
}

// Releases everything a task record owns and empties it. The charged bytes are credited and then
// zeroed, so a second release does not credit them again.
void release_task(Heap& heap, Task& t) {
  for (const Value& v : t.stack) heap.release(v);
  for (const Value& v : t.exception_stack) heap.release(v);
  t.stack.clear();
  t.exception_stack.clear();
  t.frames.clear();
  release_state(heap, t.state);
  if (t.coroutine_id) heap.dec_ref(*t.coroutine_id);
  t.coroutine_id.reset();
  if (t.awaiter) release_awaiter(heap, *t.awaiter);
  t.awaiter.reset();
  heap.account().credit(t.charged_bytes);
  t.charged_bytes = 0;
}

}  // namespace

std::vector<uint32_t> Scheduler::pending_call_ids() const {
  std::vector<uint32_t> ids;
  ids.reserve(pending.size());
  for (const auto& [id, f] : pending) ids.push_back(id);
  return ids;
}

// Takes over the caller's reference to the future. For a call id already pending, the new entry is
// in place before the old awaiter and future are released, so the table does not name a released
// object.
void Scheduler::insert_future(Heap& heap, uint32_t call_id, HeapId future) {
  auto [it, fresh] = pending.try_emplace(call_id, PendingFuture{future, std::nullopt});
  if (!fresh) {
    // The replaced entry held a counted reference of its own.
    const PendingFuture old = it->second;
    it->second = PendingFuture{future, std::nullopt};
    if (old.awaiter) release_awaiter(heap, *old.awaiter);
    heap.dec_ref(old.future);
  }
}

void Scheduler::release(Heap& heap) {
  for (const auto& [id, f] : pending) {
    if (f.awaiter) release_awaiter(heap, *f.awaiter);
    heap.dec_ref(f.future);
  }
  pending.clear();
  // The records stay in the map, but release_task leaves each one without values, coroutine or
  // awaiter.
  for (auto& [id, t] : tasks) release_task(heap, t);
}

std::optional<Task> Scheduler::insert_task(uint32_t id, Task task) {
  // try_emplace leaves the task unmoved when the id is taken, so it can still be stored below. The
  // displaced task goes back to the caller, who then owns its references.
  auto [it, fresh] = tasks.try_emplace(id, std::move(task));
  if (fresh) return std::nullopt;
  Task old = std::move(it->second);
  it->second = std::move(task);
  return old;
}

Task& Scheduler::task(uint32_t id) {
  auto it = tasks.find(id);
  if (it == tasks.end()) fatal("Scheduler::get_task_mut: task not found");
  return it->second;
}

// The new state's reference, if it is blocked, passes to the task. An unknown id is fatal.
void Scheduler::set_task_state(Heap& heap, uint32_t id, TaskState state) {
  Task& t = task(id);
  release_state(heap, t.state);
  t.state = std::move(state);
}

// Moves the machine's frames and stacks into the task's record. The record's old stacks are
// overwritten without release, so they must hold no values at this point.
void Scheduler::save_current_task(Vm& vm, uint32_t id) {
  Task& t = task(id);
  t.frames.clear();
  // The saved frames replace the machine's own, which are cleared below.
  for (const Frame& f : vm.frames) t.frames.push_back_forced(vm.heap().account(), f);
  t.frames.push_back_forced(vm.heap().account(), vm.frame);
  const uint64_t callers = vm.frames.size();
  vm.frames.clear();
  t.stack = std::move(vm.stack);
  t.exception_stack = std::move(vm.exception_stack);
  vm.stack.clear();
  vm.exception_stack.clear();
  t.instruction_ip = vm.instruction_ip;
  // Only callers count towards depth: at depth 5 with 3 callers, 2 remains. switch_to_task adds
  // the incoming task's callers back.
  vm.set_depth(vm.depth() >= callers ? vm.depth() - callers : 0);
}

Result<void, RunError> Scheduler::switch_to_task(Vm& vm, uint32_t id) {
  Task& t = task(id);
  // save_current_task stores at least the current frame, so an empty list means there is nothing
  // to resume and the task is started instead.
  if (t.frames.empty()) return task_steps().start(vm, t);
  Heap& heap = vm.heap();
  vm.frame = t.frames.back();
  t.frames.pop_back();
  vm.frames = std::move(t.frames);
  t.frames = RunVec<Frame>();
  // What is left on the machine's stacks is discarded, so a task to be continued later must be
  // saved before the switch.
  vm.truncate_stack(0);
  vm.stack = std::move(t.stack);
  t.stack = ValueVec();
  for (const Value& v : vm.exception_stack) heap.release(v);
  vm.exception_stack = std::move(t.exception_stack);
  t.exception_stack = ValueVec();
  vm.instruction_ip = t.instruction_ip;
  vm.set_depth(vm.depth() + vm.frames.size());
  return {};
}

// Removes a task and, through the gathers they wait on, the unfinished children below it. A work
// list replaces recursion, and an id that was queued twice is skipped once its record is gone.
void Scheduler::remove_task_tree(Heap& heap, uint32_t id) {
  std::vector<uint32_t> work{id};
  while (!work.empty()) {
    const uint32_t t = work.back();
    work.pop_back();
    auto it = tasks.find(t);
    if (it == tasks.end()) continue;
    Task rec = std::move(it->second);
    tasks.erase(it);
    if (rec.coroutine_id) spawned.erase(*rec.coroutine_id);
    // A task leaves the ready queue when it becomes current and never
    // enters it again, so only the others are looked for there.
    if (current_task == t) {
      current_task.reset();
    } else {
      ready.erase(std::remove(ready.begin(), ready.end(), t), ready.end());
    }
    // The gather is read before release_task gives up the task's reference to it, which may be the
    // last. Resolved children are passed over.
    if (rec.state.kind == TaskState::Kind::Blocked) {
      const GatherFuture* g = heap.get(rec.state.blocked_on).get<GatherFuture>();
      if (g != nullptr && g->state == GatherFuture::State::Awaited) {
        for (const GatherChild& c : g->children) {
          if (c.slot == GatherChild::kResolved) continue;
          if (auto s = spawned.find(c.key); s != spawned.end()) work.push_back(s->second);
        }
      }
    }
    release_task(heap, rec);
  }
}

// Only a gather slot holds a counted reference; other kinds need no release.
void release_awaiter(Heap& heap, const Awaiter& a) {
  if (a.kind == Awaiter::Kind::GatherSlot) heap.dec_ref(a.gather);
}

}  // namespace jeq::interp
