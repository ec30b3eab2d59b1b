// A local's read run with the instructions after it that only move or test
// it: its store into another local, and its test against None with the
// conditional jump after the test (see hot_ops.h). Each reads the bytes
// after the read untested: an instruction's opcode is read only at its
// start or the code's end, and its operand only once the opcode says it is
// there, whole (see Bytecode).
#pragma once

#include <cstring>

#include "interp/vm/hot_ops.h"

namespace jeq::interp::hot {

// `a = b` of two plain locals: the read of `v` (a bound local) and the
// StoreLocal after it as one step, the value stored with a reference of its
// own and the one it replaces released after the store, as the store does.
// False, nothing done, where the target would lie outside the frame's
// places in use.
[[gnu::always_inline]] inline bool local_copy(Vm& vm, const Value& v) {
  const size_t ip = vm.frame.ip;
  Value* const base = vm.stack.data();
  const size_t at = vm.frame.stack_base + vm.frame.bytecode[ip + 1];
  if (at >= vm.stack.size()) [[unlikely]]
    return false;
  Heap& heap = vm.heap();
  if (v.is(ValueKind::Ref)) heap.inc_ref(v.as_ref());
  const Value old = base[at];
  // Copied whole, not field by field as the copy of a value whose kind is
  // known would be; `v` may be the target itself (a = a).
  std::memmove(static_cast<void*>(base + at), &v, sizeof(Value));
  vm.frame.ip = ip + 2;
  heap.release(old);
  return true;
}

// local_none_test's forms that push a bool: the test with no jump after
// it, or where the clock leaves no room for the jump. `after` is the
// offset past the comparison.
[[gnu::noinline]] inline int local_none_pushed(Vm& vm, bool result, size_t after) {
  vm.frame.ip = after;
  vm.push(Value::boolean(result));
  return 2;
}
// local_none_test's jump of `or` or `and` taken to `target`, which keeps
// the bool: the test it keeps it for run with it where that comes next and
// the clock leaves room, else the bool pushed.
[[gnu::noinline]] inline int local_none_kept(Vm& vm, bool result, size_t target, int countdown) {
  if (countdown >= 4 && kept_bool_tested(vm, result, target)) return 4;
  vm.push(Value::boolean(result));
  vm.frame.ip = target;
  return 3;
}

// `x is None` and `x is not None` of a bound local `v`: the LoadNone and
// the comparison after the read run with it, and the conditional jump after
// them where there is one and the clock leaves room (`countdown`), so that
// no bool is pushed but where a jump of `or` or `and` keeps it
// (local_none_kept). Returns how many instructions past the read ran, or
// none, nothing done, where the next instructions are no such test.
[[gnu::always_inline]] inline int local_none_test(Vm& vm, const Value& v, int countdown) {
  const size_t ip = vm.frame.ip;
  const uint8_t* code = vm.frame.bytecode;
  if (countdown < 2) return 0;
  const uint8_t compare = code[ip + 1];
  const bool is = compare == static_cast<uint8_t>(Opcode::CompareIs);
  if (!is && compare != static_cast<uint8_t>(Opcode::CompareIsNot)) return 0;
  const bool result = v.is(ValueKind::None) == is;
  const size_t after = ip + 2;
  const unsigned kind = plain_jump_kind(code[after]);
  if (countdown < 3 || kind > 3) return local_none_pushed(vm, result, after);
  vm.frame.ip = after + 3;
  if (result != ((kind & 1) == 0)) return 3;
  const size_t target = after + 3 + static_cast<int16_t>(Vm::code_u16(code + after + 1));
  if (kind > 1) return local_none_kept(vm, result, target, countdown);
  vm.frame.ip = target;
  return 3;
}

}  // namespace jeq::interp::hot
