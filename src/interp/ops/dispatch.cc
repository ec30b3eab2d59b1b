/*
 * Runs a binary operator by asking one implementation after another until one gives a value or an
 * error. Numbers and interned texts are tried by value kind; after that the left object's heap
 * kind picks an entry of kLeft, and last the right object's kind picks one of kReflected. The
 * InterpContext overload also asks container_step ahead of each table, for kinds whose operators
 * run interpreted code. If every step declines, binary_value turns that into the TypeError, and
 * the unary functions do the same through unary_result.
 */
#include "interp/ops/dispatch.h"

#include <array>
#include <optional>

#include "interp/heap/names.h"
#include "interp/ops/add.h"
#include "interp/ops/big.h"
#include "interp/ops/dict_flavour.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/long_int.h"
#include "interp/ops/path_ops.h"
#include "interp/ops/repeat.h"
#include "interp/ops/seq.h"
#include "interp/ops/set_algebra.h"
#include "interp/ops/unary.h"

namespace jeq::interp {
namespace {

// One implementation chosen by a heap kind: the selecting object and the
// other operand, both borrowed.
using KindFn = StepResult (*)(Heap&, const Interns&, HeapId, const Value&);
using KindTable = std::array<KindFn, kHeapKindCount>;

// The LongInt is dereferenced without a test, so this entry may stand only in the LongInt column
// of a table. The handle p lives until the call returns, as the step reads the value through it.
template <BinaryOp Op, bool Reflected>
StepResult long_int_entry(Heap& heap, const Interns&, HeapId self, const Value& other) {
  HeapPtr p = heap.read_ptr(self);
  return long_int_step(Op, Reflected)(heap, p.get<LongInt>()->value, other);
}

StepResult add_entry(Heap& heap, const Interns& interns, HeapId self, const Value& other) {
  return add_by_kind(heap, interns, self, other);
}
StepResult radd_entry(Heap& heap, const Interns&, HeapId self, const Value& other) {
  return radd_by_kind(heap, self, other);
}
// -, / and // of a kind that answers from its own row.
template <StepResult (*KindOps::*Row)(Heap&, HeapId, const Value&)>
StepResult row_entry(Heap& heap, const Interns&, HeapId self, const Value& other) {
  // The row is read at run time because one entry serves all the kinds in a table. A kind without
  // the operator has a null row and declines, which leaves the right operand its turn.
  const auto fn = kind_ops(heap.get(self).kind()).*Row;
  if (fn == nullptr) return StepResult::not_handled();
  return fn(heap, self, other);
}
// Stands in both tables: mul_by_kind is not told which side self was on, so `x * 3` and `3 * x`
// reach it with the same arguments.
StepResult mul_entry(Heap& heap, const Interns&, HeapId self, const Value& other) {
  return mul_by_kind(heap, self, other);
}
StepResult path_div_entry(Heap& heap, const Interns& interns, HeapId self, const Value& other) {
  return path_truediv(heap, interns, self, other);
}
StepResult path_rdiv_entry(Heap& heap, const Interns& interns, HeapId self, const Value& other) {
  return path_rtruediv(heap, interns, self, other);
}

// + and * keep their own tables by kind; every kind selects them here and
// they answer NotHandled for the kinds they lack. The other operators have
// big integers, and "/" paths, until sets and counters bring theirs; the
// kinds with rows of their own answer -, / and // there, from the left only.
template <BinaryOp Op, bool Reflected>
constexpr KindTable table_for() {
  // Stays null for the reflected tables and for operators such as % or &; by_kind reads a null
  // entry as NotHandled.
  KindFn row = nullptr;
  if constexpr (Op == BinaryOp::Sub && !Reflected) row = row_entry<&KindOps::sub>;
  if constexpr (Op == BinaryOp::TrueDiv && !Reflected) row = row_entry<&KindOps::truediv>;
  if constexpr (Op == BinaryOp::FloorDiv && !Reflected) row = row_entry<&KindOps::floordiv>;
  KindTable t{};
  if constexpr (Op == BinaryOp::Add) {
    t.fill(Reflected ? radd_entry : add_entry);
  } else if constexpr (Op == BinaryOp::Mul) {
    t.fill(mul_entry);
  } else {
    t.fill(row);
    // Has to follow the fill, which would otherwise overwrite it. For % this leaves LongInt as the
    // one kind with an entry.
    t[static_cast<size_t>(HeapKind::LongInt)] = long_int_entry<Op, Reflected>;
  }
  if constexpr (Op == BinaryOp::TrueDiv)
    t[static_cast<size_t>(HeapKind::Path)] = Reflected ? path_rdiv_entry : path_div_entry;
  return t;
}

template <bool Reflected>
constexpr std::array<KindTable, kBinaryOpCount> all_tables() {
  // The order must be that of the BinaryOp values, because binary_steps uses the operator itself
  // as the index. An operator out of place would run another one's functions.
  return {table_for<BinaryOp::Add, Reflected>(),      table_for<BinaryOp::Sub, Reflected>(),
          table_for<BinaryOp::Mul, Reflected>(),      table_for<BinaryOp::TrueDiv, Reflected>(),
          table_for<BinaryOp::FloorDiv, Reflected>(), table_for<BinaryOp::Mod, Reflected>(),
          table_for<BinaryOp::Pow, Reflected>(),      table_for<BinaryOp::And, Reflected>(),
          table_for<BinaryOp::Or, Reflected>(),       table_for<BinaryOp::Xor, Reflected>(),
          table_for<BinaryOp::LShift, Reflected>(),   table_for<BinaryOp::RShift, Reflected>()};
}

constexpr std::array<KindTable, kBinaryOpCount> kLeft = all_tables<false>();
constexpr std::array<KindTable, kBinaryOpCount> kReflected = all_tables<true>();

// Here self is the operand whose kind selects the function: the left one with kLeft, the right one
// with kReflected. The other operand is passed along whatever it is, and the function decides
// whether it can take it.
StepResult by_kind(const KindTable& table, Heap& heap, const Interns& interns, HeapId self, const Value& other) {
  const KindFn fn = table[static_cast<size_t>(heap.get(self).kind())];
  if (fn == nullptr) return StepResult::not_handled();
  return fn(heap, interns, self, other);
}

// The kinds container_step answers for; every other kind declines there.
bool has_container_step(HeapKind k) {
  // Must name the same kinds as the switch in container_step. The dispatch asks here first, so a
  // kind added only there would not be reached.
  switch (k) {
    case HeapKind::Dict:
    case HeapKind::Set:
    case HeapKind::FrozenSet:
    case HeapKind::DictKeys:
    case HeapKind::DictItems: return true;
    default: return false;
  }
}

// The operators of the kinds that run interpreted code: dict flavours
// (Counters) on the left, sets and frozensets on the left, dict views on
// either side (the kinds has_container_step names).
StepResult container_step(InterpContext& ctx, BinaryOp op, HeapId self, const Value& other, bool reflected) {
  switch (ctx.heap().get(self).kind()) {
    case HeapKind::Dict:
      // A dict answers from the left only. With two Counters the left one has already had its
      // turn, and asking the right one would swap the operands of a difference.
      if (reflected) return StepResult::not_handled();
      // A plain dict gets the empty row, so its binary is null and the dispatch goes on to the
      // tables by kind.
      if (const auto binary = dict_flavour_ops(*ctx.heap().get(self).get<Dict>()).binary) {
        return binary(ctx, op, self, other);
      }
      return StepResult::not_handled();
    case HeapKind::Set:
    case HeapKind::FrozenSet:
    case HeapKind::DictKeys:
    // The side is passed on because these operators are not all symmetric: `a - b` asked of b must
    // still subtract b from a.
    case HeapKind::DictItems: return set_binary_step(ctx, op, self, other, reflected);
    default: return StepResult::not_handled();
  }
}

bool is_number(const Value& v) { return v.is(ValueKind::Bool) || v.is(ValueKind::Int) || v.is(ValueKind::Float); }

// Interned text repeated by the count the other operand gives.
StepResult repeat_interned(Heap& heap, const Interns& interns, const Value& text, const Value& count) {
  // There are three outcomes: an error ends the operator, an empty optional means the operand is
  // no count and the step declines, and a number is the count. Hence the double dereference below,
  // through the Result and then the optional.
  auto n = repeat_count(heap, count);
  if (!n.ok()) return n.take_error();
  if (!n->has_value()) return StepResult::not_handled();
  if (text.is(ValueKind::InternString)) return str_repeat_value(heap, interns.get_str(text.as_string_id()), **n);
  // Whatever is not an InternString is read as interned bytes, so callers must pass one of the
  // two.
  return bytes_repeat_value(heap, interns.bytes(text.as_bytes_id()).bytes, **n);
}

bool is_interned_text(const Value& v) { return v.is(ValueKind::InternString) || v.is(ValueKind::InternBytes); }

StepResult immediate_mul(Heap& heap, const Interns& interns, const Value& l, const Value& r) {
  if (is_number(l)) {
    if (is_number(r)) return numeric_mul(heap, l, r);
    // The operands swap places here, as repeat_interned takes the text first: `3 * 'ab'` and `'ab'
    // * 3` become the same call.
    if (is_interned_text(r)) return repeat_interned(heap, interns, r, l);
    // A number times a heap object is left to the object's kind, which binary_steps asks through
    // the reflected table.
    return StepResult::not_handled();
  }
  if (l.is(ValueKind::InternString)) return repeat_interned(heap, interns, l, r);
  // Here the left operand is not a plain number but may be a heap object, such as a big integer
  // used as the count.
  if (r.is(ValueKind::InternString)) return repeat_interned(heap, interns, r, l);
  if (l.is(ValueKind::InternBytes)) return repeat_interned(heap, interns, l, r);
  if (r.is(ValueKind::InternBytes)) return repeat_interned(heap, interns, r, l);
  return StepResult::not_handled();
}

StepResult immediate_add(Heap& heap, const Interns& interns, const Value& l, const Value& r) {
  if (l.is(ValueKind::InternString)) {
    const std::string_view left = interns.get_str(l.as_string_id());
    if (r.is(ValueKind::InternString)) return str_concat(heap, left, interns.get_str(r.as_string_id()));
    // Null when the right operand is not a heap string. A heap string on the left does not come
    // through this branch; add_by_kind takes it.
    if (const std::string* right = heap_str_text(heap, r)) return str_concat(heap, left, *right);
    return StepResult::not_handled();
  }
  if (l.is(ValueKind::InternBytes)) {
    const std::string_view left = interns.bytes(l.as_bytes_id()).bytes;
    if (r.is(ValueKind::InternBytes)) return bytes_concat(heap, left, interns.bytes(r.as_bytes_id()).bytes);
    if (r.is(ValueKind::Ref)) {
      if (const HeapBytes* b = heap.get(r.as_ref()).get<HeapBytes>()) return bytes_concat(heap, left, b->bytes);
    }
    return StepResult::not_handled();
  }
  // Reached with anything but interned text on the left, including a heap object when the call
  // comes from add_values or the overload of binary_steps without a context.
  return numeric_add(heap, l, r);
}

StepResult immediate_step(Heap& heap, const Interns& interns, BinaryOp op, const Value& l, const Value& r) {
  if (op == BinaryOp::Add) return immediate_add(heap, interns, l, r);
  if (op == BinaryOp::Mul) return immediate_mul(heap, interns, l, r);
  // + and * are taken out above because they also accept texts, which need the intern table; the
  // numeric steps get only the heap.
  return numeric_step(op)(heap, l, r);
}

}  // namespace

std::string_view binary_symbol(BinaryOp op) {
  // Indexed by the operator's value, so the order must match BinaryOp, as in all_tables. The
  // strings go into the TypeError text, which is why power has the long form.
  static constexpr std::string_view kSymbols[kBinaryOpCount] = {"+",           "-", "*", "/", "//", "%",
                                                                "** or pow()", "&", "|", "^", "<<", ">>"};
  return kSymbols[static_cast<size_t>(op)];
}

StepResult add_values(Heap& heap, const Interns& interns, const Value& left, const Value& right) {
  StepResult r = immediate_add(heap, interns, left, right);
  // An error counts as an answer and is returned as it is. Only the left operand's kind is asked
  // here; the reflected form is radd_values.
  if (!r.is_not_handled() || !left.is(ValueKind::Ref)) return r;
  return add_by_kind(heap, interns, left.as_ref(), right);
}

StepResult radd_values(Heap& heap, const Value& right, const Value& left) {
  if (!right.is(ValueKind::Ref)) return StepResult::not_handled();
  return radd_by_kind(heap, right.as_ref(), left);
}

StepResult binary_steps(Heap& heap, const Interns& interns, BinaryOp op, const Value& left, const Value& right) {
  const size_t row = static_cast<size_t>(op);
  // Without an InterpContext there is no container_step, so sets, dict views and dict flavours get
  // no further than what the tables by kind answer. Each later stage runs only while r is still
  // NotHandled, so an error from an early one is not replaced by a later answer.
  StepResult r = immediate_step(heap, interns, op, left, right);
  if (r.is_not_handled() && left.is(ValueKind::Ref)) r = by_kind(kLeft[row], heap, interns, left.as_ref(), right);
  if (r.is_not_handled() && right.is(ValueKind::Ref)) {
    r = by_kind(kReflected[row], heap, interns, right.as_ref(), left);
  }
  return r;
}

StepResult binary_steps(InterpContext& ctx, BinaryOp op, const Value& left, const Value& right) {
  Heap& heap = ctx.heap();
  const Interns& interns = ctx.interns();
  const size_t row = static_cast<size_t>(op);
  // Each step that answers ends the dispatch where it stands, so no answer
  // is moved through the steps after it.
  if (left.is(ValueKind::Ref)) {
    // A heap object on the left is neither a number nor an interned text,
    // so + and - of it have no immediate step (a big int's is its kind's).
    if (op != BinaryOp::Add && op != BinaryOp::Sub) {
      // Still needed for *, where a big integer on the left may repeat an interned text on the
      // right: immediate_mul handles that pair.
      StepResult r = immediate_step(heap, interns, op, left, right);
      if (!r.is_not_handled()) return r;
    }
    // Asked before the table, whose + and * entries are filled for every kind, so that a flavoured
    // dict's own operator has the first say.
    if (has_container_step(heap.get(left.as_ref()).kind())) {
      if (StepResult r = container_step(ctx, op, left.as_ref(), right, false); !r.is_not_handled()) return r;
    }
    if (StepResult r = by_kind(kLeft[row], heap, interns, left.as_ref(), right); !r.is_not_handled()) return r;
  } else {
    StepResult r = immediate_step(heap, interns, op, left, right);
    if (!r.is_not_handled()) return r;
  }
  // With no heap object on the right there is no kind to select a reflected entry.
  if (!right.is(ValueKind::Ref)) return StepResult::not_handled();
  if (has_container_step(heap.get(right.as_ref()).kind())) {
    // The operands are swapped and the flag says so: self is now the right one. A dict declines at
    // this point, while sets and views are passed to set_binary_step.
    if (StepResult r = container_step(ctx, op, right.as_ref(), left, true); !r.is_not_handled()) return r;
  }
  // For `3 * [1]` the immediate step declines a number with a heap object, a list has no container
  // step, and this call runs mul_entry with the list as self and 3 as other.
  return by_kind(kReflected[row], heap, interns, right.as_ref(), left);
}

Result<Value, RunError> binary_value(InterpContext& ctx, BinaryOp op, const Value& left, const Value& right) {
  if (op == BinaryOp::Add) {
    // A shortcut for + ahead of the dispatch; when it gives nothing, the full sequence of steps
    // below runs.
    if (auto joined = same_sequence_concat(ctx.heap(), left, right)) return std::move(*joined);
  }
  StepResult r = binary_steps(ctx, op, left, right);
  if (r.is_value()) return r.value();
  if (r.is_error()) return err(r.take_error());
  // What is neither a value nor an error is NotHandled, so both operands have declined by now. The
  // names for the message are built only on this path.
  return err(binary_op_error_for(ctx.heap(), ctx.interns(), binary_symbol(op), left, right));
}

Result<Value, RunError> binary_value(Heap& heap, const Interns& interns, BinaryOp op, const Value& left,
                                     const Value& right) {
  StepResult r = binary_steps(heap, interns, op, left, right);
  if (r.is_value()) return r.value();
  if (r.is_error()) return err(r.take_error());
  return err(binary_op_error_for(heap, interns, binary_symbol(op), left, right));
}

RunError binary_op_error(std::string_view symbol, Type left_type, std::string left_name, std::string right_name) {
  // The symbol of the in-place form counts too, so `+=` gets the same wording as `+`.
  const bool plus = symbol == "+" || symbol == "+=";
  std::string text;
  // The left type alone selects the wording: 'a' + 1 gives `can only concatenate str (not "int")
  // to str`, while 1 + 'a' gives `unsupported operand type(s) for +: 'int' and 'str'`.
  if (plus && (left_type.code == TypeCode::Str || left_type.code == TypeCode::List)) {
    text = "can only concatenate " + left_name + " (not \"" + right_name + "\") to " + left_name;
  } else if (plus && left_type.code == TypeCode::Deque) {
    text = "can only concatenate deque (not \"" + right_name + "\") to deque";
  } else {
    text = "unsupported operand type(s) for " + std::string(symbol) + ": '" + left_name + "' and '" + right_name + "'";
  }
  return exc_error(ExcType::TypeError, std::move(text));
}

RunError binary_op_error_for(Heap& heap, const Interns& interns, std::string_view symbol, const Value& left,
                             const Value& right) {
  return binary_op_error(symbol, py_type(left, heap), value_type_name(left, heap, interns),
                         value_type_name(right, heap, interns));
}

namespace {

// The operand v is used only to name its type when the step declined; a value or an error passes
// through unchanged.
Result<Value, RunError> unary_result(Heap& heap, const Interns& interns, StepResult r, char op, const Value& v) {
  if (r.is_value()) return r.value();
  if (r.is_error()) return err(r.take_error());
  return err(unary_op_error(op, value_type_name(v, heap, interns)));
}

}  // namespace

Result<Value, RunError> unary_neg_value(Heap& heap, const Interns& interns, const Value& v) {
  switch (v.kind()) {
    // The result is an int, not a bool: -True is -1 and -False is 0.
    case ValueKind::Bool: return Value::integer(v.as_bool() ? -1 : 0);
    case ValueKind::Int:
      // INT64_MIN is -2^63 and its negation, 2^63, is one more than an int64 can hold. The value
      // is widened to 128 bits before the minus, since negating first would overflow; the result
      // becomes a big integer.
      if (v.as_int() == INT64_MIN) return long_int_into_value(heap, big_from_i128(-static_cast<__int128>(v.as_int())));
      return Value::integer(-v.as_int());
    case ValueKind::Float: return Value::floating(-v.as_float());
    case ValueKind::Ref: return unary_result(heap, interns, unary_neg_heap(heap, v.as_ref()), '-', v);
    default: return unary_result(heap, interns, StepResult::not_handled(), '-', v);
  }
}

Result<Value, RunError> unary_pos_value(Heap& heap, const Interns& interns, const Value& v) {
  switch (v.kind()) {
    // Plus turns a bool into an int, so +True is 1 and the operand cannot be returned as it is.
    case ValueKind::Bool: return Value::integer(v.as_bool() ? 1 : 0);
    case ValueKind::Int:
    // These hold no heap reference, so a plain copy is enough.
    case ValueKind::Float: return v;
    case ValueKind::Ref: return unary_result(heap, interns, unary_pos_heap(heap, v.as_ref()), '+', v);
    default: return unary_result(heap, interns, StepResult::not_handled(), '+', v);
  }
}

Result<Value, RunError> unary_invert_value(Heap& heap, const Interns& interns, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool: return Value::integer(v.as_bool() ? -2 : -1);
    // Cannot overflow, unlike negation: ~x is -x - 1, which takes INT64_MIN to INT64_MAX, so no
    // big integer is needed. A float has no case here and ends in the TypeError.
    case ValueKind::Int: return Value::integer(~v.as_int());
    case ValueKind::Ref: return unary_result(heap, interns, unary_invert_heap(heap, v.as_ref()), '~', v);
    default: return unary_result(heap, interns, StepResult::not_handled(), '~', v);
  }
}

