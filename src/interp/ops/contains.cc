/*
 * Answers the "in" operator. contains_op tests interned strs and bytes directly and sends a heap
 * container through a table indexed by its kind; kinds without an entry of their own fall back to
 * their kind row and, where that has only an iterator, to a walk over the items. Tests that may
 * run user code hold the container, and own the elements they compare, for as long as the
 * comparison lasts. Running out of items means False, while a failed hash, comparison, call or
 * time check ends the test with its error.
 */
#include "interp/ops/contains.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "base/fatal.h"
#include "base/result.h"
#include "base/search.h"
#include "interp/heap/dict.h"
#include "interp/heap/hash.h"
#include "interp/heap/names.h"
#include "interp/heap/set_storage.h"
#include "interp/heap/typed_eq.h"
#include "interp/ops/bytes_search.h"
#include "interp/ops/compare.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/instance_eq.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/seq.h"

namespace jeq::interp {
namespace {

using Contains = Result<bool, RunError>;
using KindTest = Contains (*)(InterpContext&, HeapId, const Value&);

RunError not_a_container(InterpContext& ctx, const Value& container) {
  return exc_error(ExcType::TypeError, "argument of type '" + value_type_name(container, ctx.heap(), ctx.interns()) +
                                           "' is not a container or iterable");
}

Contains str_test(InterpContext& ctx, std::string_view text, const Value& item) {
  // A left operand that is not a str is an error, not a False: 1 in "a1" raises TypeError.
  const auto needle = str_text(item, ctx.heap(), ctx.interns());
  if (!needle) {
    return err(exc_error(ExcType::TypeError, "'in <string>' requires string as left operand, not " +
                                                 value_type_name(item, ctx.heap(), ctx.interns())));
  }
  return str_contains(*needle, text);
}

RunError bytes_required(InterpContext& ctx, const Value& item) {
  return exc_error(ExcType::TypeError,
                   "a bytes-like object is required, not '" + value_type_name(item, ctx.heap(), ctx.interns()) + "'");
}

Contains bytes_test(InterpContext& ctx, std::string_view bytes, const Value& item) {
  // An integer asks for a single byte, and a Bool counts as 0 or 1; 300 raises ValueError instead
  // of answering False.
  std::optional<int64_t> byte;
  if (item.is(ValueKind::Bool)) byte = item.as_bool() ? 1 : 0;
  if (item.is(ValueKind::Int)) byte = item.as_int();
  if (byte) {
    if (*byte < 0 || *byte > 255) return err(exc_error(ExcType::ValueError, "byte must be in range(0, 256)"));
    // The cast through uint8_t gives the char with the same bits as the stored byte, so values
    // from 128 up match even where char is signed.
    return bytes.find(static_cast<char>(static_cast<uint8_t>(*byte))) != std::string_view::npos;
  }
  // Big integers lie beyond 64 bits and so beyond a byte: they get the range error, not the
  // "bytes-like object" one.
  if (item.is(ValueKind::Ref) && ctx.heap().get(item.as_ref()).kind() == HeapKind::LongInt) {
    return err(exc_error(ExcType::ValueError, "byte must be in range(0, 256)"));
  }
  const auto needle = bytes_data(ctx.heap(), ctx.interns(), item);
  if (!needle) return err(bytes_required(ctx, item));
  // Empty bytes are contained in every bytes value, even an empty one. The answer must come here,
  // since the windowed search requires a non-empty needle.
  if (needle->empty()) return true;
  auto at = bytes_find_all(bytes, *needle, ctx.heap().tracker());
  if (!at.ok()) return err(at.error().into_run_error());
  return at->has_value();
}

Contains heap_str_test(InterpContext& ctx, HeapId id, const Value& item) {
  // The pointer is kept in a local for the whole test, because str_test works on a view into this
  // object's text.
  HeapPtr p = ctx.heap().read_ptr(id);
  return str_test(ctx, p.get<HeapStr>()->text, item);
}
Contains heap_bytes_test(InterpContext& ctx, HeapId id, const Value& item) {
  HeapPtr p = ctx.heap().read_ptr(id);
  return bytes_test(ctx, p.get<HeapBytes>()->bytes, item);
}

// The items of a list, tuple or named tuple; re-read on every step, since
// == may run user code that changes the list.
ItemsPtr items_of(Heap& heap, HeapId id) {
  // Other kinds give null, which dict_items_test relies on to turn away items that are not
  // sequences.
  HeapObject& o = heap.get(id);
  if (const List* l = o.get<List>()) return &l->items;
  if (const Tuple* t = o.get<Tuple>()) return &t->items;
  if (const NamedTuple* t = o.get<NamedTuple>()) return &t->items;
  return nullptr;
}

// Element first; the pairs that run no code are decided in place, with no
// reference taken.
Contains scan_test(InterpContext& ctx, HeapId id, const Value& item) {
  // Each nested scan takes one level of depth, so deeply nested containers end in an error instead
  // of exhausting the native stack.
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  Heap& heap = ctx.heap();
  HeapPtr hold = heap.read_ptr(id);
  IdentitySearch quick(heap, ctx.interns(), item);
  for (uint64_t i = 0;; ++i) {
    const ItemsPtr items = items_of(heap, id);
    // The size is read afresh each time: a list that shrinks during a comparison ends the scan
    // early, and one that grows is scanned further.
    if (items == nullptr || i >= items->size()) return false;
    auto t = heap.tracker().check_time_every_64(i);
    if (!t.ok()) return err(t.error().into_run_error());
    bool equal = false;
    if (quick.decided((*items)[i], equal)) {
      if (equal) return true;
      continue;
    }
    // The comparison may run code that removes this element from the list, so the scan takes its
    // own reference first.
    const Value element = clone_ref((*items)[i], heap);
    OwnedValue owned(heap, element);
    auto eq = value_eq_bool(ctx, element, item);
    JEQ_TRY(eq);
    if (*eq) return true;
  }
}

// A view pointing at anything but a dict is a broken internal rule, not a user error, so it stops
// the program instead of raising.
HeapId view_target(Heap& heap, HeapId dict, const char* broken) {
  if (heap.get(dict).kind() != HeapKind::Dict) fatal(broken);
  return dict;
}

Contains dict_keys_test(InterpContext& ctx, HeapId id, const Value& item) {
  const HeapId d =
      view_target(ctx.heap(), ctx.heap().get(id).get<DictKeys>()->dict, "dict_keys view must reference a dict");
  HeapPtr hold = ctx.heap().read_ptr(d);
  auto found = dict_find_key(*hold.get<Dict>(), item, ctx);
  JEQ_TRY(found);
  // The presence of a position is the answer, not its value: a key at position 0 is found.
  return found->position.has_value();
}

// A (key, value) pair whose key is present with an equal value.
Contains dict_items_test(InterpContext& ctx, HeapId id, const Value& item) {
  Heap& heap = ctx.heap();
  const HeapId d = view_target(heap, heap.get(id).get<DictItems>()->dict, "dict_items view must reference a dict");
  // Lists are shut out although items_of accepts them: [k, v] in d.items() is False, while a tuple
  // or named tuple of two can match.
  const ItemsPtr pair = item.is(ValueKind::Ref) && heap.get(item.as_ref()).kind() != HeapKind::List
                            ? items_of(heap, item.as_ref())
                            : nullptr;
  // Anything that is not a pair is simply absent; no error is raised.
  if (pair == nullptr || pair->size() != 2) return false;
  HeapPtr hold_pair = heap.read_ptr(item.as_ref());
  HeapPtr hold = heap.read_ptr(d);
  auto found = dict_find_key(*hold.get<Dict>(), (*pair)[0], ctx);
  JEQ_TRY(found);
  const Dict& dict = *hold.get<Dict>();
  // The position is checked against the entries as they stand after the lookup, so an index past
  // the end gives False instead of a read outside them.
  if (!found->position || *found->position >= dict.entries.size()) return false;
  // Both values get references of their own, since the comparison below may run code that changes
  // the dict.
  OwnedValue stored(heap, clone_ref(dict.entries[*found->position].value, heap));
  OwnedValue second(heap, clone_ref((*pair)[1], heap));
  return items_equal(ctx, stored.get(), second.get());
}

// The values in entry order, element first, under one level of depth.
Contains dict_values_test(InterpContext& ctx, HeapId id, const Value& item) {
  Heap& heap = ctx.heap();
  const HeapId d = view_target(heap, heap.get(id).get<DictValues>()->dict, "dict_values view must reference a dict");
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  HeapPtr hold = heap.read_ptr(d);
  DictWalk walk(heap, d);
  for (;;) {
    auto p = walk.advance_checked();
    JEQ_TRY(p);
    // A false result is the end of the walk; failures of the walk have already left through
    // JEQ_TRY.
    if (!*p) return false;
    auto eq = items_equal(ctx, walk.value(), item);
    JEQ_TRY(eq);
    if (*eq) return true;
  }
}

Contains dict_test(InterpContext& ctx, HeapId id, const Value& item) {
  HeapPtr hold = ctx.heap().read_ptr(id);
  auto found = dict_find_key(*hold.get<Dict>(), item, ctx);
  JEQ_TRY(found);
  return found->position.has_value();
}

Contains set_test(InterpContext& ctx, HeapId id, const Value& item) {
  HeapPtr hold = ctx.heap().read_ptr(id);
  // Hashing comes before the storage is looked at, so an item that cannot be hashed is an error
  // even for an empty set.
  auto hash = set_element_hash(item, ctx);
  JEQ_TRY(hash);
  // Set and FrozenSet share this test and differ only in where their storage sits.
  const SetStorage& s = hold.kind() == HeapKind::Set ? hold.get<Set>()->storage : hold.get<FrozenSet>()->storage;
  auto found = set_find_hashed(s, item, *hash, ctx);
  JEQ_TRY(found);
  return found->has_value();
}

Contains range_test(InterpContext& ctx, HeapId id, const Value& item) {
  std::optional<int64_t> v;
  if (item.is(ValueKind::Bool)) v = item.as_bool() ? 1 : 0;
  if (item.is(ValueKind::Int)) v = item.as_int();
  if (item.is(ValueKind::Float)) {
    const double x = item.as_float();
    // A float counts only if it equals a 64-bit integer: 3.0 is tested as 3, while 2.5, NaN and
    // the infinities are absent. The upper bound is exclusive because 2^63 itself would not fit
    // the cast.
    if (std::isfinite(x) && x == std::trunc(x) && x >= -9223372036854775808.0 && x < 9223372036854775808.0) {
      v = static_cast<int64_t>(x);
    }
  }
  // Other kinds of item are never members here, and the range is not walked to compare them.
  if (!v) return false;
  const Range r = *ctx.heap().get(id).get<Range>();
  // Start is included and stop excluded in the direction of the step, which must not be zero
  // because the next line divides by it.
  if (r.step > 0 ? !(r.start <= *v && *v < r.stop) : !(r.stop < *v && *v <= r.start)) return false;
  // The difference of two 64-bit values can need 65 bits, hence the wider type. For range(10, 0,
  // -3), 4 gives -6 % -3 = 0 and is a member; 5 gives -2 and is not.
  return (static_cast<__int128>(*v) - r.start) % r.step == 0;
}

// Kinds that can be neither searched nor iterated.
Contains no_container(InterpContext& ctx, HeapId id, const Value&) { return err(not_a_container(ctx, Value::ref(id))); }

Contains iteration_search(InterpContext& ctx, HeapId id, const Value& item);

// The kinds whose membership lives in their own folder; their iterators
// are searched by iteration.
Contains contains_by_kind_row(InterpContext& ctx, HeapId id, const Value& item) {
  const KindOps& row = kind_ops(ctx.heap().get(id).kind());
  // The kind's own test wins over iteration, and only a kind with neither is refused.
  if (row.contains != nullptr) return row.contains(ctx, id, item);
  if (row.iterator) return iteration_search(ctx, id, item);
  return no_container(ctx, id, item);
}

// Kinds without a test of their own: walk an iterator over the container,
// item first, up to the first match. An iterator searched this way is
// consumed up to that match.
Contains iteration_search(InterpContext& ctx, HeapId id, const Value& item) {
  const Value container = Value::ref(id);
  // Checked before get_iter so that the refusal speaks of a container; an instance without
  // __contains__ or iteration ends here too.
  if (!ctx.has_iter_protocol(container)) return err(not_a_container(ctx, container));
  auto it = ctx.get_iter(container);
  JEQ_TRY(it);
  OwnedValue iterator(ctx.heap(), *it);
  for (;;) {
    auto next = ctx.iterator_next(iterator.get());
    JEQ_TRY(next);
    if (!next->has_value()) return false;
    OwnedValue element(ctx.heap(), **next);
    // The item stands on the left, unlike in scan_test, which can decide whose __eq__ is asked
    // first.
    auto eq = items_equal(ctx, item, element.get());
    JEQ_TRY(eq);
    if (*eq) return true;
  }
}

// An instance answers through its class's __contains__ (the truth of what it
// returns; a __contains__ bound to None refuses); without one it is searched
// by iteration.
Contains instance_test(InterpContext& ctx, HeapId id, const Value& item) {
  const HeapId cls = ctx.heap().instance_class(id);
  // None must be caught before the call below, which would otherwise try to call it.
  if (const Value* m = class_method_lookup(ctx.heap(), ctx.interns(), cls, "__contains__");
      m != nullptr && m->is(ValueKind::None)) {
    return err(exc_error(ExcType::TypeError,
                         "'" + class_name(ctx.heap(), ctx.interns(), cls) + "' object is not a container"));
  }
  auto r = ctx.call_instance_dunder(id, "__contains__", {clone_ref(item, ctx.heap())});
  JEQ_TRY(r);
  // An empty result means that the class has no __contains__; a method that returned False or None
  // still gives a value and is not followed by iteration.
  if (!r->has_value()) return iteration_search(ctx, id, item);
  OwnedValue answer(ctx.heap(), **r);
  return ctx.truth(answer.get());
}

constexpr std::array<KindTest, kHeapKindCount> make_tests() {
  std::array<KindTest, kHeapKindCount> t{};
  // Filling first leaves no null slot, so contains_op can call through the table unchecked; the
  // entries set afterwards replace the default.
  t.fill(contains_by_kind_row);
  auto set = [&t](HeapKind k, KindTest f) { t[static_cast<size_t>(k)] = f; };
  set(HeapKind::Str, heap_str_test);
  set(HeapKind::Bytes, heap_bytes_test);
  set(HeapKind::List, scan_test);
  set(HeapKind::Tuple, scan_test);
  set(HeapKind::Dict, dict_test);
  set(HeapKind::Set, set_test);
  set(HeapKind::FrozenSet, set_test);
  set(HeapKind::Range, range_test);
  set(HeapKind::NamedTuple, scan_test);
  set(HeapKind::DictKeys, dict_keys_test);
  set(HeapKind::DictItems, dict_items_test);
  set(HeapKind::DictValues, dict_values_test);
  set(HeapKind::Instance, instance_test);
  // These iterators go straight to the walk, without a look at their kind row.
  for (HeapKind k : {HeapKind::ListIterator, HeapKind::TupleIterator, HeapKind::StrIterator, HeapKind::BytesIterator,
                     HeapKind::RangeIterator, HeapKind::DictKeyIterator, HeapKind::DictItemIterator,
                     HeapKind::DictValueIterator, HeapKind::SetIterator, HeapKind::CallableIterator}) {
    set(k, iteration_search);
  }
  return t;
}
// Built at compile time, so a kind outside the table's size would fail the build.
constexpr std::array<KindTest, kHeapKindCount> kTests = make_tests();

}  // namespace

Result<bool, RunError> contains_op(InterpContext& ctx, const Value& container, const Value& item) {
  switch (container.kind()) {
    case ValueKind::InternString: return str_test(ctx, ctx.interns().get_str(container.as_string_id()), item);
    case ValueKind::InternBytes: return bytes_test(ctx, ctx.interns().bytes(container.as_bytes_id()).bytes, item);
    case ValueKind::Ref: {
      const HeapId id = container.as_ref();
      return kTests[static_cast<size_t>(ctx.heap().get(id).kind())](ctx, id, item);
    }
    // The remaining kinds, such as Int or None, hold no items: 1 in 5 raises TypeError.
    default: return err(not_a_container(ctx, container));
  }
}

}  // namespace jeq::interp
