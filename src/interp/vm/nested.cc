// Python code run to completion on behalf of native code: dunder methods,
// key functions, __init__ of a class a builtin calls. A nested run cannot
// pause: what would leave the run for the host is raised as an error at the
// instruction that asked, where the running code's own handlers may catch it.
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/names.h"
#include "interp/vm/calls.h"
#include "interp/vm/natives.h"
#include "interp/vm/run.h"

namespace jeq::interp {
namespace {

// The call exits take a call id; a refused one gives it back, so the ids the
// host sees stay consecutive.
void return_call_id(Vm& vm, const FrameExit& exit) {
  std::optional<uint32_t> id;
  if (const auto* e = std::get_if<ExternalCallExit>(&exit)) id = e->call_id;
  if (const auto* o = std::get_if<OsCallExit>(&exit)) id = o->call_id;
  if (const auto* m = std::get_if<MethodCallExit>(&exit)) id = m->call_id;
  if (id && *id + 1 == vm.scheduler.next_call_id) vm.scheduler.next_call_id = *id;
}

// The state of the native caller that a nested run changes: the caller
// resumes at its own instruction, with the external function it may be
// about to call still noted, and one more level of nesting allowed.
class NestedScope {
 public:
  explicit NestedScope(Vm& vm) : vm_(vm), instruction_ip_(vm.instruction_ip), external_name_ip_(vm.external_name_ip) {
    --vm.nested_call_budget;
  }
  ~NestedScope() {
    vm_.instruction_ip = instruction_ip_;
    vm_.external_name_ip = external_name_ip_;
    ++vm_.nested_call_budget;
  }
  NestedScope(const NestedScope&) = delete;
  NestedScope& operator=(const NestedScope&) = delete;

