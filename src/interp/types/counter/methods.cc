// Counter's own methods over a snapshot of its entries, and fromkeys.
#include <memory>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/heap/dict.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/dispatch.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/types/counter/order.h"
#include "interp/types/dict/dict_class.h"
#include "interp/types/method_args.h"
#include "interp/vm/iter.h"

namespace jeq::interp::types {
namespace {

// Totals below this skip the separate precheck in counter_elements and meet the memory limit only
// when the list's storage is reserved.
constexpr uint64_t kElementsCheckFrom = 6251;

RunError not_integer_error(Vm& vm, const Value& v) {
  return exc_error(ExcType::TypeError, "'" + vm.type_name_of(v) + "' object cannot be interpreted as an integer");
}

// most_common's n: none for no limit.
Result<std::optional<uint64_t>, RunError> most_common_limit(Vm& vm, const Value& n) {
  // Negative limits become 0, so most_common(-3) is an empty list. A big integer is too large to
  // bound any real Counter, so a positive one means no limit and a negative one means 0.
  if (n.is(ValueKind::None)) return std::optional<uint64_t>();
  if (n.is(ValueKind::Bool)) return std::optional<uint64_t>(n.as_bool() ? 1 : 0);
  if (n.is(ValueKind::Int)) return std::optional<uint64_t>(n.as_int() > 0 ? static_cast<uint64_t>(n.as_int()) : 0);
  if (const BigInt* big = big_int_of(vm, n)) {
    return big->sign() == BigIntSign::Negative ? std::optional<uint64_t>(0) : std::optional<uint64_t>();
  }
  return err(not_integer_error(vm, n));
}

}  // namespace

Result<CallResult, RunError> counter_most_common(Vm& vm, HeapId counter, ArgValues args) {
  Heap& heap = vm.heap();
  if (args.has_keywords()) {
    release_args(heap, args);
    return err(no_keywords_error("most_common"));
  }
  const size_t given = args.positional_count();
  if (given > 1) {
    release_args(heap, args);
    return err(check_at_most_args("most_common", 1, given));
  }
  std::optional<uint64_t> limit;
  if (given == 1) {
    // The argument is owned from here on, so it is released even when it turns out not to be an
    // integer.
    OwnedValue n(heap, args.first);
    auto l = most_common_limit(vm, n.get());
    JEQ_TRY(l);
    limit = *l;
  }
  // The tuples come from this snapshot: ordering counts may run user code
  // that changes the Counter.
  auto entries = dict_entries_snapshot(heap, counter);
  JEQ_TRY(entries);
  struct Release {
    Heap& heap;
    EntrySnapshot& e;
    ~Release() { release_snapshot(heap, e); }
  } release{heap, *entries};
  // `counts` runs parallel to the snapshot: the indices that come back from the sort are used
  // directly on `entries`. The sort consumes the counts, which is why they are cloned.
  ValueVec counts;
  if (auto room = counts.reserve(heap.account(), entries->size()); !room.ok()) {
    return err(room.error().into_run_error());
  }
  for (const ValuePair& p : *entries) push_reserved(counts, clone_ref(p.second, heap));
  auto order = counter_sorted_order(vm, std::move(counts));
  JEQ_TRY(order);
  // A limit beyond the number of entries is cut to it: 10 asked of 4 entries takes 4, and no limit
  // starts from UINT64_MAX and also ends at 4.
  const uint64_t take = std::min<uint64_t>(limit.value_or(UINT64_MAX), order->size());
  ValueVec tuples;
  if (auto room = tuples.reserve(heap.account(), take); !room.ok()) return err(room.error().into_run_error());
  for (uint64_t i = 0; i < take; ++i) {
    const ValuePair& p = (*entries)[(*order)[i]];
    auto pair = new_pair_value(heap, clone_ref(p.first, heap), clone_ref(p.second, heap));
    if (!pair.ok()) {
      // Tuples already built belong to nobody else yet; the snapshot is released by its guard.
      release_all(heap, tuples);
      return err(pair.take_error());
    }
    push_reserved(tuples, *pair);
  }
  auto list = new_list_value(heap, std::move(tuples));
  JEQ_TRY(list);
  return returned(*list);
}

// Works in two passes: the first checks every count and adds up the positive ones, the second
// repeats each key that often. Counts of 2, -1 and True give a total of 3: the first key twice,
// the third once. Neither loop calls interpreted code, so the entries are read in place without a
// snapshot.
Result<CallResult, RunError> counter_elements(Vm& vm, HeapId counter, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "elements", heap));
  const Dict& d = *heap.get(counter).get<Dict>();
  uint64_t total = 0;
  for (const DictEntry& e : d.entries) {
    int64_t n = 0;
    if (e.value.is(ValueKind::Bool)) {
      n = e.value.as_bool() ? 1 : 0;
    } else if (e.value.is(ValueKind::Int)) {
      n = e.value.as_int();
    } else if (big_int_of(vm, e.value) != nullptr) {
      return err(exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"));
    } else {
      return err(not_integer_error(vm, e.value));
    }
    // The sum sticks at UINT64_MAX instead of wrapping, since a wrapped total would reserve too
    // little for the unchecked pushes below.
    if (n > 0) total = static_cast<uint64_t>(n) > UINT64_MAX - total ? UINT64_MAX : total + static_cast<uint64_t>(n);
  }
  if (total >= kElementsCheckFrom) {
    JEQ_TRY(memory_precheck(heap, value_bytes(total)));
  }
  ValueVec items;
  if (auto room = items.reserve(heap.account(), total); !room.ok()) return err(room.error().into_run_error());
  for (const DictEntry& e : d.entries) {
    // Calling as_int is valid for anything but a Bool because the first pass returned an error for
    // every other kind.
    const int64_t n = e.value.is(ValueKind::Bool) ? (e.value.as_bool() ? 1 : 0) : e.value.as_int();
    for (int64_t i = 0; i < n; ++i) push_reserved(items, clone_ref(e.key, heap));
  }
  auto list = new_list_value(heap, std::move(items));
  JEQ_TRY(list);
  return returned(*list);
}

