// all, any, enumerate, filter, map, next, reversed and zip. Each finishes
// inside the call: the sequence builtins consume their input and return a
// list, and the functions of filter and map run to completion. A walk
// holds its own reference to every iterator, so code that runs during it
// (a key, a __next__) cannot free what is being walked.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/builtins/builtins.h"
#include "interp/builtins/shapes.h"
#include "interp/heap/names.h"
#include "interp/ops/arg_errors.h"
#include "interp/ops/big.h"
#include "interp/ops/loop_rows.h"
#include "interp/ops/seq.h"
#include "interp/vm/iter.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp {
namespace {

RunError type_error(std::string message) { return exc_error(ExcType::TypeError, std::move(message)); }

// An iterator value with the reader that walks it; the iterator's
// reference is the walk's own.
class Walk {
 public:
  Walk(Vm& vm, Value iterator) : iterator_(vm.heap(), iterator), reader_(vm, iterator_.get()) {}
  Result<std::optional<Value>, RunError> next() { return reader_.next(); }
  // A list iterator's next item in place (see IterReader::take_listed).
  bool take_listed(Value& out) { return reader_.take_listed(out); }
  const Value* listed(ListIterator*& it) { return reader_.listed(it); }
  void take_from(ListIterator& it) { reader_.take_from(it); }

 private:
  OwnedValue iterator_;
  IterReader reader_;
};

// The iterator of a borrowed iterable.
Result<std::unique_ptr<Walk>, RunError> open_walk(Vm& vm, const Value& iterable) {
  auto it = get_iter(vm, iterable);
  JEQ_TRY(it);
  return std::make_unique<Walk>(vm, *it);
}

// Values collected for a result list; released unless handed over.
class Collected {
 public:
  explicit Collected(Heap& heap) : heap_(heap) {}
  ~Collected() {
    for (const Value& v : items) heap_.release(v);
  }
  Result<void, RunError> push(Value v) {
    if (auto grown = items.push_back(heap_.account(), v); !grown.ok()) {
      heap_.release(v);
      return err(grown.error().into_run_error());
    }
    return {};
  }
  Result<Value, RunError> into_list() { return new_list_value(heap_, std::move(items)); }

  ValueVec items;

