/*
 * Combines the counts of two Counters, or of one Counter and another dict, key by key, then strips
 * every entry whose count is not above zero. The operator functions first check their operands,
 * then fill either a fresh Counter or the left operand through helpers that look up, compare and
 * store single counts. Stripping comes last, so counts may pass through zero or below while both
 * sides are applied. Counts can be objects whose arithmetic or comparison runs interpreted code;
 * loops therefore walk owned snapshots, and dicts are fetched from the heap again for each lookup
 * or store.
 */
#include "interp/types/counter/operators.h"

#include <memory>

#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/guarded_find.h"
#include "interp/heap/names.h"
#include "interp/ops/compare.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/dispatch.h"
#include "interp/types/counter/counter.h"
#include "interp/types/counter/order.h"

namespace jeq::interp {
namespace {

// Accepts every dict flavour; null means the value is not on the heap or is some other kind of
// object.
Dict* dict_of(Heap& heap, const Value& v) { return v.is(ValueKind::Ref) ? heap.get(v.as_ref()).get<Dict>() : nullptr; }

// The kind pointer is tested before the tag because a dict without a flavour has none.
bool is_counter(const Dict* d) { return d != nullptr && d->kind != nullptr && d->kind->tag == DictKind::Tag::Counter; }

// An entry snapshot released on scope exit.
struct Snapshot {
  Snapshot(Heap& h, EntrySnapshot e) : heap(h), entries(std::move(e)) {}
  ~Snapshot() { release_snapshot(heap, entries); }
  // A copy would release the same references a second time. With copying deleted and no move
  // declared, the struct cannot travel inside a Result, so snapshot() returns it through a
  // unique_ptr.
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  Heap& heap;
  EntrySnapshot entries;
};
Result<std::unique_ptr<Snapshot>, RunError> snapshot(Heap& heap, HeapId dict) {
  auto e = dict_entries_snapshot(heap, dict);
  JEQ_TRY(e);
  return std::make_unique<Snapshot>(heap, std::move(*e));
}

// a < b (or a > b with `greater`); an unordered pair (a NaN) is false.
Result<bool, RunError> count_compare(InterpContext& ctx, const Value& a, const Value& b, bool greater) {
  auto order = py_cmp(ctx, a, b);
  JEQ_TRY(order);
  switch (*order) {
    case PyOrdering::Less: return !greater;
    case PyOrdering::Greater: return greater;
    case PyOrdering::Equal:
    case PyOrdering::Unordered: return false;
    case PyOrdering::Incomparable: break;
  }
  return err(compare_not_supported_error(greater ? ">" : "<", value_type_name(a, ctx.heap(), ctx.interns()),
                                         value_type_name(b, ctx.heap(), ctx.interns())));
}

// Key and value are borrowed and cloned for the dict, so callers keep their own references. The
// value displaced by an equal key comes back owned and is released here.
Result<void, RunError> store(InterpContext& ctx, HeapId counter, const Value& key, const Value& value) {
  Heap& heap = ctx.heap();
  auto replaced = dict_set_item(*heap.get(counter).get<Dict>(), clone_ref(key, heap), clone_ref(value, heap), ctx);
  JEQ_TRY(replaced);
  if (*replaced) heap.release(**replaced);
  return {};
}

// The count of a key (a new reference), int 0 when absent.
Result<Value, RunError> count_of(InterpContext& ctx, HeapId counter, const Value& key) {
  Heap& heap = ctx.heap();
  auto found = dict_find_key(*heap.get(counter).get<Dict>(), key, ctx);
  JEQ_TRY(found);
  if (!found->position) return Value::integer(0);
  return clone_ref(heap.get(counter).get<Dict>()->entries[*found->position].value, heap);
}

// Runs in two steps: all counts are tested first, then the failing keys are removed, so nothing is
// dropped if a comparison fails. Counts 2, 0 and -1 put indices 1 and 2 in `drop`. A NaN count
// goes too, since it is not greater than zero.
Result<void, RunError> keep_positive(InterpContext& ctx, HeapId counter) {
  Heap& heap = ctx.heap();
  auto s = snapshot(heap, counter);
  JEQ_TRY(s);
  RunVec<uint64_t> drop;
  for (uint64_t i = 0; i < (*s)->entries.size(); ++i) {
    auto positive = count_compare(ctx, (*s)->entries[i].second, Value::integer(0), true);
    JEQ_TRY(positive);
    if (*positive) continue;
    if (auto room = drop.push_back(heap.account(), i); !room.ok()) return err(room.error().into_run_error());
  }
  for (uint64_t i : drop) {
    // Removal goes by key, not by position, because the indices in `drop` refer to the snapshot
    // and the dict shifts as entries leave. The removed key and value come back owned.
    auto removed = dict_remove(*heap.get(counter).get<Dict>(), (*s)->entries[i].first, ctx);
    JEQ_TRY(removed);
    if (*removed) {
      heap.release((*removed)->first);
      heap.release((*removed)->second);
    }
  }
  return {};
}

// `entries` must be a snapshot, not the live entries: in c += c the Counter being changed is also
// the source.
Result<void, RunError> apply_entries(InterpContext& ctx, HeapId counter, const EntrySnapshot& entries, bool subtract) {
  for (const ValuePair& p : entries) {
    JEQ_TRY(counter_add_to_key(ctx, counter, p.first, p.second, subtract, false));
  }
  return {};
}

Result<Value, RunError> new_counter(Heap& heap) {
  Dict d;
  d.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::Counter, std::nullopt});
  return heap.new_object(std::move(d));
}

