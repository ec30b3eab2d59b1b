// The methods of tuples and named tuples: index and count over the items
// with the time check, and the named-tuple helpers _make, _replace, _asdict and
// __getnewargs__ (the last three build new instances; none changes one).
#include <span>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/ops/instance_eq.h"
#include "interp/ops/seq.h"
#include "interp/types/container_methods.h"
#include "interp/types/method_args.h"
#include "interp/vm/iter.h"

namespace jeq::interp::types {
namespace {

RunError tuple_index_not_found_error() { return exc_error(ExcType::ValueError, "tuple.index(x): x not in tuple"); }

// index(x[, start[, stop]]) or count(x) over the items of `Payload`, each
// item compared with x on the left; the labels are tuple's for named tuples
// too.
template <class Payload>
Result<CallResult, RunError> search_method(Vm& vm, HeapId id, bool is_index, ArgValues args) {
  Heap& heap = vm.heap();
  std::optional<Value> start;
  std::optional<Value> stop;
  Value x;
  if (is_index) {
    auto a = index_args(std::move(args), "tuple.index", heap);
    JEQ_TRY(a);
    x = a->x;
    start = a->start;
    stop = a->stop;
  } else {
    auto one = exactly_one_arg(std::move(args), "tuple.count", heap);
    JEQ_TRY(one);
    x = *one;
  }
  // From here the holders own the three argument references, so each later return, error or not,
  // lets them go. An absent start or stop is held as None.
  OwnedValue x_held(heap, x);
  OwnedValue start_held(heap, start.value_or(Value::none()));
  OwnedValue stop_held(heap, stop.value_or(Value::none()));
  const Payload& t = *heap.get(id).get<Payload>();
  auto range = search_range(vm, start, stop, [&] { return uint64_t{t.items.size()}; });
  JEQ_TRY(range);
  DepthGuard depth(vm);
  JEQ_TRY(depth);
  // The items cannot change: they are read in place, and a reference is
  // taken only for a comparison that may run code.
  IdentitySearch quick(heap, vm.interns(), x);
  int64_t matches = 0;
  for (uint64_t at = 0;; ++at) {
    // The check runs before the bounds test and before the skip below, so positions ahead of start
    // count toward it as well and a late start cannot hide a long walk.
    if (auto c = heap.tracker().check_time_every_64(at); !c.ok()) return err(c.error().into_run_error());
    if (at >= t.items.size() || at >= range->stop) break;
    if (at < range->start) continue;
    bool matched = false;
    // When the quick test decides, `matched` already holds its answer. Otherwise the item is kept
    // by its own reference while search_match compares it, and an error from that comparison ends
    // the whole search.
    if (!quick.decided(t.items[at], matched)) {
      OwnedValue item(heap, clone_ref(t.items[at], heap));
      auto m = search_match(vm, item.get(), x);
      JEQ_TRY(m);
      matched = *m;
    }
    if (!matched) continue;
    // The position is counted from the front of the tuple, not from start: with items (5, 7, 5),
    // index(5, 1) skips 0, rejects 1 and returns 2.
    if (is_index) return returned(Value::integer(static_cast<int64_t>(at)));
    ++matches;
  }
  // For index, running out of the range without a match is an error; count simply reports 0.
  if (is_index) return err(tuple_index_not_found_error());
  return returned(Value::integer(matches));
}

// The payload pointer is dereferenced without a test, so `id` must hold a named tuple.
const NamedTuple& named(Heap& heap, HeapId id) { return *heap.get(id).get<NamedTuple>(); }

// A new instance like `like` (names and class) holding `items` (consumed).
Result<Value, RunError> namedtuple_from_values(Heap& heap, const NamedTuple& like, ValueVec items) {
  NamedTuple t;
  t.class_id = like.class_id;
  t.type_name = like.type_name;
  t.field_names = like.field_names;
  t.field_texts = like.field_texts;
  // The flag has to be worked out before the next line moves the items away. It is true as soon as
  // one item is a heap reference and stays false for an empty list.
  for (const Value& v : items) t.has_refs = t.has_refs || v.is(ValueKind::Ref);
  t.items = std::move(items);
  // The copied class id makes the new instance one more holder of the class, so the count goes up
  // before the heap takes the object.
  if (t.class_id) heap.inc_ref(*t.class_id);
  return heap.new_object(std::move(t));
}

// With a class the result is the plain tuple of the items; without one that tuple is wrapped once
// more. Items 1 and 2 give (1, 2) in the first case and ((1, 2),) in the second.
Result<CallResult, RunError> getnewargs(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "__getnewargs__", heap));
  const NamedTuple& t = named(heap, id);
  auto items = clone_values_checked(heap, std::span<const Value>(t.items.data(), t.items.size()));
  JEQ_TRY(items);
  auto tuple = new_tuple_value(heap, std::move(*items));
  JEQ_TRY(tuple);
  if (t.class_id) return returned(*tuple);
  auto one = ValueVec::of(heap.account(), {*tuple});
  if (!one.ok()) {
    // Nothing owns the inner tuple yet when the one-element list cannot be made, so it is released
    // by hand.
    heap.release(*tuple);
    return err(one.error().into_run_error());
  }
  auto outer = new_tuple_value(heap, std::move(*one));
  JEQ_TRY(outer);
  return returned(*outer);
}

