// The dispatch loop and the stack and constant opcodes.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/vm/handlers.h"
#include "interp/vm/hot_attrs.h"
#include "interp/vm/hot_items.h"
#include "interp/vm/hot_locals.h"
#include "interp/vm/hot_loop.h"

namespace jeq::interp {
namespace {

Step op_not_built(Vm& vm) {
  const uint8_t byte = vm.frame.bytecode[vm.instruction_ip];
  return vm.not_built(opcode_name(static_cast<Opcode>(byte)));
}

[[noreturn]] Step op_invalid(Vm&) { fatal("invalid opcode in bytecode"); }

HandlerTable make_table() {
  HandlerTable t;
  t.fill(&op_invalid);
  std::fill_n(t.begin(), kOpcodeCount, &op_not_built);
  add_stack_handlers(t);
  add_variable_handlers(t);
  add_flow_handlers(t);
  add_collection_handlers(t);
  add_exception_handlers(t);
  add_operator_handlers(t);
  add_call_handlers(t);
  add_attribute_handlers(t);
  add_subscript_handlers(t);
  add_with_handlers(t);
  add_import_handlers(t);
  add_async_handlers(t);
  return t;
}

const HandlerTable kHandlers = make_table();

Step op_dup(Vm& vm) {
  vm.push(clone_ref(vm.peek(), vm.heap()));
  return Step::Continue;
}
[[gnu::always_inline]] inline Step op_dup2(Vm& vm) {
  const Value a = vm.at_depth(1);
  const Value b = vm.at_depth(0);
  vm.push(clone_ref(a, vm.heap()));
  vm.push(clone_ref(b, vm.heap()));
  return Step::Continue;
}
Step op_rot2(Vm& vm) {
  std::swap(vm.at_depth(0), vm.at_depth(1));
  return Step::Continue;
}
[[gnu::always_inline]] inline Step op_rot3(Vm& vm) {
  // a, b, c -> c, a, b
  Value& a = vm.at_depth(2);
  Value& b = vm.at_depth(1);
  Value& c = vm.at_depth(0);
  const Value top = c;
  c = b;
  b = a;
  a = top;
  return Step::Continue;
}
Step op_lift_to_top(Vm& vm) {
  const uint8_t n = vm.read_u8();
  if (n >= vm.stack.size()) fatal("index out of range: LiftToTop " + std::to_string(n));
  const size_t at = vm.stack.size() - 1 - n;
  const Value v = vm.stack[at];
  vm.stack.erase(at, at + 1);
  vm.push(v);
  return Step::Continue;
}
Step op_nop(Vm&) { return Step::Continue; }

Step op_load_const(Vm& vm) {
  const uint16_t index = vm.read_u16();
  const auto& pool = vm.frame.code->constants;
  if (index >= pool.size()) fatal("index out of range: constant " + std::to_string(index));
  const Value c = pool[index];
  if (c.is(ValueKind::InternLongInt)) {
    const BigInt& b = vm.program.interns.long_int(c.as_long_int_id()).value;
    if (auto small = b.to_i64()) {
      vm.push(Value::integer(*small));
    } else {
      auto big = vm.heap().new_object(LongInt{b});
      if (!big.ok()) return vm.raise(big.take_error());
      vm.push(*big);
    }
    return Step::Continue;
  }
  vm.push(clone_ref(c, vm.heap()));
  return Step::Continue;
}
Step op_load_none(Vm& vm) {
  vm.push(Value::none());
  return Step::Continue;
}
Step op_load_true(Vm& vm) {
  vm.push(Value::boolean(true));
  return Step::Continue;
}
Step op_load_false(Vm& vm) {
  vm.push(Value::boolean(false));
  return Step::Continue;
}

// The handler of the instruction being run, for the helpers below whose
// inline path declined it: read again from the code, so that the loop need
// not keep its byte for their calls.
Step current_handler(Vm& vm) { return kHandlers[vm.frame.bytecode[vm.instruction_ip]](vm); }

// An inline path of an instruction that is hot in some loops only, called
// rather than inlined: every case inlined in the loop costs the others.
template <bool (*Fast)(Vm&)>
[[gnu::noinline]] Step fast_or_handler(Vm& vm) {
  return Fast(vm) ? Step::Continue : current_handler(vm);
}

// The two ends of x[i] op= y, called rather than inlined: the loop is at
// the compiler's budget, and inlined they pushed other paths out of it.
[[gnu::noinline]] bool dup2_item_called(Vm& vm) { return hot::dup2_item(vm); }
// Where the loop found the Rot3 opening x[i] op= y's close.
[[gnu::noinline]] bool store_item_called(Vm& vm) { return hot::store_inplace_item_after_rot3(vm); }
// A local holding a heap value whose next instructions read its item or
// unpack it (see hot::next_takes_local): its item read, or its items
// stored, by the instructions after at once (those counted for the clock),
// else a new reference pushed. The unpack is called, to keep the item
// read's own frame small.
[[gnu::noinline]] size_t unpack_local(Vm& vm, const Value& v, size_t budget) {
  if (const size_t ran = hot::local_unpack(vm, v, budget)) return ran;
  return hot::local_pushed(vm, v);
}
[[gnu::noinline]] size_t load_keyed_local(Vm& vm, const Value& v, size_t budget) {
  if (vm.frame.bytecode[vm.frame.ip] == static_cast<uint8_t>(Opcode::UnpackSequence)) {
    return unpack_local(vm, v, budget);
  }
  return hot::local_item_read(vm, v, budget);
}
// a, b = s: into plain locals at once (the stores counted for the clock),
// else the items pushed, else the instruction.
struct UnpackStep {
  Step step;
  uint8_t stored;
};
[[gnu::noinline]] UnpackStep unpack_or_handler(Vm& vm, uint8_t budget) {
  if (const size_t stored = hot::unpack_to_locals(vm, budget)) return {Step::Continue, static_cast<uint8_t>(stored)};
  return {hot::unpack_sequence(vm) ? Step::Continue : current_handler(vm), 0};
}
// The attribute instruction after a local read, a Dup or a Rot2 run with it
// (see hot_attrs.h), called: the loop inlines only the test of the next byte.
[[gnu::noinline]] bool local_load_attr_called(Vm& vm, HeapId id) { return hot::local_load_attr(vm, id); }
[[gnu::noinline]] bool local_store_attr_called(Vm& vm, HeapId id) { return hot::local_store_attr(vm, id); }
[[gnu::noinline]] bool dup_attr_called(Vm& vm) { return hot::dup_attr(vm); }
[[gnu::noinline]] size_t local_dup_attr_called(Vm& vm, HeapId id, int budget) {
  return hot::local_dup_attr(vm, id, budget);
}
[[gnu::noinline]] bool rot2_store_attr_called(Vm& vm) { return hot::rot2_store_attr(vm); }
// A tuple display, called: its allocation costs far more than the call.
// Where the clock leaves room for two (`may_pair`), a GetIter after it runs
// with it (hot::tuple_loop_start), and `paired` says so, for the count.
struct TupleStep {
  Step step;
  bool paired;
};
[[gnu::noinline]] TupleStep build_tuple_called(Vm& vm, bool may_pair) {
  if (may_pair && hot::next_is_get_iter(vm) && hot::tuple_loop_start(vm)) return {Step::Continue, true};
  const std::optional<Step> built = hot::build_tuple(vm);
  return {built ? *built : current_handler(vm), false};
}

// The in-place forms of the rarer operators, called; as the loop's own, a
// number result may be stored into a list item at once when the clock
// allows (`may_store`), and `stored` says it was, for the count.
struct InplaceStep {
  Step step;
  bool stored;
};
template <BinaryOp Op>
[[gnu::noinline]] InplaceStep inplace_or_handler(Vm& vm, bool may_store) {
  if (!hot::number_arith<Op>(vm)) return {current_handler(vm), false};
  return {Step::Continue, may_store && hot::store_inplace_item(vm)};
}

}  // namespace

void add_stack_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::Pop, hot::pop);
  set(Opcode::Dup, op_dup);
  set(Opcode::Dup2, op_dup2);
  set(Opcode::Rot2, op_rot2);
  set(Opcode::Rot3, op_rot3);
  set(Opcode::LiftToTop, op_lift_to_top);
  set(Opcode::Nop, op_nop);
  set(Opcode::LoadConst, op_load_const);
  set(Opcode::LoadNone, op_load_none);
  set(Opcode::LoadTrue, op_load_true);
  set(Opcode::LoadFalse, op_load_false);
  set(Opcode::LoadSmallInt, hot::load_small_int);
}

