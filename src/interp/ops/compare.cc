/*
 * Answers ==, != and the four ordering operators for a pair of values. compare_values is the
 * entry: equality goes through equality_value, which tries value_eq both ways round and then
 * identity, while ordering asks for dict inclusion first and then py_cmp. Both paths try cheap
 * tests on numbers and texts before the rules of heap kinds, and errors from any step are passed
 * up unchanged.
 */
#include "interp/ops/compare.h"

#include <string>
#include <string_view>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/heap/typed_eq.h"
#include "interp/ops/dict_flavour.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/instance_eq.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/order.h"
#include "interp/ops/seq.h"

namespace jeq::interp {
namespace {

// UTF-8 bytes sort in code point order, so this one comparison serves str as well as bytes, with
// no decoding.
PyOrdering bytewise(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // unsigned bytes, then the shorter first
  if (c < 0) return PyOrdering::Less;
  return c == 0 ? PyOrdering::Equal : PyOrdering::Greater;
}

// The text of an interned or heap str, none for every other value.
std::optional<std::string_view> quick_text(const Heap& heap, const Interns& interns, const Value& v) {
  if (v.is(ValueKind::Ref)) {
    if (const auto* s = heap.get(v.as_ref()).get<HeapStr>()) return std::string_view(s->text);
    return std::nullopt;
  }
  if (v.is(ValueKind::InternString)) return interns.get_str(v.as_string_id());
  return std::nullopt;
}

bool is_small_number(ValueKind k) { return k == ValueKind::Int || k == ValueKind::Float || k == ValueKind::Bool; }

std::string_view ordering_symbol(CompareOp op) {
  switch (op) {
    case CompareOp::Lt: return "<";
    case CompareOp::Le: return "<=";
    case CompareOp::Gt: return ">";
    case CompareOp::Ge: return ">=";
    default: fatal("ordering_symbol: not an ordering code");
  }
}

}  // namespace

// An empty result means undecided, not incomparable: a str against an Int leaves here empty, and
// py_cmp goes on to make it Incomparable.
std::optional<PyOrdering> quick_order(const Heap& heap, const Interns& interns, const Value& l, const Value& r) {
  const ValueKind a = l.kind();
  const ValueKind b = r.kind();
  if (a == ValueKind::Int && b == ValueKind::Int) {
    const int64_t x = l.as_int();
    const int64_t y = r.as_int();
    return x < y ? PyOrdering::Less : (x > y ? PyOrdering::Greater : PyOrdering::Equal);
  }
  if (is_small_number(a) && is_small_number(b)) return small_number_cmp(l, r);
  if (a == ValueKind::InternString || a == ValueKind::Ref) {
    if (b != ValueKind::InternString && b != ValueKind::Ref) return std::nullopt;
    const auto x = quick_text(heap, interns, l);
    if (!x) return std::nullopt;
    const auto y = quick_text(heap, interns, r);
    if (!y) return std::nullopt;
    return bytewise(*x, *y);
  }
  return std::nullopt;
}

Result<PyOrdering, RunError> py_cmp(InterpContext& ctx, const Value& l, const Value& r) {
  Heap& heap = ctx.heap();
  const Interns& interns = ctx.interns();
  // A tuple or list on the left is neither a number, a text nor bytes: no
  // quick order answers for it.
  if (l.is(ValueKind::Ref)) {
    const HeapKind k = heap.get(l.as_ref()).kind();
    // A kind whose row has its own compare skips this shortcut, so that its function further down
    // decides.
    if ((k == HeapKind::Tuple || k == HeapKind::List) && kind_ops(k).compare == nullptr) {
      if (k == HeapKind::Tuple && r.is(ValueKind::Ref)) {
        // When the quick tuple order has no answer, the full item-by-item order below still runs.
        if (auto q = quick_tuple_order(ctx, l.as_ref(), r.as_ref())) return *q;
      }
      auto s = sequence_order(ctx, l, r);
      JEQ_TRY(s);
      return s->value_or(PyOrdering::Incomparable);
    }
  }
  if (auto q = quick_order(heap, interns, l, r)) return *q;
  if (auto n = numeric_cmp(heap, l, r)) return *n;
  if (auto a = str_text(l, heap, interns)) {
    if (auto b = str_text(r, heap, interns)) return bytewise(*a, *b);
    // A text on the left settles the matter: with anything but a text on the right, no later rule
    // is tried.
    return PyOrdering::Incomparable;
  }
  if (auto a = bytes_data(heap, interns, l)) {
    if (auto b = bytes_data(heap, interns, r)) return bytewise(*a, *b);
    return PyOrdering::Incomparable;
  }
  if (l.is(ValueKind::Ref)) {
    // The kind's own rule takes precedence over the general sequence order below.
    if (const auto compare = kind_ops(heap.get(l.as_ref()).kind()).compare) return compare(heap, l.as_ref(), r);
  }
  auto s = sequence_order(ctx, l, r);
  JEQ_TRY(s);
  return s->value_or(PyOrdering::Incomparable);
}

Result<Value, RunError> value_eq(InterpContext& ctx, const Value& l, const Value& r) {
  Heap& heap = ctx.heap();
  const Interns& interns = ctx.interns();
  // Instances go first, so their own rule decides before any number or key test sees the pair.
  if (l.is(ValueKind::Ref) && heap.get(l.as_ref()).kind() == HeapKind::Instance) return instance_eq(ctx, l.as_ref(), r);
  // Numbers first: a NaN is identical to itself but never equal.
  if (auto n = numeric_cmp(heap, l, r)) return Value::boolean(*n == PyOrdering::Equal);
  // Only Undecided goes on to the kind rules; the other two answers are final and prevent the
  // reflected step.
  switch (eq_key_typed(l, r, heap, interns)) {
    case KeyEq::Equal: return Value::boolean(true);
    case KeyEq::Different: return Value::boolean(false);
    case KeyEq::Undecided: break;
  }
  // A left value outside the heap has no kind rule. NotImplemented makes equality_value swap the
  // operands, so for an undecided pair with an instance on the right, the instance's rule gets its
  // turn.
  if (!l.is(ValueKind::Ref)) return Value::not_implemented();
  auto e = heap_eq(ctx, l.as_ref(), r);
  JEQ_TRY(e);
  // Not comparable leaves the answer to the reflected step, then identity.
  if (*e == EqAnswer::NotComparable) return Value::not_implemented();
  return Value::boolean(*e == EqAnswer::Equal);
}

Result<Value, RunError> equality_value(InterpContext& ctx, const Value& l, const Value& r) {
  // Pairs that this test can answer skip both steps below.
  if (const auto same = identity_instances_eq(ctx.heap(), ctx.interns(), l, r)) return Value::boolean(*same);
  auto v = value_eq(ctx, l, r);
  JEQ_TRY(v);
  // The swap happens only on NotImplemented; a False from the first step stands.
  if (v->is(ValueKind::NotImplemented)) {
    v = value_eq(ctx, r, l);
    JEQ_TRY(v);
  }
  // When neither side can compare, identity gives the answer, so == yields a value here instead of
  // an error.
  if (v->is(ValueKind::NotImplemented)) return Value::boolean(is_identical(l, r));
  return v;
}

Result<bool, RunError> value_eq_bool(InterpContext& ctx, const Value& l, const Value& r) {
  auto v = equality_value(ctx, l, r);
  JEQ_TRY(v);
  if (v->is(ValueKind::Bool)) return v->as_bool();
  // A user __eq__ may answer anything: its truth decides.
  OwnedValue answer(ctx.heap(), *v);
  return ctx.truth(answer.get());
}

Result<Value, RunError> compare_values(InterpContext& ctx, CompareOp op, const Value& l, const Value& r) {
  Heap& heap = ctx.heap();
  const Interns& interns = ctx.interns();
  if (op == CompareOp::Eq) return equality_value(ctx, l, r);
  if (op == CompareOp::Ne) {
    // != is the negated truth of ==: if __eq__ returns a non-empty list, != is False.
    auto e = value_eq_bool(ctx, l, r);
    JEQ_TRY(e);
    return Value::boolean(!*e);
  }
  // Checked before any work, so that ordering_symbol below meets only the four codes it knows.
  if (op != CompareOp::Lt && op != CompareOp::Le && op != CompareOp::Gt && op != CompareOp::Ge) {
    fatal("compare_values: not an equality or ordering code");
  }
  // Inclusion is a partial order, so it is answered for this operator directly: when neither side
  // includes the other, both < and > can be False, with no TypeError.
  auto inclusion = dict_flavour_inclusion(ctx, op, l, r);
  JEQ_TRY(inclusion);
  if (inclusion->has_value()) return Value::boolean(**inclusion);
  auto o = py_cmp(ctx, l, r);
  JEQ_TRY(o);
  // The operands are named in the order written, left type first.
  if (*o == PyOrdering::Incomparable) {
    return err(compare_not_supported_error(ordering_symbol(op), value_type_name(l, heap, interns),
                                           value_type_name(r, heap, interns)));
  }
  return Value::boolean(ordering_satisfies(*o, static_cast<uint8_t>(op)));
}

}  // namespace jeq::interp