// _make(iterable): a new instance with the names and class of `t`.
Result<CallResult, RunError> make(Vm& vm, const NamedTuple& t, ArgValues args) {
  Heap& heap = vm.heap();
  auto iterable = exactly_one_arg(std::move(args), "_make", heap);
  JEQ_TRY(iterable);
  auto items = collect_iterable(vm, *iterable);
  JEQ_TRY(items);
  const size_t fields = named_tuple_field_count(t);
  // The count must match exactly; no defaults are filled in. The collected items own references,
  // so they are released before the error, and their number is saved first because the message
  // still needs it.
  if (items->size() != fields) {
    const size_t got = items->size();
    release_all(heap, *items);
    return err(
        exc_error(ExcType::TypeError, "Expected " + std::to_string(fields) + " arguments, got " + std::to_string(got)));
  }
  auto made = namedtuple_from_values(heap, t, std::move(*items));
  JEQ_TRY(made);
  return returned(*made);
}

// Works on a cloned list of the items: each keyword overwrites its field's slot there, and the
// list then becomes a new instance.
Result<CallResult, RunError> replace(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  const size_t given = args.positional_count();
  if (given > 0) {
    release_args(heap, args);
    // The receiver counts as the one allowed positional argument, so _replace(5) reports that 2
    // were given.
    return err(exc_error(ExcType::TypeError,
                         "_replace() takes 1 positional argument but " + std::to_string(given + 1) + " were given"));
  }
  const NamedTuple& t = named(heap, id);
  auto items = clone_values_checked(heap, std::span<const Value>(t.items.data(), t.items.size()));
  if (!items.ok()) {
    release_args(heap, args);
    return err(items.take_error());
  }
  std::string unexpected;
  const KwargsValues& kw = args.keywords;
  // Each keyword is compared with the field names as text, because a field name may be an interned
  // id or owned text. The scan stops at the first field that matches.
  for (size_t i = 0; i < kw.size(); ++i) {
    const KwargName name = arg_name_string_id(kw.name(i), heap);
    const std::string_view text = name.text(vm.interns());
    bool matched = false;
    for (size_t f = 0; f < named_tuple_field_count(t) && !matched; ++f) {
      if (named_tuple_field(t, vm.interns(), f) != text) continue;
      // The slot owns a clone of the old item, which must go before it is overwritten or its
      // reference would leak. The new value is cloned because the arguments keep their own
      // reference until they are released below.
      heap.release((*items)[f]);
      (*items)[f] = clone_ref(kw.value(i), heap);
      matched = true;
    }
    // Unknown names are gathered rather than failing at the first, so one error lists them all: a
    // and b give ['a', 'b'].
    if (!matched) unexpected += (unexpected.empty() ? "'" : ", '") + std::string(text) + "'";
  }
  // This has to wait until the loop is over, since `kw` refers into the arguments. The gathered
  // names are copies and outlive them.
  release_args(heap, args);
  if (!unexpected.empty()) {
    release_all(heap, *items);
    return err(exc_error(ExcType::TypeError, "Got unexpected field names: [" + unexpected + "]"));
  }
  auto made = namedtuple_from_values(heap, t, std::move(*items));
  JEQ_TRY(made);
  return returned(*made);
}