// A bound local's read run with the store into a local after it, or with
// the test against None after it (see hot_locals.h), where the clock leaves
// room; `next` is the next instruction's opcode, and `countdown` takes the
// instructions run beyond the read.
[[gnu::always_inline]] inline bool local_moved(Vm& vm, const Value& v, Opcode next, int& countdown) {
  if (next == Opcode::StoreLocal) {
    if (countdown == 0 || !hot::local_copy(vm, v)) return false;
    --countdown;
    return true;
  }
  if (next == Opcode::LoadNone) {
    const int ran = hot::local_none_test(vm, v, countdown);
    countdown -= ran;
    return ran != 0;
  }
  return false;
}

// A local read: where it holds a heap value, run with the attribute
// instruction after it (counted as two) or with the Dup and LoadAttr after
// it (three), with the key read or the unpack after it; where it holds an
// int followed by a small int, with the operator after those (see
// hot::local_small_int_op); any bound value with the store into a local or
// the test against None after it (local_moved); else the local pushed.
// The next byte chooses at once: the offset is within the code or at its
// end, whose end byte is no opcode.
[[gnu::always_inline]] inline Step load_local_fused(Vm& vm, size_t slot, int& countdown) {
  const Value& v = hot::local_slot(vm, slot);
  const auto next = static_cast<Opcode>(vm.frame.bytecode[vm.frame.ip]);
  if (v.is(ValueKind::Ref)) {
    switch (next) {
      case Opcode::LoadAttr:
        if (countdown != 0 && local_load_attr_called(vm, v.as_ref())) {
          --countdown;
          return Step::Continue;
        }
        break;
      case Opcode::StoreAttr:
        if (countdown != 0 && local_store_attr_called(vm, v.as_ref())) {
          --countdown;
          return Step::Continue;
        }
        break;
      case Opcode::LoadSmallInt:
      case Opcode::LoadLocal0:
      case Opcode::LoadLocal1:
      case Opcode::LoadLocal2:
      case Opcode::LoadLocal3:
      case Opcode::LoadLocal:
        if (!hot::next_takes_local(vm)) break;
        [[fallthrough]];
      case Opcode::UnpackSequence:
        countdown -= static_cast<int>(load_keyed_local(vm, v, static_cast<size_t>(countdown)));
        return Step::Continue;
      case Opcode::Dup:
        // Three instructions, or the statement's seven, where the clock
        // leaves room for them.
        if (countdown >= 2) {
          if (const size_t ran = local_dup_attr_called(vm, v.as_ref(), countdown)) {
            countdown -= static_cast<int>(ran);
            return Step::Continue;
          }
        }
        break;
      case Opcode::StoreLocal:
      case Opcode::LoadNone:
        if (local_moved(vm, v, next, countdown)) return Step::Continue;
        break;
      default: break;
    }
    vm.push(clone_ref(v, vm.heap()));
    return Step::Continue;
  }
  // An int met by a small int first: counters and indexes are the most
  // common.
  if (v.is(ValueKind::Int) && next == Opcode::LoadSmallInt) {
    if (const int ran = hot::local_small_int_op(vm, v.as_int(), countdown)) {
      countdown -= ran;
      return Step::Continue;
    }
  } else if (v.is(ValueKind::Undefined)) [[unlikely]] {
    return hot::unbound_local(vm, slot);
  } else if (next == Opcode::StoreLocal || next == Opcode::LoadNone) {
    // Tested here as well as in the call: so placed, the int reads that
    // take neither (counters, fib's n) run fewer instructions.
    if (local_moved(vm, v, next, countdown)) return Step::Continue;
  }
  vm.push(v);
  return Step::Continue;
}
namespace {

// Where the loop goes for each byte: the case of an instruction with its own
// below, `general` for the others, and `invalid` for every byte past the
// opcodes, so that the jump needs no range test; the code's end byte is one
// of them.
using DispatchTargets = std::array<const void*, 256>;
static_assert(Bytecode::kCodeEnd >= kOpcodeCount);
struct OwnCase {
  Opcode op;
  const void* target;
};
DispatchTargets dispatch_targets(const void* general, const void* invalid, std::initializer_list<OwnCase> own) {
  DispatchTargets t;
  t.fill(invalid);
  std::fill_n(t.begin(), kOpcodeCount, general);
  for (const OwnCase& c : own) t[static_cast<uint8_t>(c.op)] = c.target;
  return t;
}

// The exit of a nested run whose entry frame returned (see
// hot::return_value_slow), its value taken from the top of the stack. Out
// of line, so that the loop's own code is untouched by it, and flattened,
// so that the exit is built in place with no move of its variant.
[[gnu::noinline, gnu::flatten]] LoopResult entry_return_exit(Vm& vm) {
  return FrameExit(std::in_place_type<ReturnExit>, ReturnExit{vm.pop()});
}

}  // namespace