namespace {

// A dict's unary sign: its flavour's, a TypeError for a plain dict.
Result<Value, RunError> dict_unary_value(InterpContext& ctx, const Value& v, bool negate) {
  const HeapId id = v.as_ref();
  // The object is dereferenced without a test, so callers must have checked that v is a heap
  // reference of kind Dict.
  const auto unary = dict_flavour_ops(*ctx.heap().get(id).get<Dict>()).unary;
  StepResult r = unary != nullptr ? unary(ctx, id, negate) : StepResult::not_handled();
  return unary_result(ctx.heap(), ctx.interns(), std::move(r), negate ? '-' : '+', v);
}

}  // namespace

Result<Value, RunError> unary_neg_value(InterpContext& ctx, const Value& v) {
  // Dicts are taken out first because a flavour's sign needs the InterpContext, which the overload
  // below does not receive. Every other operand behaves the same in both overloads.
  if (v.is(ValueKind::Ref) && ctx.heap().get(v.as_ref()).kind() == HeapKind::Dict) {
    return dict_unary_value(ctx, v, true);
  }
  return unary_neg_value(ctx.heap(), ctx.interns(), v);
}

Result<Value, RunError> unary_pos_value(InterpContext& ctx, const Value& v) {
  if (v.is(ValueKind::Ref) && ctx.heap().get(v.as_ref()).kind() == HeapKind::Dict) {
    return dict_unary_value(ctx, v, false);
  }
  return unary_pos_value(ctx.heap(), ctx.interns(), v);
}

}  // namespace jeq::interp
