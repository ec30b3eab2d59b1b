/*
 * Dispatches unary operators on heap objects by indexing a per-operator table with the operand's
 * kind. A table entry takes precedence; otherwise the kind's own row is consulted for minus and
 * plus, and with neither the step is not handled. The handlers receive a borrowed id and answer a
 * new value or an error.
 */
#include "interp/ops/unary.h"

#include <array>
#include <string>

#include "interp/ops/big.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/long_int.h"

namespace jeq::interp {
namespace {

using UnaryFn = StepResult (*)(Heap&, HeapId);

StepResult neg_long_int(Heap& heap, HeapId id) {
  HeapPtr p = heap.read_ptr(id);
  return long_int_neg(heap, p.get<LongInt>()->value);
}

StepResult invert_long_int(Heap& heap, HeapId id) {
  HeapPtr p = heap.read_ptr(id);
  BigInt out;
  // mpz_com computes the one's complement, -x - 1, so 5 becomes -6.
  mpz_com(big_mut(out), p.get<LongInt>()->value.raw());
  return long_int_into_value(heap, std::move(out));
}

// Plus of a big integer is the object itself.
StepResult pos_same(Heap& heap, HeapId id) {
  // The operand is borrowed while the result is owned by the caller, so returning the same object
  // needs one more reference.
  heap.inc_ref(id);
  return Value::ref(id);
}

constexpr std::array<UnaryFn, kHeapKindCount> table_with(std::initializer_list<std::pair<HeapKind, UnaryFn>> rows) {
  // The empty braces set every slot to null, which run reads as "no entry" for kinds not listed.
  std::array<UnaryFn, kHeapKindCount> t{};
  for (const auto& [kind, fn] : rows) t[static_cast<size_t>(kind)] = fn;
  return t;
}

// Counters join these tables with their own kind.
constexpr std::array<UnaryFn, kHeapKindCount> kNeg = table_with({{HeapKind::LongInt, neg_long_int}});
constexpr std::array<UnaryFn, kHeapKindCount> kPos = table_with({{HeapKind::LongInt, pos_same}});
constexpr std::array<UnaryFn, kHeapKindCount> kInvert = table_with({{HeapKind::LongInt, invert_long_int}});

// A kind without an entry in the table answers from its own row, if any.
StepResult run(const std::array<UnaryFn, kHeapKindCount>& table, UnaryFn KindOps::*row, Heap& heap, HeapId id) {
  const HeapKind kind = heap.get(id).kind();
  UnaryFn fn = table[static_cast<size_t>(kind)];
  if (fn == nullptr && row != nullptr) fn = kind_ops(kind).*row;
  if (fn == nullptr) return StepResult::not_handled();
  return fn(heap, id);
}

}  // namespace

StepResult unary_neg_heap(Heap& heap, HeapId operand) { return run(kNeg, &KindOps::neg, heap, operand); }
StepResult unary_pos_heap(Heap& heap, HeapId operand) { return run(kPos, &KindOps::pos, heap, operand); }
// The null row leaves the table as the sole source for invert, so a kind other than LongInt is not
// handled.
StepResult unary_invert_heap(Heap& heap, HeapId operand) { return run(kInvert, nullptr, heap, operand); }

// For '-' and "str" the text reads: bad operand type for unary -: 'str'.
RunError unary_op_error(char op, std::string_view type_name) {
  std::string text = "bad operand type for unary ";
  text += op;
  text += ": '";
  text += type_name;
  text += "'";
  return exc_error(ExcType::TypeError, std::move(text));
}

}  // namespace jeq::interp