 private:
  Vm& vm_;
  size_t instruction_ip_;
  std::optional<size_t> external_name_ip_;
};

// The rest of a nested run whose loop left with anything but the entry
// frame's return (see run_pushed_frame): an error, or an exit the run
// cannot pause for, which is refused where it was asked and run on.
[[gnu::noinline]] Result<Value, RunError> finish_pushed_frame(Vm& vm, std::string_view context, size_t base,
                                                              size_t callers, LoopResult r) {
  auto fail = [&](RunError e) -> Result<Value, RunError> {
    while (vm.frames.size() > callers) vm.pop_frame();
    if (vm.stack.size() > base) vm.truncate_stack(base);
    return err(std::move(e));
  };
  for (;;) {
    if (!r.ok()) return fail(r.take_error());
    FrameExit& exit = *r;
    if (auto* ret = std::get_if<ReturnExit>(&exit)) return ret->value;
    if (auto* a = std::get_if<AttributeLookupExit>(&exit);
        a != nullptr && a->fallback.kind != FallbackSlot::Kind::None) {
      // A lookup that carries its own answer for "absent" needs no host.
      vm.push(a->fallback.kind == FallbackSlot::Kind::Default ? std::exchange(a->fallback, FallbackSlot{}).default_value
                                                              : Value::boolean(false));
    } else {
      return_call_id(vm, exit);
      RunError refused = unsupported_frame_exit_error(vm, context, std::move(exit));
      auto handled = vm.unwind_exception(std::move(refused), std::nullopt);
      if (!handled.ok()) return fail(handled.take_error());
    }
    r = vm.dispatch_loop();
  }
}

// The loop's result held with no destructor of its own: the common end, the
// entry frame's return, holds a plain value with nothing to release, and
// the other ends are destroyed where they are handled.
union HeldLoopResult {
  HeldLoopResult() {}
  ~HeldLoopResult() {}
  HeldLoopResult(const HeldLoopResult&) = delete;
  HeldLoopResult& operator=(const HeldLoopResult&) = delete;
  LoopResult r;
};

// Runs the frame just pushed (marked for return) until it returns. `base` is
// the stack height before the call: what the call left there (an instance
// beneath an __init__ frame) goes when the run fails. `callers` is the
// number of frames below the pushed one: an error that ends the loop
// without unwinding (a limit, an internal error) leaves the run's frames
// above them, which go too, so that the native caller goes on in its own.
// Inline: the return of the entry frame, the common end, hands its value
// on with no result moved between calls.
[[gnu::always_inline]] inline Result<Value, RunError> run_pushed_frame(Vm& vm, std::string_view context, size_t base,
                                                                       size_t callers) {
  vm.frame.marked_for_return = true;
  HeldLoopResult held;
  new (&held.r) LoopResult(vm.dispatch_loop());
  if (held.r.ok()) [[likely]] {
    if (const auto* ret = std::get_if<ReturnExit>(&*held.r)) [[likely]]
      return ret->value;
  }
  Result<Value, RunError> out = finish_pushed_frame(vm, context, base, callers, std::move(held.r));
  held.r.~LoopResult();
  return out;
}

// How a call from native code went into a plain function's frame.
enum class SimpleEntry : uint8_t { NotSimple, Entered, Refused };

// A plain function called with exactly its parameter count, from native
// code with a pack of at most two positional values and no keywords: its
// frame is pushed with the values (moved out of the pack) as its first
// locals, as the binder would place them, with no pack bound and no call
// result. A refused push releases them and leaves its error in `refused`.
SimpleEntry push_simple_frame(Vm& vm, const Value& callee, ArgValues& args, std::optional<RunError>& refused) {
  using Form = ArgValues::Form;
  if (!callee.is(ValueKind::DefFunction) ||
      (args.form != Form::Empty && args.form != Form::One && args.form != Form::Two)) {
    return SimpleEntry::NotSimple;
  }
  const size_t n = args.form == Form::Empty ? 0 : args.form == Form::One ? 1 : 2;
  const Value values[2] = {args.first, args.second};
  const FunctionId id = callee.as_function_id();
  const CompiledFunction& f = function_record(vm, id);
  if (!takes_exactly(f, n)) return SimpleEntry::NotSimple;
  if (f.namespace_size > UINT16_MAX) fatal("function namespace size exceeds u16");
  args.form = Form::Empty;
  // The room is asked for only when short, and the frame entered at once
  // within the limit: their answers through memory cost as much again as
  // the entry.
  if (vm.stack.capacity() - vm.stack.size() < f.namespace_size) {
    if (auto room = vm.reserve_stack(f.namespace_size); !room.ok()) {
      for (size_t i = 0; i < n; ++i) vm.heap().release(values[i]);
      refused.emplace(room.take_error());
      return SimpleEntry::Refused;
    }
  }
  const size_t base = vm.stack.size();
  for (size_t i = 0; i < n; ++i) vm.stack.push_back_unchecked(values[i]);
  for (size_t i = n; i < f.namespace_size; ++i) vm.stack.push_back_unchecked(Value::undefined());
  const auto locals = static_cast<uint16_t>(f.namespace_size);
  if (vm.try_push_function_frame(id, *f.code, base, locals)) return SimpleEntry::Entered;
  if (auto pushed = vm.push_function_frame_slow(id, *f.code, base, locals); !pushed.ok()) {
    refused.emplace(pushed.take_error());
    return SimpleEntry::Refused;
  }
  return SimpleEntry::Entered;
}

}  // namespace

Result<Value, RunError> call_value_to_completion(Vm& vm, std::string_view context, Value callee, ArgValues args) {
  if (vm.nested_call_budget == 0) {
    vm.heap().release(callee);
    release_args(vm.heap(), args);
    return err(exc_error(ExcType::RecursionError, "maximum recursion depth exceeded"));
  }
  NestedScope scope(vm);
  const size_t base = vm.stack.size();
  const size_t callers = vm.frames.size();
  std::optional<RunError> refused;
  if (const SimpleEntry entry = push_simple_frame(vm, callee, args, refused); entry == SimpleEntry::Entered) {
    return run_pushed_frame(vm, context, base, callers);
  } else if (entry == SimpleEntry::Refused) {
    return err(std::move(*refused));
  }
  Result<CallResult, RunError> r = call_value(vm, callee, std::move(args));
  if (!r.ok()) return err(r.take_error());
  if (auto* v = std::get_if<call::Value>(&*r)) return v->value;
  if (std::holds_alternative<call::FramePushed>(*r)) return run_pushed_frame(vm, context, base, callers);
  if (auto* a = std::get_if<call::AttributeLookup>(&*r); a != nullptr && a->fallback.kind != FallbackSlot::Kind::None) {
    return a->fallback.kind == FallbackSlot::Kind::Default ? a->fallback.default_value : Value::boolean(false);
  }
  return err(unsupported_call_result_error(vm, context, std::move(*r)));
}

namespace {

// Whether the binder, given one positional value and no keywords for `f`,
// only places it in the first slot: one positional-or-keyword parameter
// and nothing else to bind (a default of that parameter goes unused).
bool binds_one_value(const CompiledFunction& f) {
  const Signature& s = f.signature;
  return !f.is_async && !s.pos_only && s.args && s.args->size() == 1 && !s.kw_only && !s.var_args && !s.var_kwargs &&
         s.pos_only_default_count == 0;
}

}  // namespace

ItemCaller::ItemCaller(Vm& vm, std::string_view context, const Value& callee)
    : vm_(vm), context_(context), callee_(callee) {
  const std::optional<UserFunction> fn = user_function(vm.heap(), callee);
  if (!fn) return;
  const CompiledFunction& f = function_record(vm, fn->id);
  if (callee.is(ValueKind::DefFunction) ? !takes_exactly(f, 1) : !binds_one_value(f)) return;
  if (f.namespace_size > UINT16_MAX) fatal("function namespace size exceeds u16");
  (callee.is(ValueKind::DefFunction) ? plain_ : captured_) = &f;
}

Result<Value, RunError> ItemCaller::call_captured(Value item) {
  NestedScope scope(vm_);
  Heap& heap = vm_.heap();
  const size_t base = vm_.stack.size();
  const size_t callers = vm_.frames.size();
  // Read anew: the callee, held by the native caller, is not changed by a
  // call, but the heap may move its record.
  const UserFunction fn = *user_function(heap, callee_);
  const CompiledFunction& f = *captured_;
  if (auto room = vm_.stack.resize(heap.account(), base + 1, Value::undefined()); !room.ok()) {
    heap.release(item);
    return err(room.error().into_run_error());
  }
  vm_.stack[base] = item;
  if (auto cells = prepare_namespace_cells(vm_, f, fn.cells, fn.cell_count, vm_.stack, base); !cells.ok()) {
    // Released from the bottom up, as the binder's refusal releases them.
    for (size_t i = base; i < vm_.stack.size(); ++i) heap.release(vm_.stack[i]);
    vm_.stack.truncate(base);
    return err(cells.take_error());
  }
  if (auto pushed = vm_.push_function_frame(fn.id, *f.code, base, static_cast<uint16_t>(f.namespace_size));
      !pushed.ok()) {
    return err(pushed.take_error());
  }
  return run_pushed_frame(vm_, context_, base, callers);
}

Result<Value, RunError> ItemCaller::call(Value item) {
  if (plain_ == nullptr || vm_.nested_call_budget == 0) {
    if (vm_.nested_call_budget != 0 && captured_ != nullptr) return call_captured(item);
    if (vm_.nested_call_budget != 0 && callee_.is(ValueKind::Builtin) &&
        callee_.as_builtin().variant == BuiltinVariant::Function) {
      // A builtin function with a direct entry for one value (len, abs,
      // ...) answers through it what its general call answers, with no
      // pack and no call result; it runs at the same level of nesting.
      const BuiltinFunctionKind kind = callee_.as_builtin().function;
      if (const DirectBuiltin direct = natives().direct_builtin(kind, 1)) {
        NestedScope scope(vm_);
        return direct(vm_, kind, item, Value());
      }
    }
    return call_value_to_completion(vm_, context_, clone_ref(callee_, vm_.heap()), ArgValues::one(item));
  }
  // The steps of call_value_to_completion for a plain function's frame.
  NestedScope scope(vm_);
  const size_t base = vm_.stack.size();
  const size_t callers = vm_.frames.size();
  // As push_simple_frame enters: the room asked for only when short, the
  // frame entered in place within the limit.
  if (vm_.stack.capacity() - vm_.stack.size() < plain_->namespace_size) {
    if (auto room = vm_.reserve_stack(plain_->namespace_size); !room.ok()) {
      vm_.heap().release(item);
      return err(room.take_error());
    }
  }
  vm_.stack.push_back_unchecked(item);
  for (size_t i = 1; i < plain_->namespace_size; ++i) vm_.stack.push_back_unchecked(Value::undefined());
  const FunctionId id = callee_.as_function_id();
  const auto locals = static_cast<uint16_t>(plain_->namespace_size);
  if (!vm_.try_push_function_frame(id, *plain_->code, base, locals)) {
    if (auto pushed = vm_.push_function_frame_slow(id, *plain_->code, base, locals); !pushed.ok()) {
      return err(pushed.take_error());
    }
  }
  return run_pushed_frame(vm_, context_, base, callers);
}

Result<std::optional<Value>, RunError> Vm::call_instance_dunder(HeapId instance, std::string_view name,
                                                                std::vector<Value> args) {
  Heap& h = heap();
  std::optional<Value> found = class_namespace_get(h, interns(), h.instance_class(instance), name);
  if (!found) {
    for (const Value& v : args) h.release(v);
    return std::optional<Value>();
  }
  if (is_function_value(h, *found)) {
    h.inc_ref(instance);
    args.insert(args.begin(), Value::ref(instance));
  }
  auto items = ValueVec::copy_of(h.account(), args.data(), args.size());
  if (!items.ok()) {
    for (const Value& v : args) h.release(v);
    h.release(*found);
    return err(items.error().into_run_error());
  }
  auto r = call_value_to_completion(*this, name, *found, ArgValues::from_vec(std::move(*items)));
  JEQ_TRY(r);
  return std::optional<Value>(*r);
}

Result<std::optional<Value>, RunError> Vm::instance_getattr(HeapId instance, StringId name) {
  return instance_attribute(*this, instance, name_text(name));
}

Result<std::optional<Value>, RunError> instance_attribute(Vm& vm, HeapId instance, std::string_view name) {
  Heap& heap = vm.heap();
  const Instance* inst = heap.get(instance).get<Instance>();
  if (inst == nullptr) fatal("instance_attribute: not an instance");
  if (const Value* own = instance_get_text(heap, vm.interns(), *inst, name)) {
    return std::optional<Value>(clone_ref(*own, heap));
  }
  return instance_class_attribute(vm, instance, name);
}

Result<std::optional<Value>, RunError> instance_class_attribute(Vm& vm, HeapId instance, std::string_view name) {
  Heap& heap = vm.heap();
  const HeapId cls = heap.instance_class(instance);
  const Value* found = class_method_lookup(heap, vm.interns(), cls, name);
  if (found == nullptr) {
    if (name != "__class__") return std::optional<Value>();
    heap.inc_ref(cls);
    return std::optional<Value>(Value::ref(cls));
  }
  if (!is_function_value(heap, *found)) return std::optional<Value>(clone_ref(*found, heap));
  // Every read binds anew: two reads give two bound methods.
  heap.inc_ref(instance);
  auto bound = heap.new_object(BoundMethod{clone_ref(*found, heap), Value::ref(instance)});
  JEQ_TRY(bound);
  return std::optional<Value>(*bound);
}

}  // namespace jeq::interp
