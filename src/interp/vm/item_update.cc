// x[k] op= y settled whole where it reads numbers only: the item and every
// value its right side reads are numbers, so the statement runs no code,
// raises nothing and takes or drops no reference, and its instructions
// leave nothing behind but the item replaced.
#include "interp/vm/hot_items.h"

namespace jeq::interp {
namespace {

[[gnu::always_inline]] inline bool is_number(const Value& v) { return v.is(ValueKind::Int) || v.is(ValueKind::Float); }

template <BinaryOp Op>
bool numbers_met(const Value& l, const Value& r, Value& out) {
  if (l.is(ValueKind::Int) && r.is(ValueKind::Int)) return int_pair_arith<Op>(l.as_int(), r.as_int(), out);
  double a = 0.0;
  double b = 0.0;
  if (!as_double_operand(l, a) || !as_double_operand(r, b)) return false;
  return float_pair_arith<Op>(a, b, out);
}

// +, -, * or / of two numbers (`rule` the operator's place from Add), as
// the arithmetic instructions settle them in place; false for every other
// operator, and for the pairs those leave to their full rules (an int
// result past 64 bits, a zero divisor), before anything is changed.
static_assert(static_cast<uint8_t>(BinaryOp::Sub) == 1 && static_cast<uint8_t>(BinaryOp::Mul) == 2 &&
              static_cast<uint8_t>(BinaryOp::TrueDiv) == 3);
static_assert(static_cast<uint8_t>(Opcode::BinaryDiv) == static_cast<uint8_t>(Opcode::BinaryAdd) + 3 &&
              static_cast<uint8_t>(Opcode::InplaceDiv) == static_cast<uint8_t>(Opcode::InplaceAdd) + 3 &&
              static_cast<uint8_t>(Opcode::BinarySub) == static_cast<uint8_t>(Opcode::BinaryAdd) + 1 &&
              static_cast<uint8_t>(Opcode::InplaceSub) == static_cast<uint8_t>(Opcode::InplaceAdd) + 1);
[[gnu::noinline]] bool mixed_numbers_combined(unsigned rule, const Value& l, const Value& r, Value& out) {
  switch (rule) {
    case 0: return numbers_met<BinaryOp::Add>(l, r, out);
    case 1: return numbers_met<BinaryOp::Sub>(l, r, out);
    case 2: return numbers_met<BinaryOp::Mul>(l, r, out);
    case 3: return numbers_met<BinaryOp::TrueDiv>(l, r, out);
    default: return false;
  }
}
// Two floats inline, every other pair called.
[[gnu::always_inline]] inline bool numbers_combined(unsigned rule, const Value& l, const Value& r, Value& out) {
  if (!l.is(ValueKind::Float) || !r.is(ValueKind::Float)) return mixed_numbers_combined(rule, l, r, out);
  const double a = l.as_float();
  const double b = r.as_float();
  switch (rule) {
    case 0: out = Value::floating(a + b); return true;
    case 1: out = Value::floating(a - b); return true;
    case 2: out = Value::floating(a * b); return true;
    case 3:
      if (b == 0.0) return false;
      out = Value::floating(a / b);
      return true;
    default: return false;
  }
}

// A number the right side reads at `pos`: a local's, a small int, a number
// constant, or the item of a local list or tuple by an int key (`v[0]`,
// `v[j]`). `next` is the offset past its instructions (0: no such
// number) and `count` how many they are. An unbound local and a key out of
// range are their instructions' to report.
struct NumberRead {
  size_t next;
  size_t count;
};
[[gnu::always_inline]] inline NumberRead number_operand(Vm& vm, const uint8_t* code, size_t len, size_t pos,
                                                        Value& out) {
  if (pos + 1 >= len) return {0, 0};
  const uint8_t b = code[pos];
  const unsigned d = hot::key_push_offset(b);
  if (d - 1 <= 4) {
    const size_t s = vm.frame.stack_base + (d == 5 ? code[pos + 1] : d - 1);
    if (s >= vm.stack.size()) return {0, 0};
    const Value& v = vm.stack[s];
    const size_t key_at = pos + hot::key_push_length(d);
    if (is_number(v)) {
      out = v;
      return {key_at, 1};
    }
    if (key_at + 1 >= len) return {0, 0};
    const unsigned k = hot::key_push_offset(code[key_at]);
    if (k > 5) return {0, 0};
    const size_t subscript = key_at + hot::key_push_length(k);
    int64_t key = 0;
    uint64_t at = 0;
    ItemsPtr items = nullptr;
    if (subscript >= len || code[subscript] != static_cast<uint8_t>(Opcode::BinarySubscr) ||
        !hot::pushed_int(vm, code, key_at, k, key) || (items = hot::sequence_items(vm, v)) == nullptr ||
        !hot::index_within(key, items->size(), at) || !is_number((*items)[at])) {
      return {0, 0};
    }
    out = (*items)[at];
    return {subscript + 1, 3};
  }
  if (d == 0) {
    out = Value::integer(static_cast<int8_t>(code[pos + 1]));
    return {pos + 2, 1};
  }
  if (b != static_cast<uint8_t>(Opcode::LoadConst) || pos + 2 >= len) return {0, 0};
  const size_t index = code[pos + 1] | (static_cast<size_t>(code[pos + 2]) << 8);
  const auto& pool = vm.frame.code->constants;
  if (index >= pool.size() || !is_number(pool[index])) return {0, 0};
  out = pool[index];
  return {pos + 3, 1};
}

// item_updated for every shape and pair, each offset tested: `item` is
// the list's or dict's value the statement replaces.
[[gnu::noinline]] size_t number_update(Vm& vm, Value& item, size_t after, size_t budget) {
  const uint8_t* code = vm.frame.bytecode;
  const size_t len = vm.frame.bytecode_len;
  // Dup2 at `after` is no end byte: the byte after it is within the code.
  if (code[after + 1] != static_cast<uint8_t>(Opcode::BinarySubscr)) return 0;
  Value right;
  const NumberRead first = number_operand(vm, code, len, after + 2, right);
  if (first.next == 0 || first.next >= len) return 0;
  // The key's push, Dup2, BinarySubscr and the operand.
  size_t ran = 3 + first.count;
  size_t pos = first.next;
  // A second operand and the operator that meets the two (`x[i] -= a * b`).
  if (static_cast<uint8_t>(code[pos] - static_cast<uint8_t>(Opcode::InplaceAdd)) > 3) {
    Value second;
    const NumberRead then = number_operand(vm, code, len, pos, second);
    if (then.next == 0 || then.next >= len) return 0;
    pos = then.next;
    const unsigned rule = static_cast<uint8_t>(code[pos] - static_cast<uint8_t>(Opcode::BinaryAdd));
    if (rule > 3 || !numbers_combined(rule, right, second, right)) return 0;
    ++pos;
    ran += then.count + 1;
  }
  // The in-place operator, Rot3 and StoreSubscr.
  ran += 3;
  const unsigned rule = static_cast<uint8_t>(code[pos] - static_cast<uint8_t>(Opcode::InplaceAdd));
  if (ran > budget || rule > 3 || pos + 2 >= len || code[pos + 1] != static_cast<uint8_t>(Opcode::Rot3) ||
      code[pos + 2] != static_cast<uint8_t>(Opcode::StoreSubscr)) {
    return 0;
  }
  Value result;
  if (!numbers_combined(rule, item, right, result)) return 0;
  item = result;
  vm.frame.ip = pos + 3;
  return ran;
}

// The longest statement the float form takes, in bytes past Dup2: the
// subscript, two item reads of a local (a local's read, a key's push and
// the subscript, five bytes each), the operator that meets them, the
// in-place operator, Rot3 and StoreSubscr.
inline constexpr size_t kLongestFloatUpdate = 1 + 5 + 5 + 1 + 1 + 1 + 1;

// A float the right side reads at `pos`, for the float form: a local's, or
// the item of a local list or tuple by a small int (`v[0]`). Returns the
// offset past its instructions and adds their count to `ran`; 0 for any
// other instruction or value. The float form has tested that the longest
// statement lies within the code, so every byte it reads is.
[[gnu::always_inline]] inline size_t float_operand(Vm& vm, const uint8_t* code, size_t pos, size_t& ran, double& out) {
  const unsigned d = hot::key_push_offset(code[pos]);
  if (d - 1 > 4) return 0;
  const size_t s = vm.frame.stack_base + (d == 5 ? code[pos + 1] : d - 1);
  if (s >= vm.stack.size()) return 0;
  const Value& v = vm.stack[s];
  const size_t next = pos + hot::key_push_length(d);
  if (v.is(ValueKind::Float)) {
    out = v.as_float();
    ++ran;
    return next;
  }
  if (code[next] != static_cast<uint8_t>(Opcode::LoadSmallInt) ||
      code[next + 2] != static_cast<uint8_t>(Opcode::BinarySubscr)) {
    return 0;
  }
  const ItemsPtr items = hot::sequence_items(vm, v);
  uint64_t at = 0;
  if (items == nullptr || !hot::index_within(static_cast<int8_t>(code[next + 1]), items->size(), at) ||
      !(*items)[at].is(ValueKind::Float)) {
    return 0;
  }
  out = (*items)[at].as_float();
  ran += 3;
  return next + 3;
}

// +, -, * or / (`rule` the operator's place from Add) of two floats, as
// float_pair_arith computes them; false for any other operator and for a
// zero divisor, whose error is the instruction's.
[[gnu::always_inline]] inline bool floats_combined(unsigned rule, double a, double b, double& out) {
  switch (rule) {
    case 0: out = a + b; return true;
    case 1: out = a - b; return true;
    case 2: out = a * b; return true;
    case 3:
      if (b == 0.0) return false;
      out = a / b;
      return true;
    default: return false;
  }
}

// `o[k] op= y` whole, of a list `list` whose item at `at` (by the key's
// push before Dup2 at `after`) is a number, where y reads numbers only: a
// local's, a small int, a number constant or a local sequence's item
// (`v[0]`), or two of them met by +, -, * or /; the in-place operator is one
// of those four. The item is replaced at once, as the instructions would
// replace it (they run no code and take no reference here). Returns how many
// instructions past the local's read ran; none, where the clock is nearer
// than that (`budget`) or any value or result is one the instructions would
// settle otherwise, changes nothing.
//
// The float form first: a float item, and floats read by locals and local
// items only (the shape of a vector's update), settled as doubles with no
// value kept in memory; every other shape and pair is number_update's.
[[gnu::always_inline]] inline size_t item_updated(Vm& vm, List& list, uint64_t at, size_t after, size_t budget) {
  const uint8_t* code = vm.frame.bytecode;
  Value& item = list.items[at];
  if (after + kLongestFloatUpdate >= vm.frame.bytecode_len || !item.is(ValueKind::Float) ||
      code[after + 1] != static_cast<uint8_t>(Opcode::BinarySubscr)) {
    return number_update(vm, item, after, budget);
  }
  // The key's push, Dup2 and BinarySubscr.
  size_t ran = 3;
  double right = 0.0;
  size_t pos = float_operand(vm, code, after + 2, ran, right);
  if (pos == 0) return number_update(vm, item, after, budget);
  if (static_cast<uint8_t>(code[pos] - static_cast<uint8_t>(Opcode::InplaceAdd)) > 3) {
    double second = 0.0;
    pos = float_operand(vm, code, pos, ran, second);
    if (pos == 0 || !floats_combined(static_cast<uint8_t>(code[pos] - static_cast<uint8_t>(Opcode::BinaryAdd)), right,
                                     second, right)) {
      return number_update(vm, item, after, budget);
    }
    ++pos;
    ++ran;
  }
  ran += 3;
  double result = 0.0;
  if (ran > budget || code[pos + 1] != static_cast<uint8_t>(Opcode::Rot3) ||
      code[pos + 2] != static_cast<uint8_t>(Opcode::StoreSubscr) ||
      !floats_combined(static_cast<uint8_t>(code[pos] - static_cast<uint8_t>(Opcode::InplaceAdd)), item.as_float(),
                       right, result)) {
    return number_update(vm, item, after, budget);
  }
  item = Value::floating(result);
  vm.frame.ip = pos + 3;
  return ran;
}

}  // namespace

size_t hot::value_updated(Vm& vm, Value& value, size_t after, size_t budget) {
  return is_number(value) ? number_update(vm, value, after, budget) : 0;
}

size_t hot::keyed_dup2(Vm& vm, const Value& container, std::span<const Value> items, List* list, int64_t key,
                       size_t budget) {
  uint64_t at = 0;
  if (budget < 2 || !index_within(key, items.size(), at)) return local_pushed(vm, container);
  const size_t ip = vm.frame.ip;
  const size_t after = ip + key_push_length(key_push_offset(vm.frame.bytecode[ip]));
  if (list != nullptr && !items[at].is(ValueKind::Ref)) {
    if (const size_t ran = item_updated(vm, *list, at, after, budget)) return ran;
  }
  return item_dup2(vm, container, items[at], key, after, budget);
}

size_t hot::item_met(Vm& vm, const Value& container, const Value& item, size_t then, size_t budget) {
  const uint8_t* code = vm.frame.bytecode;
  const size_t len = vm.frame.bytecode_len;
  Value right;
  const NumberRead read = number_operand(vm, code, len, then, right);
  Value result;
  if (read.next != 0 && read.next < len &&
      numbers_combined(static_cast<uint8_t>(code[read.next] - static_cast<uint8_t>(Opcode::BinaryAdd)), item, right,
                       result)) {
    // The key's push, BinarySubscr, the operand and the operator.
    const size_t ran = 2 + read.count + 1;
    const size_t store = read.next + 1;
    if (ran < budget && store + 1 < len && code[store] == static_cast<uint8_t>(Opcode::StoreLocal)) {
      // A local holding a reference is left to the instruction, whose
      // release may free what it held.
      const size_t s = vm.frame.stack_base + code[store + 1];
      if (s < vm.stack.size() && !vm.stack[s].is(ValueKind::Ref)) {
        vm.stack[s] = result;
        vm.frame.ip = store + 2;
        return ran + 1;
      }
    }
    if (ran <= budget && vm.stack.size() < vm.stack.capacity()) {
      vm.stack.push_back_unchecked(result);
      vm.frame.ip = store;
      return ran;
    }
  }
  if (vm.stack.size() == vm.stack.capacity()) return hot::local_pushed(vm, container);
  vm.stack.push_back_unchecked(item);
  vm.frame.ip = then;
  return 2;
}

}  // namespace jeq::interp