 private:
  Heap& heap_;
};

// ValueError "zip() argument {} is {} than {}": the argument that ended
// early or late, and the `count` arguments before it.
RunError zip_strict_error(size_t argument, std::string_view word, size_t count) {
  const std::string before = count == 1 ? "argument 1" : "arguments 1-" + std::to_string(count);
  return exc_error(ExcType::ValueError,
                   "zip() argument " + std::to_string(argument) + " is " + std::string(word) + " than " + before);
}

// The one step of next(): a heap iterator advanced once without the
// deadline counter; any other value is no iterator.
Result<std::optional<Value>, RunError> next_heap_iterator(Vm& vm, const Value& it) {
  if (!it.is(ValueKind::Ref)) {
    return err(type_error("'" + vm.type_name_of(it) + "' object is not an iterator"));
  }
  const HeapPtr guard = vm.heap().read_ptr(it.as_ref());
  return iter_advance(vm, it.as_ref());
}

// Whether reversed() accepts the value.
bool reversible(Vm& vm, const Value& v) {
  if (v.is(ValueKind::InternString) || v.is(ValueKind::InternBytes)) return true;
  if (!v.is(ValueKind::Ref)) return false;
  switch (vm.heap().get(v.as_ref()).kind()) {
    case HeapKind::Str:
    case HeapKind::Bytes:
    case HeapKind::List:
    case HeapKind::Tuple:
    case HeapKind::NamedTuple:
    case HeapKind::Dict:
    case HeapKind::DictKeys:
    case HeapKind::DictItems:
    case HeapKind::DictValues:
    case HeapKind::Range: return true;
    default: return kind_table(vm.heap().get(v.as_ref()).kind()).reversible;
  }
}

// How many rows ahead zip and enumerate ask for the slot a row will take.
constexpr size_t kRowsAhead = 4;

// A row of zip's tuple when every walk is a list iterator whose next step
// take_listed takes: those steps run no code and check no clock, so the
// items go straight into the tuple's pooled block, with no vector on the
// way. False leaves the row, untaken, to the general steps.
bool zip_listed_row(Heap& heap, const std::vector<std::unique_ptr<Walk>>& walks, Result<Value, RunError>& out) {
  const size_t n = walks.size();
  if (n > small_blocks::kMaxCapacity) return false;
  ListIterator* at[small_blocks::kMaxCapacity];
  const Value* items[small_blocks::kMaxCapacity];
  for (size_t i = 0; i < n; ++i) {
    items[i] = walks[i]->listed(at[i]);
    if (items[i] == nullptr) return false;
  }
  union Row {
    Row() {}
    Value values[small_blocks::kMaxCapacity];
  } row;
  for (size_t i = 0; i < n; ++i) {
    walks[i]->take_from(*at[i]);
    row.values[i] = clone_ref(*items[i], heap);
  }
  heap.prefetch_free_slot(kRowsAhead);
  out = new_tuple_of(heap, row.values, n);
  return true;
}

// The `count` pairs of zip or enumerate over lists and tuples, `row(k,
// pair)` writing the k-th pair's two owned values: taking an item runs no
// code, so nothing changes the sequences on the way, and the walks'
// iterators would only be made to be freed again. The list's room is
// reserved at once; the clock is read every 64 rows, as a walk reads it.
template <class Row>
Result<Value, RunError> listed_pairs(Vm& vm, size_t count, Row row) {
  Heap& heap = vm.heap();
  Collected results(heap);
  if (auto room = results.items.reserve(heap.account(), count); !room.ok()) return err(room.error().into_run_error());
  for (size_t k = 0; k < count; ++k) {
    if (auto t = heap.tracker().check_time_every_64(k); !t.ok()) return err(t.error().into_run_error());
    Value pair[2];
    row(k, pair);
    heap.prefetch_free_slot(kRowsAhead);
    HeapId id = heap.quick_tuple(pair, 2);
    if (id == Heap::kEmptyTuple) [[unlikely]] {
      auto placed = heap.allocate_inline_tuple(pair, 2);
      if (!placed.ok()) return err(placed.error().into_run_error());
      id = *placed;
    }
    push_reserved(results.items, Value::ref(id));
  }
  return results.into_list();
}

}  // namespace

Result<Value, RunError> builtin_all_any(Vm& vm, BuiltinFunctionKind kind, ArgValues args) {
  const bool is_all = kind == BuiltinFunctionKind::All;
  auto arg = one_positional(vm, std::move(args), is_all ? "all" : "any");
  JEQ_TRY(arg);
  OwnedValue iterable(vm.heap(), *arg);
  auto walk = open_walk(vm, iterable.get());
  JEQ_TRY(walk);
  while (true) {
    auto item = (*walk)->next();
    JEQ_TRY(item);
    if (!*item) return Value::boolean(is_all);
    OwnedValue held(vm.heap(), **item);
    auto truth = vm.truth(held.get());
    JEQ_TRY(truth);
    if (*truth != is_all) return Value::boolean(!is_all);
  }
}

Result<Value, RunError> builtin_filter(Vm& vm, ArgValues args) {
  auto pair = two_positional(vm, std::move(args), "filter");
  JEQ_TRY(pair);
  Heap& heap = vm.heap();
  OwnedValue function(heap, pair->first);
  OwnedValue iterable(heap, pair->second);
  auto walk = open_walk(vm, iterable.get());
  JEQ_TRY(walk);
  Collected kept(heap);
  ItemCaller predicate(vm, "filter()", function.get());
  while (true) {
    auto item = (*walk)->next();
    JEQ_TRY(item);
    if (!*item) break;
    OwnedValue held(heap, **item);
    Result<bool, RunError> keep = false;
    if (function.get().is(ValueKind::None)) {
      keep = vm.truth(held.get());
    } else {
      auto r = predicate.call(clone_ref(held.get(), heap));
      JEQ_TRY(r);
      OwnedValue result(heap, *r);
      keep = vm.truth(result.get());
    }
    JEQ_TRY(keep);
    if (*keep) {
      JEQ_TRY(kept.push(held.take()));
    }
  }
  return kept.into_list();
}

