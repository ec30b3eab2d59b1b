// Pending external futures and the call-id counter of a run.
#include "base/fatal.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

std::vector<uint32_t> Scheduler::pending_call_ids() const {
  std::vector<uint32_t> ids;
  ids.reserve(pending.size());
  for (const auto& [id, f] : pending) ids.push_back(id);
  return ids;
}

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
  for (auto& [id, t] : tasks) {
    for (const Value& v : t.stack) heap.release(v);
    for (const Value& v : t.exception_stack) heap.release(v);
    t.stack.clear();
    t.exception_stack.clear();
  }
}

std::optional<Task> Scheduler::insert_task(uint32_t id, Task task) {
  auto [it, fresh] = tasks.try_emplace(id, std::move(task));
  if (fresh) return std::nullopt;
  Task old = std::move(it->second);
  it->second = std::move(task);
  return old;
}

void Scheduler::park_current_task(Vm& vm, uint32_t id) {
  auto it = tasks.find(id);
  if (it == tasks.end()) fatal("Scheduler::get_task_mut: task not found");
  Task& t = it->second;
  t.frames.clear();
  // The saved frames replace the machine's own, which are cleared below.
  for (const Frame& f : vm.frames) t.frames.push_back_forced(vm.heap().account(), save_frame(f));
  t.frames.push_back_forced(vm.heap().account(), save_frame(vm.frame));
  const uint64_t callers = vm.frames.size();
  vm.frames.clear();
  t.stack = std::move(vm.stack);
  t.exception_stack = std::move(vm.exception_stack);
  vm.stack.clear();
  vm.exception_stack.clear();
  t.instruction_ip = vm.instruction_ip;
  vm.set_depth(vm.depth() >= callers ? vm.depth() - callers : 0);
}

FrameSnapshot save_frame(const Frame& f) {
  FrameSnapshot s;
  s.flags = f.function_id ? 1 : 0;
  s.function_id = f.function_id.value_or(0);
  s.call_site_flag = f.call_site ? 1 : 0;
  s.call_site = f.call_site.value_or(0);
  s.ip = f.ip;
  s.stack_base = f.stack_base;
  s.exc_base = f.exc_base;
  s.locals_count = f.locals_count;
  s.init_check = f.init_check ? 1 : 0;
  return s;
}



void release_awaiter(Heap& heap, const Awaiter& a) {
  if (a.kind == Awaiter::Kind::GatherSlot) heap.dec_ref(a.gather);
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
    SimpleException copy{f->failed->exc_type, f->failed->arg, f->failed->data.clone()};
    return err(RunError::exc(ExceptionRaise{std::move(copy), nullptr}));
  }
  auto it = vm.scheduler.pending.find(static_cast<uint32_t>(f->call_id));
  if (it == vm.scheduler.pending.end() || it->second.future != future) {
    fatal("external_future_await: pending future not in the scheduler");
  }
  if (it->second.awaiter) {
    release_awaiter(vm.heap(), awaiter);
    return err(exc_error(ExcType::RuntimeError, "cannot reuse already awaited future"));
  }
  it->second.awaiter = awaiter;
  return std::optional<Value>();
}

void release_continuation(Heap& heap, OsCallContinuation& c) {
  if (c.holds_file()) heap.dec_ref(c.file);
  c = OsCallContinuation{};
}

void release_fallback(Heap& heap, FallbackSlot& f) {
  if (f.kind == FallbackSlot::Kind::Default) heap.release(f.default_value);
  f = FallbackSlot{};
}

void release_exit(Heap& heap, FrameExit& exit) {
  if (auto* r = std::get_if<ReturnExit>(&exit)) {
    heap.release(r->value);
    r->value = Value::none();
  } else if (auto* c = std::get_if<ExternalCallExit>(&exit)) {
    release_args(heap, c->args);
  } else if (auto* o = std::get_if<OsCallExit>(&exit)) {
    release_continuation(heap, o->continuation);
  } else if (auto* m = std::get_if<MethodCallExit>(&exit)) {
    release_args(heap, m->args);
  } else if (auto* a = std::get_if<AttributeLookupExit>(&exit)) {
    release_fallback(heap, a->fallback);
  }
}

}  // namespace jeq::interp
