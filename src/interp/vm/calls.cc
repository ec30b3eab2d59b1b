// The call instructions: the direct entries first (a plain function's frame
// entered over its arguments where they stand, the in-place binder of
// bind.h, the direct builtin entries), else packs built from the operand
// stack; function objects and returns.
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/names.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/loop_rows.h"
#include "interp/ops/seq.h"
#include "interp/vm/async_exec.h"
#include "interp/vm/attr_lookup.h"
#include "interp/vm/bind.h"
#include "interp/vm/calls.h"
#include "interp/vm/handlers.h"
#include "interp/vm/hot_ops.h"
#include "interp/vm/instantiate.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/natives.h"

namespace jeq::interp {
namespace {

// The keyword names of a keyword call, read in place from its operand.
KeywordNames read_keyword_names(Vm& vm) {
  const uint8_t k = vm.read_u8();
  if (vm.frame.ip + 2 * size_t{k} > vm.frame.bytecode_len) Vm::ip_out_of_bounds();
  KeywordNames names{vm.frame.bytecode + vm.frame.ip, k};
  vm.frame.ip += 2 * size_t{k};
  return names;
}

// An async def called with exactly its parameter count: a coroutine over
// the arguments, none of the body run.
Step make_simple_coroutine(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n) {
  auto ns = ValueVec::copy_of(vm.heap().account(), &vm.stack[base + 1], n);
  if (!ns.ok()) return vm.raise(ns.error().into_run_error());
  vm.stack.truncate(base);
  auto ready = prepare_namespace_cells(vm, f, nullptr, 0, *ns, 0);
  if (!ready.ok()) {
    release_all(vm.heap(), *ns);
    return vm.raise(ready.take_error());
  }
  auto made = vm.heap().new_object(Coroutine{id, std::move(*ns), 0});
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

// The top n values as a pack: inline for up to two, else a charged vector.
Result<ArgValues, RunError> pop_args(Vm& vm, size_t n) {
  switch (n) {
    case 0: return ArgValues{};
    case 1: return ArgValues::one(vm.pop());
    case 2: {
      const Value b = vm.pop();
      return ArgValues::two(vm.pop(), b);
    }
    default: break;
  }
  auto items = vm.pop_values(n);
  JEQ_TRY(items);
  return ArgValues::from_vec(std::move(*items));
}

// The callee, or the receiver of the method `method`, beneath a pack just
// taken from the stack, called with it; a refused pack is raised.
Step call_popped(Vm& vm, Result<ArgValues, RunError> args, std::optional<uint16_t> method = std::nullopt) {
  if (!args.ok()) return vm.raise(args.take_error());
  const Value target = vm.pop();
  return handle_call_result(vm, method ? call_attr(vm, target, AttrName(StringId{*method}), std::move(*args))
                                       : call_value(vm, target, std::move(*args)));
}

// A method's frame entered with its receiver and arguments in place as its
// first locals (defined below).
Step enter_method(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n);

// The direct entries of the builtin functions by kind and count (one or
// two), read once from the natives, which are installed once per process
// before any run: a call asks the table rather than the natives' switch.
using DirectBuiltins = std::array<DirectBuiltin, size_t{kBuiltinFunctionCount} * 2>;
[[gnu::always_inline]] inline const DirectBuiltins& direct_builtins() {
  static const DirectBuiltins table = [] {
    DirectBuiltins t{};
    for (uint32_t k = 0; k < kBuiltinFunctionCount; ++k) {
      for (size_t n = 1; n <= 2; ++n)
        t[k * 2 + n - 1] = natives().direct_builtin(static_cast<BuiltinFunctionKind>(k), n);
    }
    return t;
  }();
  return table;
}

// The direct entry of a builtin function called with one or two
// positional values, where it has one.
[[gnu::always_inline]] inline DirectBuiltin direct_builtin_for(BuiltinFunctionKind kind, size_t n) {
  const auto k = static_cast<size_t>(kind);
  if ((n != 1 && n != 2) || k >= kBuiltinFunctionCount) return nullptr;
  return direct_builtins()[k * 2 + n - 1];
}

// A builtin function's direct entry called with the top `n` values, no
// pack made; the answer takes their place, and the callee's beneath them
// when the function was read from a name (a builtin holds no reference).
[[gnu::always_inline]] inline Step call_direct_builtin(Vm& vm, DirectBuiltin direct, BuiltinFunctionKind kind, size_t n,
                                                       bool callee_below) {
  ValueVec& stack = vm.stack;
  const size_t base = stack.size() - n - (callee_below ? 1 : 0);
  if (base > stack.size()) [[unlikely]]
    Vm::stack_underflow();
  const Value a = stack[stack.size() - n];
  const Value b = n == 2 ? stack.back() : Value();
  stack.truncate(base);
  auto r = direct(vm, kind, a, b);
  if (!r.ok()) return vm.raise(r.take_error());
  vm.push(*r);
  return Step::Continue;
}

}  // namespace

namespace {

// The slots of a new frame's locals past its `n` arguments start unbound;
// the frame's reservation holds them.
void pad_locals(ValueVec& stack, size_t n, uint16_t locals) {
  for (size_t i = n; i < locals; ++i) stack.push_back_unchecked(Value::undefined());
}

// The entry of a frame that needs the recursion check's error or a charge,
// out of line: its result and error would widen the direct entry's frame.
[[gnu::noinline]] Step enter_simple_charged(Vm& vm, FunctionId id, const Code& code, size_t base, size_t n,
                                            uint16_t locals) {
  auto pushed = vm.push_function_frame_slow(id, code, base, locals);
  if (!pushed.ok()) return vm.raise(pushed.take_error());
  pad_locals(vm.stack, n, locals);
  return Step::Continue;
}

}  // namespace

namespace {

// The entry of a plain function's frame with its `n` arguments already in
// place as its first locals from `base`.
[[gnu::always_inline]] inline Step enter_frame(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base,
                                               size_t n) {
  const auto locals = static_cast<uint16_t>(f.namespace_size);
  if (!vm.try_push_function_frame(id, *f.code, base, locals)) [[unlikely]] {
    return enter_simple_charged(vm, id, *f.code, base, n, locals);
  }
  pad_locals(vm.stack, n, locals);
  return Step::Continue;
}

}  // namespace

// A plain function called with exactly its parameter count: the arguments
// already on the stack become the first locals, with no pack and no binder.
// `base` is where the locals start; with a callee slot there, the
// arguments move down over it.
Step hot::enter_simple(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n, bool over_callee) {
  if (f.namespace_size > UINT16_MAX) fatal("function namespace size exceeds u16");
  if (over_callee) {
    ValueVec& stack = vm.stack;
    move_down_one(stack.data() + base, n);
    stack.truncate(stack.size() - 1);
  }
  return enter_frame(vm, id, f, base, n);
}

namespace {

// The same where the receiver and the arguments stand as the locals
// already (a method's call): no move, and none of its registers.
[[gnu::noinline]] Step enter_method(Vm& vm, FunctionId id, const CompiledFunction& f, size_t base, size_t n) {
  if (f.namespace_size > UINT16_MAX) fatal("function namespace size exceeds u16");
  return enter_frame(vm, id, f, base, n);
}

}  // namespace

namespace {

// range(a, b, c) of ints, c not 0, as the general call makes it: the pack
// of three values is a charged vector (refused with the stack left as it
// is) that lives until the range is placed, so its charge is made before
// the range's and given back after it, with no block.
[[gnu::noinline]] Step range_of_three(Vm& vm, int64_t start, int64_t stop, int64_t step) {
  MemoryAccount& account = vm.heap().account();
  const uint64_t pack_bytes = block_charge(3, sizeof(Value));
  if (auto room = account.charge(pack_bytes); !room.ok()) return vm.raise(room.error().into_run_error());
  vm.stack.truncate(vm.stack.size() - 4);
  auto id = vm.heap().allocate_range(start, stop, step);
  account.credit(pack_bytes);
  if (!id.ok()) [[unlikely]]
    return vm.raise(id.error().into_run_error());
  vm.push(Value::ref(*id));
  return Step::Continue;
}

// A builtin type (range, str, int, ...) read from a name and called with
// at most three positional values: the pack made in place and the type's
// constructor called as the general call reaches it, without its search
// for a frame to enter or its call result; the callee holds no reference.
[[gnu::noinline]] Step call_named_type(Vm& vm, Type type, uint8_t n) {
  if (type.code == TypeCode::Range && n != 0) {
    // range(n) and range(a, b) of ints, a loop's own start: the range is
    // placed as construct_range places it, with no pack; the values and
    // the callee hold no reference, so taking them off is all their pop.
    ValueVec& stack = vm.stack;
    const Value a = stack[stack.size() - n];
    const Value b = stack.back();
    if (n == 3) {
      const Value stop = stack[stack.size() - 2];
      if (a.is(ValueKind::Int) && stop.is(ValueKind::Int) && b.is(ValueKind::Int) && b.as_int() != 0) {
        return range_of_three(vm, a.as_int(), stop.as_int(), b.as_int());
      }
    } else if (a.is(ValueKind::Int) && b.is(ValueKind::Int)) {
      stack.truncate(stack.size() - n - 1);
      auto id = vm.heap().allocate_range(n == 2 ? a.as_int() : 0, b.as_int(), 1);
      if (!id.ok()) [[unlikely]]
        return vm.raise(id.error().into_run_error());
      vm.push(Value::ref(*id));
      return Step::Continue;
    }
  }
  auto args = pop_args(vm, n);
  if (!args.ok()) [[unlikely]]
    return vm.raise(args.take_error());
  vm.pop();
  auto made = natives().call_builtin_type(vm, type, std::move(*args));
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

}  // namespace

namespace {

// Where the loop that starts at the GetIter next unpacks each of the rows
// of two into two plain locals, as in `for i, x in enumerate(xs):`, the
// rows are told where, so that each step need not read the code again
// (the code of a run never changes, and the rows are its loop's alone).
void note_pair_stores(const Vm& vm, ItertoolsIterator& rows) {
  const size_t at = vm.frame.ip + 4;  // past the GetIter and the ForIter with its offset
  const uint8_t* code = vm.frame.bytecode;
  constexpr auto kStore = static_cast<uint8_t>(Opcode::StoreLocal);
  if (row_values(rows) != 2 || at + 6 > vm.frame.bytecode_len ||
      code[at - 3] != static_cast<uint8_t>(Opcode::ForIter) ||
      code[at] != static_cast<uint8_t>(Opcode::UnpackSequence) || code[at + 1] != 2 || code[at + 2] != kStore ||
      code[at + 4] != kStore) {
    return;
  }
  rows.pair_code = code;
  rows.pair_at = at;
  rows.pair_locals[0] = code[at + 3];
  rows.pair_locals[1] = code[at + 5];
}

// zip or enumerate called with the `n` positional values after `base`,
// the callee's place, whose list a loop's GetIter takes next: the loop's
// rows (see loop_rows.h) take the list's place where they are sure to be
// its rows, and the values and the callee leave the stack as the call
// takes them. None, nothing done, leaves the call to build the list.
[[gnu::noinline]] std::optional<Step> loop_rows_start(Vm& vm, BuiltinFunctionKind kind, size_t base, uint8_t n) {
  Heap& heap = vm.heap();
  ValueVec& stack = vm.stack;
  const Value* args = stack.data() + base + 1;
  std::optional<Result<Value, RunError>> rows;
  if (kind == BuiltinFunctionKind::Zip) {
    rows = zip_rows(heap, args, n);
  } else if (n == 1 || n == 2) {
    rows = enumerate_rows(heap, args[0], n == 2 ? &args[1] : nullptr);
  }
  if (!rows) return std::nullopt;
  for (size_t i = base; i < stack.size(); ++i) heap.release(stack[i]);
  stack.truncate(base);
  if (!rows->ok()) return vm.raise(rows->take_error());
  note_pair_stores(vm, *heap.get((*rows)->as_ref()).get<ItertoolsIterator>());
  vm.push(**rows);
  return Step::Continue;
}

// Whether the callee is zip or enumerate and a GetIter comes next. The code
// ends in a byte that is no opcode: the next one is read untested.
bool starts_loop_rows(const Vm& vm, const Value& callee, BuiltinFunctionKind& kind) {
  if (!callee.is(ValueKind::Builtin) || callee.builtin_byte() != kBuiltinByteFunction) return false;
  kind = callee.as_builtin().function;
  return (kind == BuiltinFunctionKind::Zip || kind == BuiltinFunctionKind::Enumerate) &&
         vm.frame.bytecode[vm.frame.ip] == static_cast<uint8_t>(Opcode::GetIter);
}

}  // namespace

// A builtin read from a name (its callee slot holds no reference): a
// function with a direct entry for the count is called at once, zip and
// enumerate starting a loop make its rows (loop_rows_start), and a type
// with at most three values is made at once (call_named_type), without the
// general call's registers.
Step hot::call_named_builtin(Vm& vm, uint8_t n) {
  const Value callee = vm.stack[vm.stack.size() - n - 1];
  if (callee.builtin_byte() == kBuiltinByteFunction) {
    const BuiltinFunctionKind kind = callee.as_builtin().function;
    if (const DirectBuiltin direct = direct_builtin_for(kind, n)) return call_direct_builtin(vm, direct, kind, n, true);
    BuiltinFunctionKind rows_kind{};
    if (starts_loop_rows(vm, callee, rows_kind)) {
      if (auto started = loop_rows_start(vm, rows_kind, vm.stack.size() - n - 1, n)) return *started;
    }
  } else if (n <= 3 && callee.builtin_byte() < kBuiltinByteFunction) {
    return call_named_type(vm, callee.as_builtin().type, n);
  }
  return call_function_slow(vm, n);
}

Step hot::call_function_slow(Vm& vm, uint8_t n) {
  if (vm.stack.size() < size_t{n} + 1) Vm::stack_underflow();
  const size_t base = vm.stack.size() - n - 1;
  const Value callee = vm.stack[base];
  // A builtin with a direct entry was called by call_named_builtin.
  if (callee.is(ValueKind::ModuleFunction)) {
    if (auto called = call_module_function_direct(vm, vm.frame.bytecode + vm.instruction_ip, n)) return *called;
  }
  if (auto entered = enter_init(vm, base, n)) return *entered;
  // call_function entered a plain function's exact call; an async def's makes
  // its coroutine here, and the in-place binder takes other user functions.
  if (callee.is(ValueKind::DefFunction)) {
    const FunctionId id = callee.as_function_id();
    const CompiledFunction& f = function_record(vm, id);
    const CallShape shape = f.call_shape ? *f.call_shape : call_shape_of(f);
    if (shape.kind == CallShape::SimpleAsync && shape.positional_count == n) {
      return make_simple_coroutine(vm, id, f, base, n);
    }
  }
  if (auto entered = enter_on_stack(vm, base, n, KeywordNames{})) return *entered;
  return call_popped(vm, pop_args(vm, n));
}

namespace {

// The keyword values (top) and the positional values below them, the
// keywords named by the call site's bytecode.
Result<ArgValues, RunError> pop_keyword_args(Vm& vm, size_t positional, KeywordNames names) {
  const size_t k = names.count;
  if (vm.stack.size() < positional + k) Vm::stack_underflow();
  RunVec<ValuePair> pairs;
  if (auto room = pairs.reserve(vm.heap().account(), k); !room.ok()) return err(room.error().into_run_error());
  const size_t first = vm.stack.size() - k;
  for (size_t i = 0; i < k; ++i) {
    push_reserved(pairs, ValuePair{Value::intern_string(names.at(i)), vm.stack[first + i]});
  }
  vm.stack.truncate(first);
  ValueVec items;
  if (positional > 0) {
    auto popped = vm.pop_values(positional);
    if (!popped.ok()) {
      for (const ValuePair& p : pairs) vm.heap().release(p.second);
      return err(popped.take_error());
    }
    items = std::move(*popped);
  }
  return ArgValues::with_keywords(std::move(items), KwargsValues::of_pairs(std::move(pairs)));
}

Step op_call_function_kw(Vm& vm) {
  const uint8_t positional = vm.read_u8();
  const KeywordNames names = read_keyword_names(vm);
  if (vm.stack.size() < positional + names.count + 1) Vm::stack_underflow();
  const size_t base = vm.stack.size() - positional - names.count - 1;
  if (auto entered = enter_on_stack(vm, base, positional, names)) return *entered;
  return call_popped(vm, pop_keyword_args(vm, positional, names));
}

// The pack of an extended call: the items of the positional tuple and the
// keywords of the mapping (a fresh dict built from copies of its entries),
// all new references; the stack's tuple and mapping stay with the caller.
Result<ArgValues, RunError> extended_args(Vm& vm, const Value& tuple, const std::optional<Value>& mapping,
                                          const char* opcode) {
  Heap& heap = vm.heap();
  if (!tuple.is(ValueKind::Ref)) fatal(std::string(opcode) + ": args_tuple must be a Ref");
  const Tuple* t = heap.get(tuple.as_ref()).get<Tuple>();
  if (t == nullptr) fatal(std::string(opcode) + ": args_tuple must be a Tuple");
  auto items = ValueVec::copy_of(heap.account(), t->items.data(), t->items.size());
  if (!items.ok()) return err(items.error().into_run_error());
  for (const Value& v : *items) clone_ref(v, heap);
  if (!mapping) return ArgValues::from_vec(std::move(*items));
  if (!mapping->is(ValueKind::Ref)) fatal(std::string(opcode) + ": kwargs must be a Ref");
  if (heap.get(mapping->as_ref()).get<Dict>() == nullptr) fatal(std::string(opcode) + ": kwargs must be a Dict");
  auto fail = [&](RunError e) -> Result<ArgValues, RunError> {
    release_all(vm, *items);
    return err(std::move(e));
  };
  auto pairs = dict_entries_snapshot(heap, mapping->as_ref());
  if (!pairs.ok()) return fail(pairs.take_error());
  auto fresh = dict_from_pairs(std::move(*pairs), vm);
  if (!fresh.ok()) return fail(fresh.take_error());
  auto keywords = KwargsValues::of_dict(heap, std::move(*fresh));
  if (!keywords.ok()) return fail(keywords.take_error());
  // An empty mapping adds nothing: f(*t, **{}) passes what f(*t) passes.
  return ArgValues::with_keywords(std::move(*items), std::move(*keywords));
}

// CallFunctionExtended (no method name) and CallAttrExtended: the tuple and
// the mapping stay alive, popped, until the pack holds copies of their items.
Step call_extended(Vm& vm, std::optional<uint16_t> method) {
  const uint8_t flags = vm.read_u8();
  std::optional<Value> mapping;
  if (flags & kCallHasKwargs) mapping = vm.pop();
  const Value tuple = vm.pop();
  const Value target = vm.pop();
  auto args = extended_args(vm, tuple, mapping, method ? "CallAttrExtended" : "CallFunctionExtended");
  if (mapping) vm.heap().release(*mapping);
  if (!args.ok()) {
    vm.heap().release(target);
    vm.heap().release(tuple);
    return vm.raise(args.take_error());
  }
  auto r = method ? call_attr(vm, target, AttrName(StringId{*method}), std::move(*args))
                  : call_value(vm, target, std::move(*args));
  vm.heap().release(tuple);
  return handle_call_result(vm, std::move(r));
}

Step op_call_function_extended(Vm& vm) { return call_extended(vm, std::nullopt); }

Step op_call_attr_extended(Vm& vm) { return call_extended(vm, vm.read_u16()); }

// o.name(args) on an instance where the method is a plain function of the
// instance's class that takes the receiver and exactly the arguments: its
// frame is entered at once, with no bound method made. The class finds it
// and the site's entry records it, with its record, for the next call
// (see op_call_attr); every other method takes the general call. Out of
// line: the site's first call, or an instance of another class or layout.
[[gnu::noinline]] Step call_instance_method(Vm& vm, const uint8_t* site, uint16_t name, size_t n, size_t base,
                                            const Instance& inst);

// The direct entry of a builtin method for a call site and the receiver's
// kind by the kind's table, which fills the site's cache entry; out of
// line, as only a site's first call or a new kind there comes here.
[[gnu::noinline]] DirectMethod resolve_direct_method(Vm& vm, const uint8_t* site, uint16_t name, size_t n,
                                                     HeapKind kind) {
  const auto resolve = kind_table(kind).direct_method;
  if (resolve == nullptr) return nullptr;
  const DirectMethod m = resolve(StringId{name}, n);
  if (m != nullptr) {
    vm.attr_cache.row(site) = AttrSite{site, 0, Value(), static_cast<uint32_t>(kind), name, AttrSite::Kind::Method, m};
  }
  return m;
}

// o.name(a, b) of a builtin method with a direct entry: the arguments pass
// to it from the stack, no pack made; the receiver stays on the stack for
// the call and its place takes the answer. The caller has checked that the
// stack holds the receiver and the `n` values, and every call the entry
// makes leaves the stack as it found it, so the places are read and written
// without checks. Out of line: its call would widen the frame of a user
// method's call.
[[gnu::noinline]] Step call_direct_method(Vm& vm, DirectMethod m, size_t n) {
  ValueVec& stack = vm.stack;
  const size_t at = stack.size() - n - 1;
  const Value* const values = stack.data() + at;
  const Value receiver = values[0];
  const Value a = n >= 1 ? values[1] : Value();
  const Value b = n == 2 ? values[2] : Value();
  stack.truncate(at + 1);
  const DirectAnswer r = m(vm, receiver, a, b);
  if (!r.ok()) [[unlikely]]
    return vm.raise_parked();
  stack[at] = r.value();
  vm.heap().release(receiver);
  return Step::Continue;
}

// The general method call, kept out of line: its pack and result would
// otherwise widen the direct paths' frame.
[[gnu::noinline]] Step call_attr_packed(Vm& vm, uint16_t name, size_t n) {
  return call_popped(vm, pop_args(vm, n), name);
}

Step call_instance_method(Vm& vm, const uint8_t* site, uint16_t name, size_t n, size_t base, const Instance& inst) {
  Heap& heap = vm.heap();
  const Value key = Value::intern_string(StringId{name});
  const AttrSite* s = vm.attr_cache.find(site);
  const Value* found =
      s == nullptr || s->kind != AttrSite::Kind::Class ? nullptr : cached_instance_attr(heap, *s, inst, key, name);
  if (found == nullptr) {
    fill_instance_site(heap, vm.attr_cache, site, inst, StringId{name});
    const std::string_view text = vm.name_text(name);
    if (instance_len(inst) != 0 && instance_get_text(heap, vm.interns(), inst, text) != nullptr) {
      return call_attr_packed(vm, name, n);
    }
    found = class_method_lookup(heap, vm.interns(), inst.class_id, text);
  }
  if (found == nullptr || !found->is(ValueKind::DefFunction)) return call_attr_packed(vm, name, n);
  const FunctionId id = found->as_function_id();
  const CompiledFunction& f = function_record(vm, id);
  if (!takes_exactly(f, n + 1)) return call_attr_packed(vm, name, n);
  // The class's own function, where the site's entry found it: the next
  // call takes it from the entry, its record and shape already checked.
  if (AttrSite* c = vm.attr_cache.find(site);
      c != nullptr && c->kind == AttrSite::Kind::Class && cached_instance_attr(heap, *c, inst, key, name) == found) {
    c->kind = AttrSite::Kind::Function;
    c->value = *found;
    c->function_id = id;
    c->function = &f;
    c->direct.epoch = heap.class_epoch();
  }
  return enter_method(vm, id, f, base, n + 1);
}

// A method call whose Function entry fits the instance (its site and name
// the entry's) but predates a class write: the entry is checked against the
// class namespace, else the call is made as a site's first.
[[gnu::noinline]] Step call_rechecked_method(Vm& vm, AttrSite& s, size_t n, size_t base, const Instance& inst) {
  if (method_entry_rechecked(vm.heap(), s, s.name)) return enter_method(vm, s.function_id, *s.function, base, n + 1);
  return call_instance_method(vm, s.site, s.name, n, base, inst);
}

// A builtin method's call whose site holds no entry for the receiver's
// kind: the entry is resolved and filled, and the call made directly or
// packed.
[[gnu::noinline]] Step call_resolved_method(Vm& vm, const uint8_t* site, uint16_t name, uint8_t n, HeapKind kind) {
  if (const DirectMethod m = resolve_direct_method(vm, site, name, n, kind)) return call_direct_method(vm, m, n);
  return call_attr_packed(vm, name, n);
}

// A builtin method's call by the site's entry for the receiver's kind.
[[gnu::always_inline]] inline Step call_builtin_method(Vm& vm, const uint8_t* site, uint16_t name, uint8_t n,
                                                       HeapKind kind) {
  if (const AttrSite* s = vm.attr_cache.find(site);
      s != nullptr && s->kind == AttrSite::Kind::Method && s->index == static_cast<uint32_t>(kind)) [[likely]] {
    return call_direct_method(vm, s->direct.method, n);
  }
  return call_resolved_method(vm, site, name, n, kind);
}

// m.f(args) of a module, its function called directly where it has a
// direct entry.
[[gnu::noinline]] Step call_module_attr(Vm& vm, const uint8_t* site, uint16_t name, uint8_t n, HeapId id) {
  const Module* mod = vm.heap().get(id).get<Module>();
  if (auto called = call_module_attr_direct(vm, site, name, n, *mod, id)) return *called;
  return call_builtin_method(vm, site, name, n, HeapKind::Module);
}

// Every path ends in a call of its own, so that the method's entry keeps
// no registers of this frame.
Step op_call_attr(Vm& vm) {
  const uint8_t* site = vm.frame.bytecode + vm.instruction_ip;
  // The name and the count, read under one bounds check.
  const size_t ip = vm.frame.ip;
  if (ip + 3 > vm.frame.bytecode_len) [[unlikely]]
    Vm::ip_out_of_bounds();
  const uint8_t* operands = vm.frame.bytecode + ip;
  const auto name = static_cast<uint16_t>(operands[0] | (operands[1] << 8));
  const uint8_t n = operands[2];
  vm.frame.ip = ip + 3;
  if (vm.stack.size() < size_t{n} + 1) Vm::stack_underflow();
  const size_t base = vm.stack.size() - n - 1;
  const Value& receiver = vm.stack[base];
  if (receiver.is(ValueKind::Ref)) {
    // An instance is known by its kind alone, which a free slot lacks; any
    // other receiver's slot is checked live before its kind is used.
    // The kind tested on its own, the payload's address is known not null.
    HeapObject& o = vm.heap().slot_in_table(receiver.as_ref()).payload;
    if (o.kind() == HeapKind::Instance) {
      const Instance& inst = o.known<Instance>();
      if (AttrSite* s = vm.attr_cache.find(site);
          s != nullptr && s->kind == AttrSite::Kind::Function && method_entry_fits(*s, inst, name)) [[likely]] {
        if (method_entry_current(vm.heap(), *s)) [[likely]]
          return enter_method(vm, s->function_id, *s->function, base, size_t{n} + 1);
        return call_rechecked_method(vm, *s, n, base, inst);
      }
      return call_instance_method(vm, site, name, n, base, inst);
    }
    if (!o.has_payload()) [[unlikely]]
      vm.heap().get(receiver.as_ref());
    if (n <= 2) {
      if (o.kind() == HeapKind::Module) return call_module_attr(vm, site, name, n, receiver.as_ref());
      return call_builtin_method(vm, site, name, n, o.kind());
    }
  } else if (receiver.is(ValueKind::InternString) && n <= 2) {
    // An interned str takes the heap str's entries, which read either form.
    return call_builtin_method(vm, site, name, n, HeapKind::Str);
  }
  return call_attr_packed(vm, name, n);
}

Step op_call_attr_kw(Vm& vm) {
  const uint16_t name = vm.read_u16();
  const uint8_t positional = vm.read_u8();
  return call_popped(vm, pop_keyword_args(vm, positional, read_keyword_names(vm)), name);
}

Step op_call_builtin_function(Vm& vm) {
  const uint8_t id = vm.read_u8();
  const uint8_t n = vm.read_u8();
  if (id >= kBuiltinFunctionCount) return vm.internal("CallBuiltinFunction: invalid builtin_id");
  const auto kind = static_cast<BuiltinFunctionKind>(id);
  if (const DirectBuiltin direct = direct_builtin_for(kind, n)) return call_direct_builtin(vm, direct, kind, n, false);
  auto args = pop_args(vm, n);
  if (!args.ok()) return vm.raise(args.take_error());
  return handle_call_result(vm, natives().call_builtin_function(vm, kind, std::move(*args)));
}

// The types of CallBuiltinType's operand, by number.
constexpr TypeCode kCallableTypes[] = {TypeCode::Bool,     TypeCode::Int,       TypeCode::Float, TypeCode::Str,
                                       TypeCode::Bytes,    TypeCode::List,      TypeCode::Tuple, TypeCode::Dict,
                                       TypeCode::Set,      TypeCode::FrozenSet, TypeCode::Range, TypeCode::Slice,
                                       TypeCode::Iterator, TypeCode::Path};

Step op_call_builtin_type(Vm& vm) {
  const uint8_t id = vm.read_u8();
  const uint8_t n = vm.read_u8();
  if (id >= std::size(kCallableTypes)) return vm.internal("CallBuiltinType: invalid type_id");
  auto args = pop_args(vm, n);
  if (!args.ok()) return vm.raise(args.take_error());
  auto made = natives().call_builtin_type(vm, Type(kCallableTypes[id]), std::move(*args));
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

Step op_make_function(Vm& vm) {
  const uint16_t id = vm.read_u16();
  const uint8_t d = vm.read_u8();
  if (d == 0) {
    vm.push(Value::def_function(id));
    return Step::Continue;
  }
  auto defaults = vm.pop_values(d);
  if (!defaults.ok()) return vm.raise(defaults.take_error());
  auto made = vm.heap().new_object(FunctionDefaults{id, std::move(*defaults)});
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

Step op_make_closure(Vm& vm) {
  const uint16_t id = vm.read_u16();
  const uint8_t d = vm.read_u8();
  const uint8_t c = vm.read_u8();
  Heap& heap = vm.heap();
  RunVec<HeapId> cells;
  if (auto room = cells.reserve(heap.account(), c); !room.ok()) return vm.raise(room.error().into_run_error());
  for (uint8_t i = 0; i < c; ++i) {
    const Value v = vm.pop();
    if (!v.is(ValueKind::Ref)) {
      // The cells already popped belong to nobody else: they go before the
      // run ends.
      for (const HeapId cell : cells) heap.dec_ref(cell);
      return vm.stop(err(RunError::internal("MakeClosure: expected cell reference on stack")));
    }
    push_reserved(cells, v.as_ref());
  }
  for (size_t i = 0, j = cells.size(); i + 1 < j; ++i, --j) std::swap(cells[i], cells[j - 1]);
  auto defaults = vm.pop_values(d);
  if (!defaults.ok()) {
    for (const HeapId cell : cells) heap.dec_ref(cell);
    return vm.raise(defaults.take_error());
  }
  auto made = heap.new_object(Closure{id, std::move(cells), std::move(*defaults)});
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

}  // namespace

Step hot::return_value_slow(Vm& vm, Value v) {
  if (vm.frames.empty()) {
    if (vm.scheduler.current_task.value_or(0) != 0) return handle_task_completion(vm, v);
    return vm.stop(FrameExit(ReturnExit{v}));
  }
  if (!vm.frame.init_check) {
    // The end of a nested run (a key function's, say) returns as to a
    // caller of the same run, the frame's region released top down as
    // before, and stops with no outcome: the loop hands the value on top
    // of the stack to the native caller, with no exit moved through the
    // machine.
    const bool marked = vm.frame.marked_for_return;
    vm.push(v);
    vm.return_to_caller();
    return marked ? Step::Stop : Step::Continue;
  }
  const bool marked = vm.pop_frame();
  // An __init__ frame: the instance the class call left beneath it is the
  // call's value.
  if (v.is(ValueKind::None)) {
    if (marked) return vm.stop(FrameExit(ReturnExit{vm.pop()}));
    return Step::Continue;
  }
  RunError e = init_return_error(vm.type_name_of(v));
  vm.heap().release(v);
  if (marked) return vm.stop(err(std::move(e)));
  return vm.raise(std::move(e));
}

void add_call_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::CallFunction, hot::call_function);
  set(Opcode::CallFunctionKw, op_call_function_kw);
  set(Opcode::CallFunctionExtended, op_call_function_extended);
  set(Opcode::CallAttr, op_call_attr);
  set(Opcode::CallAttrKw, op_call_attr_kw);
  set(Opcode::CallAttrExtended, op_call_attr_extended);
  set(Opcode::CallBuiltinFunction, op_call_builtin_function);
  set(Opcode::CallBuiltinType, op_call_builtin_type);
  set(Opcode::MakeFunction, op_make_function);
  set(Opcode::MakeClosure, op_make_closure);
  set(Opcode::ReturnValue, hot::return_value);
}

}  // namespace jeq::interp