// & (minimum) and | (maximum) into the new Counter.
Result<void, RunError> min_max(InterpContext& ctx, HeapId out, HeapId left, HeapId right, bool maximum) {
  auto l = snapshot(ctx.heap(), left);
  JEQ_TRY(l);
  for (const ValuePair& p : (*l)->entries) {
    auto b = count_of(ctx, right, p.first);
    JEQ_TRY(b);
    OwnedValue held(ctx.heap(), *b);
    auto less = count_compare(ctx, p.second, held.get(), false);
    JEQ_TRY(less);
    // With left 3 and right 5, `less` is true: & compares it with false and takes the left 3, |
    // compares it with true and takes the right 5. On a tie & takes the right count and | the left
    // one.
    const Value& chosen = *less != maximum ? p.second : held.get();
    JEQ_TRY(store(ctx, out, p.first, chosen));
  }
  // A key only the right side has would get the smaller of 0 and its count, which is never
  // positive, so & can stop here.
  if (!maximum) return {};
  auto r = snapshot(ctx.heap(), right);
  JEQ_TRY(r);
  for (const ValuePair& p : (*r)->entries) {
    auto found = dict_find_key(*ctx.heap().get(left).get<Dict>(), p.first, ctx);
    JEQ_TRY(found);
    // Keys the left side has were settled by the first loop. The rest are stored without a test
    // against 0; a negative one is dropped later by keep_positive.
    if (found->position) continue;
    JEQ_TRY(store(ctx, out, p.first, p.second));
  }
  return {};
}

// For + and - the left counts are added to an empty Counter, then the right ones are added or
// subtracted. A key found only on the right is subtracted from 0, so a right count of -2 yields 2.
// Nothing is stripped in between: -1 plus 3 has to give 2, which dropping the -1 early would turn
// into 3.
Result<void, RunError> fill_binary(InterpContext& ctx, BinaryOp op, HeapId out, HeapId left, HeapId right) {
  if (op == BinaryOp::And || op == BinaryOp::Or) return min_max(ctx, out, left, right, op == BinaryOp::Or);
  auto l = snapshot(ctx.heap(), left);
  JEQ_TRY(l);
  JEQ_TRY(apply_entries(ctx, out, (*l)->entries, false));
  auto r = snapshot(ctx.heap(), right);
  JEQ_TRY(r);
  return apply_entries(ctx, out, (*r)->entries, op == BinaryOp::Sub);
}

// The right operand of += -= |= as a dict: any dict kind.
Result<HeapId, RunError> items_source(InterpContext& ctx, const Value& right) {
  // The error is the one for a missing `items` attribute, as if the operand's items had been asked
  // for.
  if (dict_of(ctx.heap(), right) == nullptr) {
    return err(no_attribute_error(value_type_name(right, ctx.heap(), ctx.interns()), "items"));
  }
  return right.as_ref();
}