// Adds from int 0 in entry order with the general addition, so an empty Counter gives 0 and
// non-integer counts work if they can be added. The snapshot is needed because such an addition
// may run code that changes the Counter.
Result<CallResult, RunError> counter_total(Vm& vm, HeapId counter, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "total", heap));
  auto entries = dict_entries_snapshot(heap, counter);
  JEQ_TRY(entries);
  OwnedValue sum(heap, Value::integer(0));
  for (size_t i = 0; i < entries->size(); ++i) {
    auto next = binary_value(heap, vm.interns(), BinaryOp::Add, sum.get(), (*entries)[i].second);
    if (!next.ok()) {
      release_snapshot(heap, *entries);
      return err(next.take_error());
    }
    sum.replace(*next);
  }
  release_snapshot(heap, *entries);
  return returned(sum.take());
}

// Reading an absent key answers 0 and stores nothing.
Result<Value, RunError> counter_missing(Vm&, HeapId, const Value&) { return Value::integer(0); }

// Fails whatever the arguments are; they are still owned here and must be released first.
Result<CallResult, RunError> counter_fromkeys(Vm& vm, ArgValues args) {
  release_args(vm.heap(), args);
  return err(
      exc_error(ExcType::NotImplementedError, "Counter.fromkeys() is undefined.  Use Counter(iterable) instead."));
}

Result<Value, RunError> dict_fromkeys(Vm& vm, ArgValues args, bool defaultdict) {
  Heap& heap = vm.heap();
  auto a = one_or_two_args(std::move(args), "fromkeys", heap);
  JEQ_TRY(a);
  OwnedValue iterable(heap, a->first);
  OwnedValue value(heap, a->second.value_or(Value::none()));
  auto made = heap.new_object(Dict{});
  JEQ_TRY(made);
  OwnedValue dict(heap, *made);
  auto it = get_iter(vm, iterable.get());
  JEQ_TRY(it);
  OwnedValue iterator(heap, *it);
  IterReader reader(vm, iterator.get());
  for (;;) {
    auto key = reader.next();
    JEQ_TRY(key);
    if (!*key) break;
    // The dict is fetched again on each round because advancing the iterator may run user code.
    // All keys share the one value object, each entry holding its own reference, and a repeated
    // key hands back the value it replaced for release.
    auto stored = dict_set_item(*heap.get(dict.get().as_ref()).get<Dict>(), **key, clone_ref(value.get(), heap), vm);
    JEQ_TRY(stored);
    if (*stored) heap.release(**stored);
  }
  // The flavour is attached only after filling, so the loop works on a plain dict.
  if (defaultdict) heap.get(dict.get().as_ref()).get<Dict>()->kind = std::make_unique<DictKind>();
  return dict.take();
}

}  // namespace jeq::interp::types
