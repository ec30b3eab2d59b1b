#include "interp/ops/compare.h"

#include <string>
#include <string_view>

#include "base/fatal.h"
#include "interp/heap/names.h"
#include "interp/heap/typed_eq.h"
#include "interp/ops/seq.h"

namespace jeq::interp {
namespace {

PyOrdering bytewise(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // unsigned bytes, then the shorter first
  if (c < 0) return PyOrdering::Less;
  return c == 0 ? PyOrdering::Equal : PyOrdering::Greater;
}

// The kinds that order among themselves by their items or fields (tuples
// with named tuples); 0 for every other value.
int ordered_family(const Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return 0;
  switch (heap.get(v.as_ref()).kind()) {
    case HeapKind::List: return 1;
    case HeapKind::Tuple: case HeapKind::NamedTuple: return 2;
    case HeapKind::Deque: return 3;
    case HeapKind::Date: return 4;
    case HeapKind::DateTime: return 5;
    case HeapKind::Time: return 6;
    case HeapKind::TimeDelta: return 7;
    default: return 0;
  }
}

// Kinds whose order or equality walks their items: built with the container
// comparisons, refused until then rather than answered wrongly.
bool is_pending_container(const Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return false;
  switch (heap.get(v.as_ref()).kind()) {
    case HeapKind::List: case HeapKind::Tuple: case HeapKind::NamedTuple: case HeapKind::Deque:
    case HeapKind::Dict: case HeapKind::DictKeys: case HeapKind::DictItems: case HeapKind::Set:
    case HeapKind::FrozenSet: case HeapKind::Range: case HeapKind::Slice: case HeapKind::Instance:
    case HeapKind::HostClass: case HeapKind::ClassObject: case HeapKind::Path: case HeapKind::RePattern:
    case HeapKind::Date: case HeapKind::DateTime: case HeapKind::TimeDelta: case HeapKind::TimeZone:
    case HeapKind::Time:
      return true;
    default: return false;
  }
}

Result<Value, RunError> sequence_eq(InterpContext& ctx, const Value& l, const Value& r);

RunError pending(Heap& heap, const Interns& interns, const Value& l, const Value& r) {
  return RunError::internal("not built yet: comparison of " + value_type_name(l, heap, interns) + " and " +
                            value_type_name(r, heap, interns));
}

bool is_heap_kind(const Heap& heap, const Value& v, HeapKind k) {
  return v.is(ValueKind::Ref) && heap.get(v.as_ref()).kind() == k;
}

// List with list or tuple with tuple: that kind; Str (no sequence) otherwise.
HeapKind same_sequence_kind(const Heap& heap, const Value& l, const Value& r) {
  for (HeapKind k : {HeapKind::List, HeapKind::Tuple}) {
    if (is_heap_kind(heap, l, k) && is_heap_kind(heap, r, k)) return k;
  }
  return HeapKind::Str;
}

const std::vector<Value>& sequence_items(Heap& heap, const Value& v) {
  HeapObject& o = heap.get(v.as_ref());
  if (const List* l = o.get<List>()) return l->items;
  return o.get<Tuple>()->items;
}

// Equal lengths, then item by item with identity first. Lengths and items
// are read again at every step: == of an item may one day run user code.
Result<Value, RunError> sequence_eq(InterpContext& ctx, const Value& l, const Value& r) {
  Heap& heap = ctx.heap();
  if (sequence_items(heap, l).size() != sequence_items(heap, r).size()) return Value::boolean(false);
  DepthGuard depth(ctx);
  if (!depth.ok()) return err(depth.error());
  HeapPtr hold_l = heap.read_ptr(l.as_ref());
  HeapPtr hold_r = heap.read_ptr(r.as_ref());
  for (uint64_t i = 0;; ++i) {
    const std::vector<Value>& a = sequence_items(heap, l);
    const std::vector<Value>& b = sequence_items(heap, r);
    if (a.size() != b.size()) return Value::boolean(false);
    if (i >= a.size()) return Value::boolean(true);
    auto t = heap.tracker().check_time_every_64(i);
    if (!t.ok()) return err(t.error().into_run_error());
    OwnedValue x(heap, clone_ref(a[i], heap));
    OwnedValue y(heap, clone_ref(b[i], heap));
    if (is_identical(x.get(), y.get())) continue;
    auto e = value_eq_bool(ctx, x.get(), y.get());
    if (!e.ok()) return err(e.take_error());
    if (!*e) return Value::boolean(false);
  }
}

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

Result<PyOrdering, RunError> py_cmp(InterpContext& ctx, const Value& l, const Value& r) {
  Heap& heap = ctx.heap();
  const Interns& interns = ctx.interns();
  if (auto n = numeric_cmp(heap, l, r)) return *n;
  if (auto a = str_text(l, heap, interns)) {
    if (auto b = str_text(r, heap, interns)) return bytewise(*a, *b);
    return PyOrdering::Incomparable;
  }
  if (auto a = bytes_data(heap, interns, l)) {
    if (auto b = bytes_data(heap, interns, r)) return bytewise(*a, *b);
    return PyOrdering::Incomparable;
  }
  if (ordered_family(heap, l) != 0 && ordered_family(heap, l) == ordered_family(heap, r)) {
    return err(pending(heap, interns, l, r));
  }
  return PyOrdering::Incomparable;
}

Result<Value, RunError> value_eq(InterpContext& ctx, const Value& l, const Value& r) {
  Heap& heap = ctx.heap();
  const Interns& interns = ctx.interns();
  // Numbers first: a NaN is identical to itself but never equal.
  if (auto n = numeric_cmp(heap, l, r)) return Value::boolean(*n == PyOrdering::Equal);
  switch (eq_key_typed(l, r, heap, interns)) {
    case KeyEq::Equal: return Value::boolean(true);
    case KeyEq::Different: return Value::boolean(false);
    case KeyEq::Undecided: break;
  }
  if (const HeapKind k = same_sequence_kind(heap, l, r); k != HeapKind::Str) return sequence_eq(ctx, l, r);
  if (is_heap_kind(heap, l, HeapKind::List) || is_heap_kind(heap, l, HeapKind::Tuple)) return Value::not_implemented();
  // The reflected step gives the right operand its say.
  if (is_pending_container(heap, l)) return err(pending(heap, interns, l, r));
  return Value::not_implemented();
}

Result<bool, RunError> value_eq_bool(InterpContext& ctx, const Value& l, const Value& r) {
  auto v = value_eq(ctx, l, r);
  if (!v.ok()) return err(v.take_error());
  if (v->is(ValueKind::NotImplemented)) {
    v = value_eq(ctx, r, l);
    if (!v.ok()) return err(v.take_error());
  }
  if (v->is(ValueKind::NotImplemented)) return is_identical(l, r);
  return v->as_bool();
}

Result<Value, RunError> compare_values(InterpContext& ctx, CompareOp op, const Value& l, const Value& r) {
  Heap& heap = ctx.heap();
  const Interns& interns = ctx.interns();
  if (op == CompareOp::Eq || op == CompareOp::Ne) {
    auto e = value_eq_bool(ctx, l, r);
    if (!e.ok()) return err(e.take_error());
    return Value::boolean(*e == (op == CompareOp::Eq));
  }
  if (op != CompareOp::Lt && op != CompareOp::Le && op != CompareOp::Gt && op != CompareOp::Ge) {
    fatal("compare_values: not an equality or ordering code");
  }
  auto o = py_cmp(ctx, l, r);
  if (!o.ok()) return err(o.take_error());
  if (*o == PyOrdering::Incomparable) {
    return err(exc_error(ExcType::TypeError, "'" + std::string(ordering_symbol(op)) +
                                                 "' not supported between instances of '" +
                                                 value_type_name(l, heap, interns) + "' and '" +
                                                 value_type_name(r, heap, interns) + "'"));
  }
  return Value::boolean(ordering_satisfies(*o, static_cast<uint8_t>(op)));
}

}  // namespace jeq::interp