Result<Value, RunError> builtin_map(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  if (!args.has_keywords() && args.positional_count() < 2) {
    release_args(heap, args);
    return err(type_error("map() must have at least two arguments."));
  }
  BoundArgs<2> bound(kMapSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto function_v = bound.take_required(0);
  JEQ_TRY(function_v);
  OwnedValue function(heap, *function_v);
  auto first_v = bound.take_required(1);
  JEQ_TRY(first_v);
  OwnedValue first(heap, *first_v);

  auto first_walk = open_walk(vm, first.get());
  JEQ_TRY(first_walk);
  Collected others(heap);  // the further iterators
  for (const Value& iterable : bound.var_positional) {
    auto it = get_iter(vm, iterable);
    JEQ_TRY(it);
    JEQ_TRY(others.push(*it));
  }
  Collected results(heap);
  // A pack of one value goes to the function as a sort's keys do, with no
  // pack bound.
  ItemCaller one_item(vm, "map()", function.get());
  auto call_with = [&](ArgValues call_args) -> Result<Value, RunError> {
    if (call_args.form == ArgValues::Form::One) {
      call_args.form = ArgValues::Form::Empty;
      return one_item.call(call_args.first);
    }
    return call_value_to_completion(vm, "map()", clone_ref(function.get(), heap), std::move(call_args));
  };
  // Over one iterable the general step's pack of one value holds the
  // vector its first push grew, charged until the call returns (the pack's
  // vector goes with the statement that made the call): the same charge,
  // refused or collected the same way, is made and given back around the
  // call, with no block.
  const uint64_t one_pack_bytes = block_charge(ValueVec::grown_capacity(1), sizeof(Value));
  while (others.items.empty()) {
    auto item = (*first_walk)->next();
    JEQ_TRY(item);
    if (!*item) return results.into_list();
    if (auto room = heap.account().charge(one_pack_bytes); !room.ok()) {
      heap.release(**item);
      return err(room.error().into_run_error());
    }
    auto r = one_item.call(**item);
    heap.account().credit(one_pack_bytes);
    JEQ_TRY(r);
    JEQ_TRY(results.push(*r));
  }
  // Two or more iterables: a pack of their items per call.
  while (true) {
    auto item = (*first_walk)->next();
    JEQ_TRY(item);
    if (!*item) break;
    Collected pass(heap);
    JEQ_TRY(pass.push(**item));
    bool exhausted = false;
    for (size_t i = 0; i < others.items.size() && !exhausted; ++i) {
      auto next = next_heap_iterator(vm, others.items[i]);
      JEQ_TRY(next);
      if (!*next) {
        exhausted = true;
      } else if (auto pushed = pass.push(**next); !pushed.ok()) {
        return err(pushed.take_error());
      }
    }
    if (exhausted) break;
    auto r = call_with(ArgValues::from_vec(std::move(pass.items)));
    JEQ_TRY(r);
    JEQ_TRY(results.push(*r));
  }
  return results.into_list();
}

Result<Value, RunError> builtin_next(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kNextSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto it_v = bound.take_required(0);
  JEQ_TRY(it_v);
  OwnedValue it(heap, *it_v);
  auto item = next_heap_iterator(vm, it.get());
  JEQ_TRY(item);
  if (*item) return **item;
  if (std::optional<Value> d = bound.take(1)) return *d;
  ExceptionRaise stop;
  stop.exc.exc_type = ExcType::StopIteration;
  return err(RunError::exc(std::move(stop)));
}

// The general path makes the iterator (its slot and charge), reserves the
// items' block, copies the items (too few for a clock reading), frees the
// iterator and places the list in the slot the iterator had (the top free
// id, or the next new one either way). When the iterator's record and the
// block fit under the bound together no charge on the way collects or
// refuses, so only the list's placement is left to see: the iterator's
// charge comes and goes unseen, and the collection trigger is told of it.
// A sequence held elsewhere too outlives both of its releases, which then
// only lower its count, as one release here does.
HeapId reversed_short_sequence(Heap& heap, const Value& seq) {
  if (!seq.is(ValueKind::Ref)) return 0;
  const HeapId id = seq.as_ref();
  const HeapObject& o = heap.get(id);
  ItemsPtr source = nullptr;
  if (const List* l = o.get<List>()) {
    source = &l->items;
  } else if (const Tuple* t = o.get<Tuple>()) {
    source = &t->items;
  } else {
    return 0;
  }
  const size_t n = source->size();
  if (n >= kReversedQuickItems || heap.refcount(id) < 2) return 0;
  MemoryAccount& account = heap.account();
  const uint64_t needed = Heap::kSlotUnits * Heap::kChargeUnit + block_charge(n, sizeof(Value));
  if (account.live() > account.bound() || needed > account.bound() - account.live()) return 0;
  ValueVec items;
  if (auto r = items.reserve_first(account, n); !r.ok()) return 0;
  heap.count_passing_container();
  const Value* from = source->data();
  bool has_refs = false;
  for (size_t k = n; k-- > 0;) {
    const Value v = from[k];
    if (v.is(ValueKind::Ref)) {
      heap.inc_ref(v.as_ref());
      has_refs = true;
    }
    push_reserved(items, v);
  }
  heap.release(seq);
  auto made = heap.allocate_list(std::move(items), has_refs);
  if (!made.ok()) [[unlikely]]
    fatal("a list refused a charge found to fit");
  return *made;
}

Result<Value, RunError> reversed_direct(Vm& vm, BuiltinFunctionKind, Value seq, Value) {
  Heap& heap = vm.heap();
  // Only lists and tuples are taken there, both reversible.
  if (const HeapId quick = reversed_short_sequence(heap, seq)) return Value::ref(quick);
  if (!reversible(vm, seq)) {
    const std::string name = vm.type_name_of(seq);
    heap.release(seq);
    return err(type_error("'" + name + "' object is not reversible"));
  }
  auto items = collect_iterable(vm, seq);
  JEQ_TRY(items);
  std::reverse(items->data(), items->data() + items->size());
  return new_list_value(heap, std::move(*items));
}

Result<Value, RunError> builtin_reversed(Vm& vm, ArgValues args) {
  BoundArgs<1> bound(kReversedSignature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto seq = bound.take_required(0);
  JEQ_TRY(seq);
  return reversed_direct(vm, BuiltinFunctionKind::Reversed, *seq, Value());
}

Result<Value, RunError> builtin_zip(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kZipSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  bool strict = false;
  if (std::optional<Value> s = bound.take(0)) {
    OwnedValue held(heap, *s);
    auto truth = vm.truth(*s);
    JEQ_TRY(truth);
    strict = *truth;
  }
  const size_t n = bound.var_positional.size();
  if (n == 2) {
    const auto a = listed_items(heap, bound.var_positional[0]);
    const auto b = listed_items(heap, bound.var_positional[1]);
    if (a && b && (!strict || a->size() == b->size())) {
      return listed_pairs(vm, std::min(a->size(), b->size()), [&](size_t k, Value* pair) {
        pair[0] = clone_ref((*a)[k], heap);
        pair[1] = clone_ref((*b)[k], heap);
      });
    }
  }
  std::vector<std::unique_ptr<Walk>> walks;
  walks.reserve(n);
  for (const Value& iterable : bound.var_positional) {
    auto w = open_walk(vm, iterable);
    JEQ_TRY(w);
    walks.push_back(std::move(*w));
  }
  Collected results(heap);
  while (n > 0) {
    if (Result<Value, RunError> row = Value(); zip_listed_row(heap, walks, row)) {
      JEQ_TRY(row);
      JEQ_TRY(results.push(*row));
      continue;
    }
    Collected pass(heap);
    if (auto room = pass.items.reserve(heap.account(), n); !room.ok()) return err(room.error().into_run_error());
    size_t ended = n;
    for (size_t i = 0; i < n; ++i) {
      if (Value v; walks[i]->take_listed(v)) {
        push_reserved(pass.items, v);
        continue;
      }
      auto item = walks[i]->next();
      JEQ_TRY(item);
      if (!*item) {
        ended = i;
        break;
      }
      push_reserved(pass.items, **item);
    }
    if (ended == n) {
      auto tuple = new_tuple_value(heap, std::move(pass.items));
      JEQ_TRY(tuple);
      JEQ_TRY(results.push(*tuple));
      continue;
    }
    if (!strict) break;
    if (ended > 0) return err(zip_strict_error(ended + 1, "shorter", ended));
    for (size_t k = 1; k < n; ++k) {
      auto probe = walks[k]->next();
      JEQ_TRY(probe);
      if (*probe) {
        heap.release(**probe);
        return err(zip_strict_error(k + 1, "longer", k));
      }
    }
    break;
  }
  return results.into_list();
}

Result<Value, RunError> builtin_enumerate(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  const size_t given = args.positional_count();
  const size_t keywords = args.has_keywords() ? args.keywords.size() : 0;
  if (given + keywords > 2) {
    release_args(heap, args);
    return err(too_many_args_error("enumerate", 2, given + keywords, false));
  }
  if (given + keywords == 0) {
    release_args(heap, args);
    return err(type_error("enumerate() missing required argument 'iterable'"));
  }
  // Which keyword name each keyword must carry, by position.
  auto keyword_error = [&](const Value& name, std::string_view expected) -> std::optional<RunError> {
    const KwargName k = arg_name_string_id(name, heap);
    if (k.kind == KwargName::Kind::NotStr) return type_error("keywords must be strings");
    const std::string_view text = k.text(vm.interns());
    if (text != expected)
      return type_error("'" + std::string(text) + "' is an invalid keyword argument for enumerate()");
    return std::nullopt;
  };
  std::optional<Value> iterable;
  std::optional<Value> start;
  if (given >= 1) iterable = args.positional_at(0);
  if (given == 2) start = args.positional_at(1);
  std::optional<RunError> refused;
  if (given == 1 && keywords == 1) {
    refused = keyword_error(args.keywords.name(0), "start");
    start = args.keywords.value(0);
  } else if (given == 0 && keywords == 1) {
    refused = keyword_error(args.keywords.name(0), "iterable");
    iterable = args.keywords.value(0);
  } else if (given == 0 && keywords == 2) {
    const KwargName first = arg_name_string_id(args.keywords.name(0), heap);
    const bool first_is_start = first.kind != KwargName::Kind::NotStr && first.text(vm.interns()) == "start";
    refused = keyword_error(args.keywords.name(0), first_is_start ? "start" : "iterable");
    if (!refused) refused = keyword_error(args.keywords.name(1), first_is_start ? "iterable" : "start");
    start = args.keywords.value(first_is_start ? 0 : 1);
    iterable = args.keywords.value(first_is_start ? 1 : 0);
  }
  if (refused) {
    release_args(heap, args);
    return err(std::move(*refused));
  }
  // The pack's references stay with it until the walk is done.
  struct PackHold {
    Heap& heap;
    ArgValues& args;
    ~PackHold() { release_args(heap, args); }
  } hold{heap, args};
  int64_t first_index = 0;
  const bool start_taken = !start || start->is(ValueKind::Bool) || start->is(ValueKind::Int);
  if (start && start->is(ValueKind::Bool)) first_index = start->as_bool() ? 1 : 0;
  if (start && start->is(ValueKind::Int)) first_index = start->as_int();
  // A list or tuple's iterator cannot fail, so the start is examined
  // first; a count past the 64-bit range takes the walk's big integers.
  if (const auto items = listed_items(heap, *iterable);
      items && start_taken && (first_index <= 0 || items->size() <= static_cast<uint64_t>(INT64_MAX - first_index))) {
    return listed_pairs(vm, items->size(), [&](size_t k, Value* pair) {
      pair[0] = Value::integer(first_index + static_cast<int64_t>(k));
      pair[1] = clone_ref((*items)[k], heap);
    });
  }
  auto walk = open_walk(vm, *iterable);
  JEQ_TRY(walk);
  if (!start_taken) {
    return err(type_error("'" + vm.type_name_of(*start) + "' object cannot be interpreted as an integer"));
  }
  Collected results(heap);
  for (__int128 n = first_index;; ++n) {
    Value item;
    if (!(*walk)->take_listed(item)) {
      auto next = (*walk)->next();
      JEQ_TRY(next);
      if (!*next) break;
      item = **next;
    }
    // Past the 64-bit range the count goes on as a big integer.
    Value count = Value::integer(static_cast<int64_t>(n));
    if (n > INT64_MAX) [[unlikely]] {
      auto big = long_int_value_from_i128(heap, n);
      if (!big.ok()) {
        heap.release(item);
        return err(big.take_error());
      }
      count = *big;
    }
    heap.prefetch_free_slot(kRowsAhead);
    auto pair = new_pair_value(heap, count, item);
    JEQ_TRY(pair);
    JEQ_TRY(results.push(*pair));
  }
  return results.into_list();
}

}  // namespace jeq::interp