Result<void, RunError> inplace_and(InterpContext& ctx, HeapId counter, const Value& right) {
  auto s = snapshot(ctx.heap(), counter);
  JEQ_TRY(s);
  for (const ValuePair& p : (*s)->entries) {
    // The right operand is read by subscription, so it need not be a dict, and whatever it raises
    // for an absent key ends the operation. Counts already lowered by then stay lowered.
    auto other = ctx.get_item(right, p.first);
    JEQ_TRY(other);
    OwnedValue held(ctx.heap(), *other);
    auto less = count_compare(ctx, held.get(), p.second, false);
    JEQ_TRY(less);
    // Only a smaller right count is written: 5 against 3 becomes 3, while 2 against 3 is left
    // alone.
    if (*less) {
      JEQ_TRY(store(ctx, counter, p.first, held.get()));
    }
  }
  return {};
}

// An absent key counts as 0, so a source count of zero or less adds no entry, and an existing
// count changes only when the source's is greater.
Result<void, RunError> inplace_or(InterpContext& ctx, HeapId counter, HeapId source) {
  auto s = snapshot(ctx.heap(), source);
  JEQ_TRY(s);
  for (const ValuePair& p : (*s)->entries) {
    auto count = count_of(ctx, counter, p.first);
    JEQ_TRY(count);
    OwnedValue held(ctx.heap(), *count);
    auto greater = count_compare(ctx, p.second, held.get(), true);
    JEQ_TRY(greater);
    if (*greater) {
      JEQ_TRY(store(ctx, counter, p.first, p.second));
    }
  }
  return {};
}

}  // namespace

Result<void, RunError> counter_add_to_key(InterpContext& ctx, HeapId counter, const Value& key, const Value& amount,
                                          bool subtract, bool pair_form) {
  Heap& heap = ctx.heap();
  auto found = dict_find_key(*heap.get(counter).get<Dict>(), key, ctx);
  JEQ_TRY(found);
  Dict& d = *heap.get(counter).get<Dict>();
  const Value existing = found->position ? d.entries[*found->position].value : Value::integer(0);
  // An int count and an int amount combine without running any interpreted
  // code, so the lookup's position, or its miss, still holds for the store:
  // one hash and one lookup per counted element whose hashing runs no code
  // (a key with a __hash__ of its own is hashed again by the store, as
  // before). A sum beyond int64 takes the general arithmetic.
  int64_t n = 0;
  if (is_simple_value(key, heap) && existing.is(ValueKind::Int) && amount.is(ValueKind::Int) &&
      !(subtract ? __builtin_sub_overflow(existing.as_int(), amount.as_int(), &n)
                 : __builtin_add_overflow(existing.as_int(), amount.as_int(), &n))) {
    // An absent key started from 0, so subtracting 3 stores -3. The hash from the lookup is passed
    // on so that the key is not hashed twice.
    if (!found->position) return dict_insert_missing(d, clone_ref(key, heap), Value::integer(n), found->hash, ctx);
    // As a store does, the entry takes the new key object.
    DictEntry& e = d.entries[*found->position];
    // The old key is released only after the entry holds the new one; cloning first also keeps the
    // object alive when both are the same. The old count was a plain int and needs no release.
    const Value old_key = e.key;
    e.key = clone_ref(key, heap);
    e.value = Value::integer(n);
    if (key.is(ValueKind::Ref)) d.has_refs = true;
    heap.release(old_key);
    return {};
  }
  // `existing` is a bare copy that owns nothing. The arithmetic may run code that removes the
  // entry, so a reference is held across it.
  OwnedValue held(heap, clone_ref(existing, heap));
  // Operand order shows when addition is not commutative: with string counts, an existing "a" and
  // an amount "b" give "ba" in pair form and "ab" otherwise.
  auto sum = subtract    ? binary_value(ctx, BinaryOp::Sub, held.get(), amount)
             : pair_form ? binary_value(ctx, BinaryOp::Add, amount, held.get())
                         : binary_value(ctx, BinaryOp::Add, held.get(), amount);
  JEQ_TRY(sum);
  OwnedValue result(heap, *sum);
  return store(ctx, counter, key, result.get());
}

