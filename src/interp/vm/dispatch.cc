// The dispatch loop and the stack and constant opcodes.
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/vm/handlers.h"
#include "interp/vm/hot_ops.h"

namespace jeq::interp {
namespace {

Step op_not_built(Vm& vm) {
  const uint8_t byte = vm.frame.bytecode[vm.instruction_ip];
  return vm.not_built(opcode_name(static_cast<Opcode>(byte)));
}

HandlerTable make_table() {
  HandlerTable t;
  t.fill(&op_not_built);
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

// An inline path of an instruction that is hot in some loops only, called
// rather than inlined: every case inlined in the loop costs the others.
template <bool (*Fast)(Vm&)>
[[gnu::noinline]] Step fast_or_handler(Vm& vm, uint8_t byte) {
  return Fast(vm) ? Step::Continue : kHandlers[byte](vm);
}

// The two ends of x[i] op= y, called rather than inlined: the loop is at
// the compiler's budget, and inlined they pushed other paths out of it.
[[gnu::noinline]] bool dup2_item_called(Vm& vm) { return hot::dup2_item(vm); }
[[gnu::noinline]] bool store_item_called(Vm& vm) { return hot::store_inplace_item(vm); }
// A local holding a heap value whose next instruction pushes an int: its
// item read by the instructions after at once (those counted for the
// clock), else a new reference pushed.
[[gnu::noinline]] size_t load_keyed_local(Vm& vm, const Value& v, size_t budget) {
  if (const size_t ran = hot::local_item_read(vm, v, budget)) return ran;
  vm.push(clone_ref(v, vm.heap()));
  return 0;
}
// a, b = s: into plain locals at once (the stores counted for the clock),
// else the items pushed, else the instruction.
struct UnpackStep {
  Step step;
  uint8_t stored;
};
[[gnu::noinline]] UnpackStep unpack_or_handler(Vm& vm, uint8_t byte, uint8_t budget) {
  if (const size_t stored = hot::unpack_to_locals(vm, budget)) return {Step::Continue, static_cast<uint8_t>(stored)};
  return {hot::unpack_sequence(vm) ? Step::Continue : kHandlers[byte](vm), 0};
}
// The attribute instruction after a local read, a Dup or a Rot2 run with it
// (see hot_ops.h), called: the loop inlines only the test of the next byte.
[[gnu::noinline]] bool local_attr_called(Vm& vm, const Value& v) { return hot::local_attr(vm, v); }
[[gnu::noinline]] bool dup_attr_called(Vm& vm) { return hot::dup_attr(vm); }
[[gnu::noinline]] bool rot2_store_attr_called(Vm& vm) { return hot::rot2_store_attr(vm); }
// Whether the next instruction reads or writes an attribute.
[[gnu::always_inline]] inline bool attr_next(const Vm& vm) {
  if (vm.frame.ip >= vm.frame.bytecode_len) return false;
  const uint8_t b = vm.frame.bytecode[vm.frame.ip];
  return b == static_cast<uint8_t>(Opcode::LoadAttr) || b == static_cast<uint8_t>(Opcode::StoreAttr);
}
// A tuple display, called: its allocation costs far more than the call.
[[gnu::noinline]] Step build_tuple_called(Vm& vm, uint8_t byte) {
  const std::optional<Step> built = hot::build_tuple(vm);
  return built ? *built : kHandlers[byte](vm);
}

// The in-place forms of the rarer operators, called; as the loop's own, a
// number result may be stored into a list item at once when the clock
// allows (`may_store`), and `stored` says it was, for the count.
struct InplaceStep {
  Step step;
  bool stored;
};
template <BinaryOp Op>
[[gnu::noinline]] InplaceStep inplace_or_handler(Vm& vm, uint8_t byte, bool may_store) {
  if (!hot::number_arith<Op>(vm)) return {kHandlers[byte](vm), false};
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

// A local read: where it holds a heap value, run with the attribute
// instruction after it (counted as two) or with the key read after it, else
// the local pushed. Only a heap value can take either, so the next byte is
// read for those alone.
[[gnu::always_inline]] inline Step load_local_fused(Vm& vm, size_t slot, uint8_t& countdown) {
  const Value& v = hot::local_slot(vm, slot);
  if (v.is(ValueKind::Ref)) {
    if (countdown != 0 && attr_next(vm) && local_attr_called(vm, v)) {
      --countdown;
      return Step::Continue;
    }
    if (hot::next_pushes_int(vm)) {
      countdown -= static_cast<uint8_t>(load_keyed_local(vm, v, countdown));
    } else {
      vm.push(clone_ref(v, vm.heap()));
    }
    return Step::Continue;
  }
  if (v.is(ValueKind::Undefined)) [[unlikely]]
    return hot::unbound_local(vm, slot);
  vm.push(v);
  return Step::Continue;
}
#define JEQ_LOCAL(slot)                              \
  step = load_local_fused(*this, (slot), countdown); \
  break
LoopResult Vm::dispatch_loop() {
  uint8_t countdown = 255;
  outcome.reset();
  for (;;) {
    if (countdown != 0) {
      --countdown;
    } else {
      JEQ_TRY(check_limits());
      countdown = 255;
    }
    instruction_ip = frame.ip;
    if (frame.ip >= frame.bytecode_len) fatal("index out of range: fetch past the end of the bytecode");
    const uint8_t byte = frame.bytecode[frame.ip++];
    if (byte >= kOpcodeCount) fatal("invalid opcode in bytecode");
    Step step;
    // The instructions of every loop are called directly, so that they are
    // inlined here; the others go through the table.
    switch (static_cast<Opcode>(byte)) {
      case Opcode::ForIter: step = hot::for_iter(*this); break;
      case Opcode::Jump: step = hot::jump(*this); break;
      case Opcode::Pop: step = hot::pop(*this); break;
      case Opcode::ListAppend: step = hot::list_append(*this); break;
      case Opcode::LoadLocal: JEQ_LOCAL(read_u8());
      case Opcode::LoadLocal0: JEQ_LOCAL(0);
      case Opcode::LoadLocal1: JEQ_LOCAL(1);
      case Opcode::LoadLocal2: JEQ_LOCAL(2);
      case Opcode::LoadLocal3: JEQ_LOCAL(3);
      case Opcode::LoadGlobal: step = hot::load_global(*this); break;
      case Opcode::LoadGlobalCallable: step = hot::load_global_callable(*this); break;
      case Opcode::CallFunction: step = hot::call_function(*this); break;
      case Opcode::ReturnValue: step = hot::return_value(*this); break;
      case Opcode::LoadSmallInt: step = hot::load_small_int(*this); break;
      case Opcode::LoadNone: step = op_load_none(*this); break;
      case Opcode::LoadTrue: step = op_load_true(*this); break;
      case Opcode::LoadFalse: step = op_load_false(*this); break;
#define JEQ_ARITH(rule)                                                                      \
  step = hot::number_arith<BinaryOp::rule>(*this) ? Step::Continue : kHandlers[byte](*this); \
  break
#define JEQ_CALLED_ARITH(rule)                                            \
  step = fast_or_handler<hot::number_arith<BinaryOp::rule>>(*this, byte); \
  break
// An in-place operator's number result that x[i] op= y stores next may be
// stored at once, the Rot3 and StoreSubscr after it counted for the clock.
#define JEQ_INPLACE(rule)                                           \
  if (hot::number_arith<BinaryOp::rule>(*this)) {                   \
    step = Step::Continue;                                          \
    if (countdown >= 2 && store_item_called(*this)) countdown -= 2; \
  } else {                                                          \
    step = kHandlers[byte](*this);                                  \
  }                                                                 \
  break
#define JEQ_CALLED_INPLACE(rule)                                                           \
  {                                                                                        \
    const InplaceStep s = inplace_or_handler<BinaryOp::rule>(*this, byte, countdown >= 2); \
    if (s.stored) countdown -= 2;                                                          \
    step = s.step;                                                                         \
  }                                                                                        \
  break
      case Opcode::BinaryAdd: JEQ_ARITH(Add);
      case Opcode::InplaceAdd: JEQ_INPLACE(Add);
      case Opcode::BinarySub: JEQ_ARITH(Sub);
      case Opcode::InplaceSub: JEQ_INPLACE(Sub);
      case Opcode::BinaryMul: JEQ_ARITH(Mul);
      case Opcode::InplaceMul: JEQ_INPLACE(Mul);
      case Opcode::BinaryDiv: JEQ_CALLED_ARITH(TrueDiv);
      case Opcode::InplaceDiv: JEQ_CALLED_INPLACE(TrueDiv);
      case Opcode::BinaryFloorDiv: JEQ_CALLED_ARITH(FloorDiv);
      case Opcode::InplaceFloorDiv: JEQ_CALLED_INPLACE(FloorDiv);
      case Opcode::BinaryMod: JEQ_ARITH(Mod);
      case Opcode::InplaceMod: JEQ_CALLED_INPLACE(Mod);
      case Opcode::BinaryPow: JEQ_CALLED_ARITH(Pow);
      case Opcode::InplacePow: JEQ_CALLED_INPLACE(Pow);
#undef JEQ_ARITH
#undef JEQ_CALLED_ARITH
#undef JEQ_INPLACE
#undef JEQ_CALLED_INPLACE
#define JEQ_COMPARE(op) \
  case Opcode::op: step = hot::number_compare<Opcode::op>(*this) ? Step::Continue : kHandlers[byte](*this); break
        JEQ_COMPARE(CompareEq);
        JEQ_COMPARE(CompareNe);
        JEQ_COMPARE(CompareLt);
        JEQ_COMPARE(CompareLe);
        JEQ_COMPARE(CompareGt);
        JEQ_COMPARE(CompareGe);
#undef JEQ_COMPARE
      case Opcode::BinarySubscr: step = hot::sequence_item(*this) ? Step::Continue : kHandlers[byte](*this); break;
      case Opcode::StoreSubscr: step = fast_or_handler<hot::list_store_item>(*this, byte); break;
      case Opcode::UnpackSequence: {
        const UnpackStep s = unpack_or_handler(*this, byte, countdown);
        countdown -= s.stored;
        step = s.step;
        break;
      }
      case Opcode::BuildSlice:
        // The pair of a fused slice counts as two instructions for the clock.
        if (countdown != 0) {
          if (const std::optional<Step> fused = hot::slice_subscript(*this)) {
            --countdown;
            step = *fused;
            break;
          }
        }
        step = kHandlers[byte](*this);
        break;
      case Opcode::Dup2:
        // The pair of a fused item read counts as two instructions.
        if (countdown != 0 && dup2_item_called(*this)) {
          --countdown;
          step = Step::Continue;
        } else {
          step = op_dup2(*this);
        }
        break;
      case Opcode::Rot3: step = op_rot3(*this); break;
      case Opcode::BuildTuple: step = build_tuple_called(*this, byte); break;
      case Opcode::JumpIfFalse: step = hot::bool_jump(*this, false) ? Step::Continue : kHandlers[byte](*this); break;
      case Opcode::JumpIfTrue: step = hot::bool_jump(*this, true) ? Step::Continue : kHandlers[byte](*this); break;
      case Opcode::JumpIfFalseOrPop:
        step = hot::bool_jump(*this, false, true) ? Step::Continue : kHandlers[byte](*this);
        break;
      case Opcode::JumpIfTrueOrPop:
        step = hot::bool_jump(*this, true, true) ? Step::Continue : kHandlers[byte](*this);
        break;
      case Opcode::UnaryNeg: step = hot::number_neg(*this) ? Step::Continue : kHandlers[byte](*this); break;
      case Opcode::UnaryNot: step = hot::unary_not(*this) ? Step::Continue : kHandlers[byte](*this); break;
      case Opcode::LoadConst: step = hot::load_const(*this) ? Step::Continue : kHandlers[byte](*this); break;
      case Opcode::StoreLocal: step = hot::store_local(*this, read_u8()); break;
      case Opcode::LoadAttr: step = hot::load_attr(*this); break;
      case Opcode::Dup:
        // The pair of a fused attribute read counts as two instructions.
        if (countdown != 0 && dup_attr_called(*this)) {
          --countdown;
          step = Step::Continue;
        } else {
          step = op_dup(*this);
        }
        break;
      case Opcode::Rot2:
        if (countdown != 0 && rot2_store_attr_called(*this)) {
          --countdown;
          step = Step::Continue;
        } else {
          step = op_rot2(*this);
        }
        break;
      case Opcode::StoreAttr: step = hot::store_attr(*this); break;
      default: step = kHandlers[byte](*this); break;
    }
    if (step == Step::Stop) {
      LoopResult r = std::move(*outcome);
      outcome.reset();
      return r;
    }
  }
}
#undef JEQ_LOCAL

}  // namespace jeq::interp
