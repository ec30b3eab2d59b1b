/*
 * Chooses the code for + and += from the heap kind of an operand. Binary + looks up the left kind
 * first in a local table and then in the shared kind operations; the reflected step looks up the
 * right kind in a table of its own. A missing entry is an answer and not an error: it yields
 * not_handled, or false for +=, and the caller goes on to its next step.
 */
#include "interp/ops/add.h"

#include <array>

#include "interp/ops/dict_flavour.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/long_int.h"
#include "interp/ops/seq.h"
#include "interp/ops/tuple_like.h"

namespace jeq::interp {
namespace {

using AddFn = StepResult (*)(Heap&, const Interns&, HeapId, const Value&);
using RaddFn = StepResult (*)(Heap&, HeapId, const Value&);

// These wrappers drop the interns argument to fit the AddFn signature; str_add and bytes_add go
// into the table directly.
StepResult add_list(Heap& heap, const Interns&, HeapId l, const Value& r) { return list_add(heap, l, r); }
StepResult add_tuple(Heap& heap, const Interns&, HeapId l, const Value& r) { return tuple_add(heap, l, r); }
StepResult add_namedtuple(Heap& heap, const Interns&, HeapId l, const Value& r) { return namedtuple_add(heap, l, r); }
StepResult add_long_int(Heap& heap, const Interns&, HeapId l, const Value& r) {
  HeapPtr p = heap.read_ptr(l);
  return long_int_add(heap, p.get<LongInt>()->value, r);
}
// Integer addition gives the same sum either way round, so the right operand can go first into the
// same helper as add_long_int.
StepResult radd_long_int(Heap& heap, HeapId r, const Value& l) {
  HeapPtr p = heap.read_ptr(r);
  return long_int_add(heap, p.get<LongInt>()->value, l);
}

constexpr std::array<AddFn, kHeapKindCount> make_add_table() {
  // The braces set every slot to null, which marks a kind without an entry.
  std::array<AddFn, kHeapKindCount> t{};
  t[static_cast<size_t>(HeapKind::Str)] = str_add;
  t[static_cast<size_t>(HeapKind::Bytes)] = bytes_add;
  t[static_cast<size_t>(HeapKind::List)] = add_list;
  t[static_cast<size_t>(HeapKind::Tuple)] = add_tuple;
  t[static_cast<size_t>(HeapKind::NamedTuple)] = add_namedtuple;
  t[static_cast<size_t>(HeapKind::LongInt)] = add_long_int;
  // Counters join with their kind.
  return t;
}
constexpr std::array<RaddFn, kHeapKindCount> make_radd_table() {
  std::array<RaddFn, kHeapKindCount> t{};
  t[static_cast<size_t>(HeapKind::NamedTuple)] = namedtuple_radd;
  t[static_cast<size_t>(HeapKind::LongInt)] = radd_long_int;
  return t;
}
constexpr std::array<AddFn, kHeapKindCount> kAdd = make_add_table();
constexpr std::array<RaddFn, kHeapKindCount> kRadd = make_radd_table();

}  // namespace

StepResult add_by_kind(Heap& heap, const Interns& interns, HeapId left, const Value& right) {
  const HeapKind kind = heap.get(left).kind();
  AddFn fn = kAdd[static_cast<size_t>(kind)];
  // The local table wins, and the shared operations are asked only when its slot is null.
  if (fn == nullptr) fn = kind_ops(kind).add;
  if (fn == nullptr) return StepResult::not_handled();
  return fn(heap, interns, left, right);
}

std::optional<Result<Value, RunError>> same_sequence_concat(Heap& heap, const Value& left, const Value& right) {
  if (!left.is(ValueKind::Ref) || !right.is(ValueKind::Ref)) return std::nullopt;
  const HeapKind kind = heap.get(left.as_ref()).kind();
  // Kinds must be equal, so list + tuple gets nothing here. An empty optional means the pair was
  // not taken on; a filled one may still hold an error.
  if (heap.get(right.as_ref()).kind() != kind) return std::nullopt;
  if (kind == HeapKind::List) return list_concat(heap, left.as_ref(), right.as_ref());
  if (kind == HeapKind::Tuple) return tuple_concat(heap, left.as_ref(), right.as_ref());
  return std::nullopt;
}

StepResult radd_by_kind(Heap& heap, HeapId right, const Value& left) {
  // There is no second lookup in the kind operations here, so only named tuples and long integers
  // have a reflected +.
  const RaddFn fn = kRadd[static_cast<size_t>(heap.get(right).kind())];
  if (fn == nullptr) return StepResult::not_handled();
  return fn(heap, right, left);
}

Result<bool, RunError> iadd_by_kind(InterpContext& ctx, HeapId left, const Value& right) {
  switch (ctx.heap().get(left).kind()) {
    case HeapKind::List: return list_iadd(ctx.heap(), left, right);
    case HeapKind::Dict: {
      // Dicts are split further by flavour, and one without an in-place hook returns false so that
      // binary + is tried. The hook takes the operator as an argument, hence BinaryOp::Add.
      const auto inplace = dict_flavour_ops(*ctx.heap().get(left).get<Dict>()).inplace;
      return inplace != nullptr ? inplace(ctx, BinaryOp::Add, left, right) : Result<bool, RunError>(false);
    }
    default: {
      const auto iadd = kind_ops(ctx.heap().get(left).kind()).iadd;
      return iadd != nullptr ? iadd(ctx, left, right) : Result<bool, RunError>(false);
    }
  }
}

}  // namespace jeq::interp