// Each case ends with its own fetch and jump (JEQ_NEXT), which leaves when
// the step stopped, runs the periodic check every 256 instructions, records
// where the instruction starts for errors and the attribute caches, and reads
// the byte with no range test: the offset is never past the code's end,
// where the byte is the end byte (see Bytecode), no opcode. A case opens
// with JEQ_CASE (JEQ_STEP: a case of one step) and has its row in the table
// below; the compiler refuses one without the other (an unused or a missing
// label).
#define JEQ_CASE(op) op_##op:
#define JEQ_OWN(op) \
  { Opcode::op, &&op_##op }
#define JEQ_FETCH                    \
  instruction_ip = frame.ip;         \
  byte = frame.bytecode[frame.ip++]; \
  goto* targets[byte]
#define JEQ_NEXT                       \
  if (step == Step::Stop) [[unlikely]] \
    goto stopped;                      \
  if (--countdown < 0) [[unlikely]]    \
    goto clock;                        \
  JEQ_FETCH
#define JEQ_STEP(op, ...)            \
  JEQ_CASE(op) step = (__VA_ARGS__); \
  JEQ_NEXT
// An instruction run with the one after it where `fused` answers (the pair
// counted as two, where the clock leaves room), else on its own.
#define JEQ_PAIR(op, fused, plain) \
  JEQ_CASE(op)                     \
  if (countdown != 0 && (fused)) { \
    --countdown;                   \
    step = Step::Continue;         \
  } else {                         \
    step = (plain);                \
  }                                \
  JEQ_NEXT
#define JEQ_LOCAL(op, slot) JEQ_STEP(op, load_local_fused(*this, (slot), countdown))
LoopResult Vm::dispatch_loop() {
  // The instructions of every loop have their own case, so that their
  // handlers are inlined there; the others go through the handler table.
  static const DispatchTargets targets = dispatch_targets(&&general, &&invalid,
                                                          {JEQ_OWN(ForIter),
                                                           JEQ_OWN(GetIter),
                                                           JEQ_OWN(Jump),
                                                           JEQ_OWN(Pop),
                                                           JEQ_OWN(ListAppend),
                                                           JEQ_OWN(LoadLocal),
                                                           JEQ_OWN(LoadLocal0),
                                                           JEQ_OWN(LoadLocal1),
                                                           JEQ_OWN(LoadLocal2),
                                                           JEQ_OWN(LoadLocal3),
                                                           JEQ_OWN(LoadGlobal),
                                                           JEQ_OWN(LoadGlobalCallable),
                                                           JEQ_OWN(CallFunction),
                                                           JEQ_OWN(ReturnValue),
                                                           JEQ_OWN(LoadSmallInt),
                                                           JEQ_OWN(LoadNone),
                                                           JEQ_OWN(LoadTrue),
                                                           JEQ_OWN(LoadFalse),
                                                           JEQ_OWN(BinaryAdd),
                                                           JEQ_OWN(InplaceAdd),
                                                           JEQ_OWN(BinarySub),
                                                           JEQ_OWN(InplaceSub),
                                                           JEQ_OWN(BinaryMul),
                                                           JEQ_OWN(InplaceMul),
                                                           JEQ_OWN(BinaryDiv),
                                                           JEQ_OWN(InplaceDiv),
                                                           JEQ_OWN(BinaryFloorDiv),
                                                           JEQ_OWN(InplaceFloorDiv),
                                                           JEQ_OWN(BinaryMod),
                                                           JEQ_OWN(InplaceMod),
                                                           JEQ_OWN(BinaryPow),
                                                           JEQ_OWN(InplacePow),
                                                           JEQ_OWN(CompareEq),
                                                           JEQ_OWN(CompareNe),
                                                           JEQ_OWN(CompareLt),
                                                           JEQ_OWN(CompareLe),
                                                           JEQ_OWN(CompareGt),
                                                           JEQ_OWN(CompareGe),
                                                           JEQ_OWN(BinarySubscr),
                                                           JEQ_OWN(StoreSubscr),
                                                           JEQ_OWN(UnpackSequence),
                                                           JEQ_OWN(BuildSlice),
                                                           JEQ_OWN(Dup2),
                                                           JEQ_OWN(Rot3),
                                                           JEQ_OWN(BuildTuple),
                                                           JEQ_OWN(JumpIfFalse),
                                                           JEQ_OWN(JumpIfTrue),
                                                           JEQ_OWN(JumpIfFalseOrPop),
                                                           JEQ_OWN(JumpIfTrueOrPop),
                                                           JEQ_OWN(UnaryNeg),
                                                           JEQ_OWN(UnaryNot),
                                                           JEQ_OWN(LoadConst),
                                                           JEQ_OWN(StoreLocal),
                                                           JEQ_OWN(LoadAttr),
                                                           JEQ_OWN(Dup),
                                                           JEQ_OWN(Rot2),
                                                           JEQ_OWN(StoreAttr)});
  // Instructions left before the periodic check, 0 to 255: a fused step
  // takes one for each instruction it runs beyond its first, where left.
  int countdown = 255;
  uint8_t byte = 0;
  // The operand of the ForIter being run.
  int16_t loop_offset = 0;
  Step step = Step::Continue;
  outcome.reset();
  JEQ_NEXT;

  JEQ_CASE(ForIter)
  loop_offset = read_i16();
  // A jump back to the step enters here, the operand read.
loop_step : {
  // The store or unpack of the item run with the step counts for the
  // clock.
  const hot::LoopStep s = hot::for_iter_at(*this, loop_offset, countdown);
  if (s == hot::kLoopStopped) [[unlikely]]
    goto stopped;
  countdown -= s;
}
  step = Step::Continue;
  JEQ_NEXT;
  JEQ_STEP(GetIter, hot::get_iter(*this));
  JEQ_CASE(Jump) {
    // The target taken at once from the operand, which the code holds
    // whole, with one store of the offset (see Bytecode).
    const size_t at = frame.ip;
    const size_t target = at + 2 + static_cast<int16_t>(code_u16(frame.bytecode + at));
    // A jump back to a loop's step, or to a return (the end of a
    // conditional expression or an `if` that returns), runs with it, the
    // pair counted as two; the target is an instruction's start or the
    // code's end, whose end byte is no opcode.
    if (countdown != 0) {
      const uint8_t next = frame.bytecode[target];
      if (next == static_cast<uint8_t>(Opcode::ForIter)) {
        --countdown;
        instruction_ip = target;
        frame.ip = target + 3;
        loop_offset = static_cast<int16_t>(code_u16(frame.bytecode + target + 1));
        goto loop_step;
      }
      if (next == static_cast<uint8_t>(Opcode::ReturnValue)) {
        --countdown;
        instruction_ip = target;
        frame.ip = target + 1;
        goto op_ReturnValue;
      }
    }
    frame.ip = target;
  }
  step = Step::Continue;
  JEQ_NEXT;
  JEQ_STEP(Pop, hot::pop(*this));
  JEQ_STEP(ListAppend, hot::list_append(*this));
  JEQ_LOCAL(LoadLocal, read_u8());
  JEQ_LOCAL(LoadLocal0, 0);
  JEQ_LOCAL(LoadLocal1, 1);
  JEQ_LOCAL(LoadLocal2, 2);
  JEQ_LOCAL(LoadLocal3, 3);
  JEQ_STEP(LoadGlobal, hot::load_global(*this));
  JEQ_STEP(LoadGlobalCallable, hot::load_global_callable(*this));
  JEQ_STEP(CallFunction, hot::call_function(*this));
  JEQ_STEP(ReturnValue, hot::return_value(*this));
  JEQ_STEP(LoadSmallInt, hot::load_small_int(*this));
  JEQ_STEP(LoadNone, op_load_none(*this));
  JEQ_STEP(LoadTrue, op_load_true(*this));
  JEQ_STEP(LoadFalse, op_load_false(*this));
#define JEQ_ARITH(rule)                                                                      \
  step = hot::number_arith<BinaryOp::rule>(*this) ? Step::Continue : kHandlers[byte](*this); \
  JEQ_NEXT
#define JEQ_CALLED_ARITH(rule)                                      \
  step = fast_or_handler<hot::number_arith<BinaryOp::rule>>(*this); \
  JEQ_NEXT
// An in-place operator's number result that x[i] op= y stores next may be
// stored at once, the Rot3 and StoreSubscr after it counted for the clock.
// The Rot3 is tested before the call, so that o.x op= y, closed by Rot2,
// makes none.
#define JEQ_INPLACE(rule)                                                                                             \
  if (hot::number_arith<BinaryOp::rule>(*this)) {                                                                     \
    step = Step::Continue;                                                                                            \
    if (frame.bytecode[frame.ip] == static_cast<uint8_t>(Opcode::Rot3) && countdown >= 2 && store_item_called(*this)) \
      countdown -= 2;                                                                                                 \
  } else {                                                                                                            \
    step = kHandlers[byte](*this);                                                                                    \
  }                                                                                                                   \
  JEQ_NEXT
#define JEQ_CALLED_INPLACE(rule)                                                     \
  {                                                                                  \
    const InplaceStep s = inplace_or_handler<BinaryOp::rule>(*this, countdown >= 2); \
    if (s.stored) countdown -= 2;                                                    \
    step = s.step;                                                                   \
  }                                                                                  \
  JEQ_NEXT
  JEQ_CASE(BinaryAdd) JEQ_ARITH(Add);
  JEQ_CASE(InplaceAdd) JEQ_INPLACE(Add);
  JEQ_CASE(BinarySub) JEQ_ARITH(Sub);
  JEQ_CASE(InplaceSub) JEQ_INPLACE(Sub);
  JEQ_CASE(BinaryMul) JEQ_ARITH(Mul);
  JEQ_CASE(InplaceMul) JEQ_INPLACE(Mul);
  JEQ_CASE(BinaryDiv) JEQ_CALLED_ARITH(TrueDiv);
  JEQ_CASE(InplaceDiv) JEQ_CALLED_INPLACE(TrueDiv);
  JEQ_CASE(BinaryFloorDiv) JEQ_CALLED_ARITH(FloorDiv);
  JEQ_CASE(InplaceFloorDiv) JEQ_CALLED_INPLACE(FloorDiv);
  JEQ_CASE(BinaryMod) JEQ_ARITH(Mod);
  JEQ_CASE(InplaceMod) JEQ_CALLED_INPLACE(Mod);
  JEQ_CASE(BinaryPow) JEQ_CALLED_ARITH(Pow);
  JEQ_CASE(InplacePow) JEQ_CALLED_INPLACE(Pow);
#undef JEQ_ARITH
#undef JEQ_CALLED_ARITH
#undef JEQ_INPLACE
#undef JEQ_CALLED_INPLACE
// A comparison of numbers runs with the conditional jump after it, the
// pair counted as two, and with the test an `or` or `and` keeps its bool
// for, the three counted as three (see hot::number_compare_branch).
#define JEQ_COMPARE(op)                                                                  \
  JEQ_CASE(op) {                                                                         \
    const hot::CompareStep s = hot::number_compare_branch<Opcode::op>(*this, countdown); \
    if (s == hot::CompareStep::Declined) [[unlikely]] {                                  \
      step = kHandlers[byte](*this);                                                     \
    } else {                                                                             \
      step = Step::Continue;                                                             \
      countdown -= static_cast<int>(s);                                                  \
    }                                                                                    \
  }                                                                                      \
  JEQ_NEXT
  JEQ_COMPARE(CompareEq);
  JEQ_COMPARE(CompareNe);
  JEQ_COMPARE(CompareLt);
  JEQ_COMPARE(CompareLe);
  JEQ_COMPARE(CompareGt);
  JEQ_COMPARE(CompareGe);
#undef JEQ_COMPARE
  JEQ_STEP(BinarySubscr, hot::sequence_item(*this) ? Step::Continue : kHandlers[byte](*this));
  JEQ_STEP(StoreSubscr, fast_or_handler<hot::list_store_item>(*this));
  JEQ_CASE(UnpackSequence) {
    const UnpackStep s = unpack_or_handler(*this, static_cast<uint8_t>(countdown));
    countdown -= s.stored;
    step = s.step;
  }
  JEQ_NEXT;
  JEQ_CASE(BuildSlice)
  // The pair of a fused slice counts as two instructions for the clock.
  if (countdown != 0) {
    if (const std::optional<Step> fused = hot::slice_subscript(*this)) {
      --countdown;
      step = *fused;
      JEQ_NEXT;
    }
  }
  step = kHandlers[byte](*this);
  JEQ_NEXT;
  JEQ_PAIR(Dup2, dup2_item_called(*this), op_dup2(*this));
  JEQ_STEP(Rot3, op_rot3(*this));
  JEQ_CASE(BuildTuple) {
    const TupleStep s = build_tuple_called(*this, countdown != 0);
    countdown -= s.paired;
    step = s.step;
  }
  JEQ_NEXT;
  JEQ_STEP(JumpIfFalse, hot::bool_jump(*this, false) ? Step::Continue : kHandlers[byte](*this));
  JEQ_STEP(JumpIfTrue, hot::bool_jump(*this, true) ? Step::Continue : kHandlers[byte](*this));
  JEQ_STEP(JumpIfFalseOrPop, hot::bool_jump(*this, false, true) ? Step::Continue : kHandlers[byte](*this));
  JEQ_STEP(JumpIfTrueOrPop, hot::bool_jump(*this, true, true) ? Step::Continue : kHandlers[byte](*this));
  JEQ_STEP(UnaryNeg, hot::number_neg(*this) ? Step::Continue : kHandlers[byte](*this));
  JEQ_STEP(UnaryNot, hot::unary_not(*this) ? Step::Continue : kHandlers[byte](*this));
  JEQ_STEP(LoadConst, hot::load_const(*this) ? Step::Continue : kHandlers[byte](*this));
  JEQ_STEP(StoreLocal, hot::store_local(*this, read_u8()));
  JEQ_STEP(LoadAttr, hot::load_attr(*this));
  JEQ_PAIR(Dup, dup_attr_called(*this), op_dup(*this));
  JEQ_PAIR(Rot2, rot2_store_attr_called(*this), op_rot2(*this));
  JEQ_STEP(StoreAttr, hot::store_attr(*this));
general:
  step = kHandlers[byte](*this);
  JEQ_NEXT;

clock:
  JEQ_TRY(check_limits());
  countdown = 255;
  JEQ_FETCH;
invalid:
  if (instruction_ip >= frame.bytecode_len) fatal("index out of range: fetch past the end of the bytecode");
  fatal("invalid opcode in bytecode");
stopped:
  // A nested run's entry frame returned: its value is on top of the stack.
  if (!outcome) return entry_return_exit(*this);
  LoopResult r = std::move(*outcome);
  outcome.reset();
  return r;
}
#undef JEQ_CASE
#undef JEQ_OWN
#undef JEQ_FETCH
#undef JEQ_NEXT
#undef JEQ_STEP
#undef JEQ_LOCAL

}  // namespace jeq::interp