StepResult counter_binary_op(InterpContext& ctx, BinaryOp op, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  if (op != BinaryOp::Add && op != BinaryOp::Sub && op != BinaryOp::And && op != BinaryOp::Or) {
    return StepResult::not_handled();
  }
  // Once both checks pass, `right` is known to be a heap reference, which the as_ref below relies
  // on.
  if (!is_counter(heap.get(left).get<Dict>()) || !is_counter(dict_of(heap, right))) return StepResult::not_handled();
  auto made = new_counter(heap);
  if (!made.ok()) return made.take_error();
  // Owning the new Counter here means an error in filling or stripping releases it, half filled or
  // not.
  OwnedValue out(heap, *made);
  if (auto r = fill_binary(ctx, op, out.get().as_ref(), left, right.as_ref()); !r.ok()) return r.take_error();
  if (auto r = keep_positive(ctx, out.get().as_ref()); !r.ok()) return r.take_error();
  return out.take();
}

StepResult counter_unary(InterpContext& ctx, HeapId operand, bool negate) {
  Heap& heap = ctx.heap();
  if (!is_counter(heap.get(operand).get<Dict>())) return StepResult::not_handled();
  auto made = new_counter(heap);
  if (!made.ok()) return made.take_error();
  OwnedValue out(heap, *made);
  auto s = snapshot(heap, operand);
  if (!s.ok()) return s.take_error();
  for (const ValuePair& p : (*s)->entries) {
    // Unary plus copies all entries and leaves the dropping to keep_positive.
    if (!negate) {
      if (auto r = store(ctx, out.get().as_ref(), p.first, p.second); !r.ok()) return r.take_error();
      continue;
    }
    auto negative = count_compare(ctx, p.second, Value::integer(0), false);
    if (!negative.ok()) return negative.take_error();
    // Unary minus keeps only counts below zero, as 0 minus the count: -2 and 3 give a single entry
    // of 2.
    if (!*negative) continue;
    auto flipped = binary_value(ctx, BinaryOp::Sub, Value::integer(0), p.second);
    if (!flipped.ok()) return flipped.take_error();
    OwnedValue held(heap, *flipped);
    if (auto r = store(ctx, out.get().as_ref(), p.first, held.get()); !r.ok()) return r.take_error();
  }
  if (auto r = keep_positive(ctx, out.get().as_ref()); !r.ok()) return r.take_error();
  return out.take();
}

Result<bool, RunError> counter_inplace_op(InterpContext& ctx, BinaryOp op, HeapId left, const Value& right) {
  if (!is_counter(ctx.heap().get(left).get<Dict>())) return false;
  Result<void, RunError> applied;
  if (op == BinaryOp::And) {
    applied = inplace_and(ctx, left, right);
  } else if (op == BinaryOp::Add || op == BinaryOp::Sub || op == BinaryOp::Or) {
    auto source = items_source(ctx, right);
    JEQ_TRY(source);
    // Holds the source while its counts are applied, since that may run user code.
    HeapPtr reader = ctx.heap().read_ptr(*source);
    if (op == BinaryOp::Or) {
      applied = inplace_or(ctx, left, *source);
    } else {
      auto s = snapshot(ctx.heap(), *source);
      JEQ_TRY(s);
      applied = apply_entries(ctx, left, (*s)->entries, op == BinaryOp::Sub);
    }
  } else {
    // Any other operator is also answered with false, leaving the Counter untouched.
    return false;
  }
  // On an error the stripping is skipped, so the Counter keeps the changes made so far, including
  // counts of zero or less.
  JEQ_TRY(applied);
  JEQ_TRY(keep_positive(ctx, left));
  return true;
}

namespace types {

// The binary, unary and in-place entries test for a Counter themselves and decline otherwise; the
// last two are the comparisons from order.h.
void counter_rows(KindRows& rows) {
  DictFlavourOps& f = rows.flavour_of(DictKind::Tag::Counter);
  f.binary = counter_binary_op;
  f.unary = counter_unary;
  f.inplace = counter_inplace_op;
  f.inclusion = counter_inclusion;
  f.eq = counter_eq;
}

}  // namespace types
}  // namespace jeq::interp
