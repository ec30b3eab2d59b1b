#include "interp/vm/vm.h"

#include <atomic>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/typed_eq.h"
#include "interp/ops/compare.h"

namespace jeq::interp {

Frame Frame::for_code(const Code& code, std::optional<FunctionId> function_id) {
  Frame f;
  f.function_id = function_id;
  f.code = &code;
  f.bytecode = code.bytecode.data();
  f.bytecode_len = code.bytecode.size();
  return f;
}

Vm::Vm(const CompiledProgram& prog, Heap& heap, ValueVec initial_globals)
    : InterpContext(heap, prog.interns), program(prog), globals(std::move(initial_globals)) {
  module_code = prog.module_code.get();
  if (module_code == nullptr) fatal("program has no module code");
  frame = Frame::for_code(*module_code, std::nullopt);
  // The compiler numbers comprehension variables of module code above the
  // module's names, as it does above a function's locals; the module frame
  // therefore owns that many (never used) local slots.
  frame.locals_count = module_code->num_locals;
  // The module frame's slots and deepest stack are the program's own need,
  // not growth with user data: forced, as the compiled code is not charged.
  for (uint16_t i = 0; i < module_code->num_locals; ++i) push(Value::undefined());
  const size_t deepest = stack.size() + module_code->max_stack_depth;
  while (stack.capacity() < deepest) stack.push_back_forced(heap.account(), Value::undefined());
  stack.truncate(module_code->num_locals);
}

Vm::~Vm() {
  for (const Value& v : stack) heap().release(v);
  for (const Value& v : globals) heap().release(v);
  for (const Value& v : exception_stack) heap().release(v);
  scheduler.release(heap());
  release_continuation(heap(), continuation);
  release_fallback(heap(), fallback);
}

ModuleStateKey::ModuleStateKey() {
  static std::atomic<size_t> claimed{0};
  index_ = claimed.fetch_add(1);
  if (index_ >= kModuleStateSlots) fatal("more module states than the machine has slots");
}

void Vm::stack_underflow() { fatal("stack underflow"); }

void Vm::bad_depth(size_t depth) { fatal("index out of range: stack depth " + std::to_string(depth)); }

void Vm::truncate_beyond_stack() { fatal("truncate_stack: length beyond the stack"); }

Result<ValueVec, RunError> Vm::pop_values(size_t n) {
  if (n > stack.size()) stack_underflow();
  auto items = ValueVec::copy_of(heap().account(), stack.end() - n, n);
  if (!items.ok()) return err(items.error().into_run_error());
  stack.truncate(stack.size() - n);
  return std::move(*items);
}

Result<void, RunError> Vm::reserve_stack(size_t extra) {
  auto r = stack.reserve_growing(heap().account(), stack.size() + extra);
  if (!r.ok()) return err(r.error().into_run_error());
  return {};
}

void Vm::ip_out_of_bounds() {
  fatal("internal error: entered unreachable code: instruction IP is out of bounds of the bytecode");
}

Result<void, RunError> Vm::make_room_for_frame(size_t stack_base, size_t deepest) {
  if (!frame.parked) {
    auto r = heap().tracker().check_recursion(depth());
    if (!r.ok()) {
      truncate_stack(stack_base);
      return err(r.error().into_run_error());
    }
    set_depth(depth() + 1);
  }
  // The frame record and its deepest stack are charged before it runs;
  // recursion grows both.
  auto pushed = frames.push_back(heap().account(), frame);
  if (pushed.ok() && deepest > stack.capacity()) {
    pushed = stack.reserve_growing(heap().account(), deepest);
    if (!pushed.ok()) frames.pop_back();
  }
  if (!pushed.ok()) {
    if (!frame.parked && depth() > 0) set_depth(depth() - 1);
    truncate_stack(stack_base);
    return err(pushed.error().into_run_error());
  }
  return {};
}

Result<void, RunError> Vm::push_function_frame(FunctionId id, const Code& code, size_t stack_base,
                                               uint16_t locals_count) {
  if (try_push_function_frame(id, code, stack_base, locals_count)) [[likely]]
    return {};
  return push_function_frame_slow(id, code, stack_base, locals_count);
}

Result<void, RunError> Vm::push_function_frame_slow(FunctionId id, const Code& code, size_t stack_base,
                                                    uint16_t locals_count) {
  const std::optional<uint32_t> site = call_site();
  JEQ_TRY(make_room_for_frame(stack_base, stack_base + locals_count + code.max_stack_depth));
  enter_function_frame(id, code, stack_base, locals_count, site);
  return {};
}

namespace {

// Releases the references of a returned frame's region below `end`, from
// the top down, as truncate_stack would, and puts the returned value, read
// from the region's old top slot `top`, in its first slot (releasing
// reaches the heap only, never this stack, so that slot stays as it was).
// Out of line, so that a return whose references only lose a count saves
// no registers for the calls.
[[gnu::noinline]] void release_region_from(Heap& heap, Value* region, size_t base, size_t end, size_t top) {
  for (size_t i = end; i > base; --i) heap.release(region[i - 1]);
  region[base] = region[top];
}

}  // namespace

void Vm::return_to_caller() {
  if (stack.empty()) [[unlikely]]
    stack_underflow();
  if (frames.empty()) [[unlikely]]
    no_caller_frame();
  const size_t base = frame.stack_base;
  const size_t top = stack.size() - 1;
  if (base > top) [[unlikely]]
    truncate_beyond_stack();
  frame = frames.back();
  frames.pop_back();
  instruction_ip = frame.ip;
  if (!frame.parked && depth() > 0) set_depth(depth() - 1);
  // The region's size is set first, its values read from a view held
  // aside. Plain values need no release, and a reference that only loses a
  // count (a method's receiver, say) is dropped here by a loop that calls
  // nothing; the first release that frees or notes an object hands the
  // rest to release_region_from.
  stack.truncate(base + 1);
  Value* const region = stack.data();
  Heap& h = heap();
  for (size_t end = top; end > base; --end) {
    const Value& r = region[end - 1];
    if (r.is(ValueKind::Ref) && !h.drop_only(r.as_ref())) [[unlikely]]
      return release_region_from(h, region, base, end, top);
  }
  region[base] = region[top];
}

void Vm::no_caller_frame() { fatal("cannot pop the root frame"); }

Result<void, RunError> Vm::check_limits() {
  auto t = heap().tracker().check_time();
  if (!t.ok()) return err(t.error().into_run_error());
  if (heap().should_collect()) heap().collect_cycles();
  return {};
}

Step Vm::not_built(std::string_view what) {
  return stop(err(RunError::internal("not built yet: " + std::string(what))));
}

LoopResult Vm::run() {
  heap().tracker().start_clock();
  LoopResult r = dispatch_loop();
  heap().tracker().pause_clock();
  const bool uncatchable = !r.ok() && r.error().kind() == RunErrorKind::UncatchableExc;
  if (!uncatchable && heap().should_collect()) {
    heap().tracker().start_clock();
    heap().collect_cycles();
    heap().tracker().pause_clock();
  }
  auto t = heap().tracker().check_time();
  if (!t.ok()) {
    if (r.ok()) release_exit(heap(), *r);
    return err(t.error().into_run_error());
  }
  return r;
}

RunError name_error(std::string_view name) {
  std::string msg = "name '" + std::string(name) + "' is not defined";
  static constexpr std::string_view kHinted[] = {"re", "sys", "json", "types", "typing", "asyncio"};
  for (std::string_view m : kHinted) {
    if (name == m) {
      msg += ". Did you forget to import '" + std::string(name) + "'?";
      break;
    }
  }
  return exc_error(ExcType::NameError, std::move(msg));
}

RunError unbound_local_error(std::string_view name) {
  return exc_error(ExcType::UnboundLocalError,
                   "cannot access local variable '" + std::string(name) + "' where it is not associated with a value");
}

Result<bool, RunError> Vm::eq_bool(const Value& left, const Value& right) {
  switch (eq_key_typed(left, right, heap(), interns())) {
    case KeyEq::Equal: return true;
    case KeyEq::Different: return false;
    case KeyEq::Undecided: break;
  }
  return value_eq_bool(*this, left, right);
}

}  // namespace jeq::interp