Result<CallResult, RunError> asdict(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "_asdict", heap));
  const NamedTuple& t = named(heap, id);
  RunVec<ValuePair> pairs;
  // Room for every pair is taken up front, so the loop can append without a failure path of its
  // own.
  if (auto room = pairs.reserve(heap.account(), t.items.size()); !room.ok()) {
    return err(room.error().into_run_error());
  }
  for (size_t f = 0; f < t.items.size(); ++f) {
    // An empty `field_texts` means the names are interned ids, which serve as keys directly;
    // otherwise a string is made for each name, and that can fail.
    auto key = t.field_texts.empty() ? Result<Value, RunError>(Value::intern_string(t.field_names[f]))
                                     : str_value_from_view(heap, t.field_texts[f]);
    if (!key.ok()) {
      // The finished pairs still belong to this function, so both halves of each are released. The
      // failing field has not cloned its item yet.
      for (const ValuePair& p : pairs) {
        heap.release(p.first);
        heap.release(p.second);
      }
      return err(key.take_error());
    }
    push_reserved(pairs, ValuePair{*key, clone_ref(t.items[f], heap)});
  }
  auto d = dict_from_pairs(std::move(pairs), vm);
  JEQ_TRY(d);
  auto made = heap.new_object(std::move(*d));
  JEQ_TRY(made);
  return returned(*made);
}

}  // namespace

Result<CallResult, RunError> tuple_call_attr(Vm& vm, HeapId tuple, const AttrName& name, ArgValues args) {
  if (const std::optional<StaticString> id = method_id(name)) {
    if (*id == StaticString::Index || *id == StaticString::Count) {
      return search_method<Tuple>(vm, tuple, *id == StaticString::Index, std::move(args));
    }
  }
  return no_such_method(vm, "tuple", name, args);
}

Result<CallResult, RunError> namedtuple_call_attr(Vm& vm, HeapId tuple, const AttrName& name, ArgValues args) {
  // An instance without a class still answers index, count and __getnewargs__, but its _make,
  // _replace and _asdict break out of the switch and end as missing methods.
  const bool has_class = named(vm.heap(), tuple).class_id.has_value();
  if (const std::optional<StaticString> id = method_id(name)) {
    switch (*id) {
      case StaticString::Index:
      case StaticString::Count:
        return search_method<NamedTuple>(vm, tuple, *id == StaticString::Index, std::move(args));
      case StaticString::DunderGetnewargs: return getnewargs(vm, tuple, std::move(args));
      case StaticString::UnderMake:
        if (has_class) return make(vm, named(vm.heap(), tuple), std::move(args));
        break;
      case StaticString::UnderReplace:
        if (has_class) return replace(vm, tuple, std::move(args));
        break;
      case StaticString::UnderAsdict:
        if (has_class) return asdict(vm, tuple, std::move(args));
        break;
      default: break;
    }
  }
  return no_such_method(vm, named(vm.heap(), tuple).type_name, name, args);
}

Result<CallResult, RunError> namedtuple_class_call_attr(Vm& vm, HeapId cls, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  const NamedTupleClass* c = heap.get(cls).get<NamedTupleClass>();
  if (c == nullptr) fatal("_make reached for a slot that holds no namedtuple class");
  if (method_id(name) == StaticString::UnderMake) {
    // A temporary with the class's names but no items serves as the pattern for make. It takes no
    // count on the class; namedtuple_from_values does that for the instance it builds.
    NamedTuple like;
    like.class_id = cls;
    like.type_name = c->type_name;
    like.field_names = c->field_names;
    like.field_texts = c->field_texts;
    return make(vm, like, std::move(args));
  }
  // The arguments are owned here, so they are released before the error is returned.
  release_args(heap, args);
  return err(type_attribute_error(c->type_name, attr_text(name, vm.interns())));
}

}  // namespace jeq::interp::types
