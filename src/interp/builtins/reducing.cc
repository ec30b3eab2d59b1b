// max, min, sum and sorted: folds over an iterable that finish inside the
// call, key functions run to completion.
#include <string>
#include <utility>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/builtins/builtins.h"
#include "interp/heap/names.h"
#include "interp/ops/compare.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/dispatch.h"
#include "interp/ops/seq.h"
#include "interp/types/sort.h"
#include "interp/vm/iter.h"

namespace jeq::interp {
namespace {

RunError type_error(std::string message) { return exc_error(ExcType::TypeError, std::move(message)); }

// TypeError "sum() can't sum {} [use {}.join(seq) instead]".
RunError sum_str_error(std::string_view noun, std::string_view empty) {
  return type_error("sum() can't sum " + std::string(noun) + " [use " + std::string(empty) + ".join(seq) instead]");
}

// The items of a fold's iterator (borrowed): a list iterator's are taken
// in place as a reader takes them, with its time check before every 64th
// step, and its end is the iterator's own step; every other iterator is read
// through a reader. The iterator keeps its list alive, and both stay in
// their slots, so the two are found once.
class FoldItems {
 public:
  FoldItems(Vm& vm, const Value& iterator) : vm_(vm), iterator_(iterator), reader_(vm, iterator) {
    if (!iterator.is(ValueKind::Ref)) return;
    Heap& heap = vm.heap();
    list_iterator_ = heap.get(iterator.as_ref()).get<ListIterator>();
    if (list_iterator_ != nullptr) list_ = heap.get(list_iterator_->list).get<List>();
  }

  // The next item (owned), none at the end.
  Result<std::optional<Value>, RunError> next() {
    if (list_ == nullptr) return reader_.next();
    if (auto t = vm_.heap().tracker().check_time_every_64(steps_); !t.ok()) return err(t.error().into_run_error());
    ++steps_;
    if (list_iterator_->position < list_->items.size()) {
      return std::optional<Value>(vm_.copy(list_->items[list_iterator_->position++]));
    }
    return iter_advance(vm_, iterator_.as_ref());
  }

  // Takes a list's items in place while `fold` accepts them, each a step of
  // the walk with its time check; the items are borrowed, so no code may run
  // in `fold`. Any other iterator takes none here.
  template <class Fold>
  Result<void, RunError> fold_in_place(Fold fold) {
    if (list_ == nullptr) return {};
    const ResourceTracker& tracker = vm_.heap().tracker();
    while (list_iterator_->position < list_->items.size()) {
      if (!fold(list_->items[list_iterator_->position])) break;
      if (auto t = tracker.check_time_every_64(steps_); !t.ok()) return err(t.error().into_run_error());
      ++steps_;
      ++list_iterator_->position;
    }
    return {};
  }

 private:
  Vm& vm_;
  Value iterator_;
  IterReader reader_;
  ListIterator* list_iterator_ = nullptr;
  const List* list_ = nullptr;
  uint64_t steps_ = 0;
};

// The candidates of min and max: the values of several positional
// arguments, or the items of the one iterable.
class Candidates {
 public:
  Candidates(Vm& vm, ValueVec values) : vm_(vm), values_(std::move(values)) {}
  ~Candidates() {
    for (; next_ < values_.size(); ++next_) vm_.heap().release(values_[next_]);
    reader_.reset();  // closes the guard before the iterator may go
    if (iterator_) vm_.heap().release(*iterator_);
  }

  Result<void, RunError> open_iterable() {
    auto it = get_iter(vm_, values_[0]);
    vm_.heap().release(values_[0]);
    next_ = values_.size();
    JEQ_TRY(it);
    iterator_ = *it;
    reader_.emplace(vm_, *iterator_);
    return {};
  }
  template <class Fold>
  Result<void, RunError> fold_in_place(Fold fold) {
    if (reader_) return reader_->fold_in_place(fold);
    return {};
  }
  Result<std::optional<Value>, RunError> next() {
    if (reader_) return reader_->next();
    if (next_ == values_.size()) return std::optional<Value>();
    return std::optional<Value>(values_[next_++]);
  }

 private:
  Vm& vm_;
  ValueVec values_;
  size_t next_ = 0;
  std::optional<Value> iterator_;
  std::optional<FoldItems> reader_;
};

// Whether two values are both ints or both floats.
bool ordered_in_place(const Value& a, const Value& b) {
  return (a.is(ValueKind::Int) && b.is(ValueKind::Int)) || (a.is(ValueKind::Float) && b.is(ValueKind::Float));
}

// a < b of two ints or two floats.
bool number_before(const Value& a, const Value& b) {
  return a.is(ValueKind::Int) ? a.as_int() < b.as_int() : a.as_float() < b.as_float();
}

}  // namespace

Result<Value, RunError> min_max(Vm& vm, ValueVec positional, std::optional<Value> key,
                                std::optional<Value> default_value, bool is_min) {
  Heap& heap = vm.heap();
  const std::string_view name = is_min ? "min" : "max";
  OwnedValue key_held(heap, key.value_or(Value::none()));
  OwnedValue default_held(heap, default_value.value_or(Value::none()));
  const size_t count = positional.size();
  Candidates candidates(vm, std::move(positional));
  if (count == 0) return err(type_error(std::string(name) + " expected at least 1 argument, got 0"));
  if (count > 1 && default_value) {
    return err(
        type_error("Cannot specify a default for " + std::string(name) + "() with multiple positional arguments"));
  }
  if (count == 1) {
    JEQ_TRY(candidates.open_iterable());
  }
  const bool keyed = key && !key->is(ValueKind::None);
  const std::string context = std::string(name) + "() key argument";
  ItemCaller key_caller(vm, context, key.value_or(Value::none()));
  auto key_of = [&](const Value& v) -> Result<Value, RunError> {
    if (!keyed) return clone_ref(v, heap);
    return key_caller.call(clone_ref(v, heap));
  };
  auto first = candidates.next();
  JEQ_TRY(first);
  if (!*first) {
    if (default_value) return default_held.take();
    return err(exc_error(ExcType::ValueError, std::string(name) + "() iterable argument is empty"));
  }
  OwnedValue best(heap, **first);
  auto best_key_v = key_of(best.get());
  JEQ_TRY(best_key_v);
  OwnedValue best_key(heap, *best_key_v);
  const PyOrdering wanted = is_min ? PyOrdering::Less : PyOrdering::Greater;
  // Without a key, two ints or two floats order as they stand (a NaN is
  // never greater nor less, as the general order says), and neither owns a
  // reference: a list's run of them is folded in place.
  auto better = [&](const Value& item, const Value& than) {
    return is_min ? number_before(item, than) : number_before(than, item);
  };
  while (true) {
    if (!keyed) {
      Value b = best.get();
      bool moved = false;
      auto folded = candidates.fold_in_place([&](const Value& item) {
        if (!ordered_in_place(item, b)) return false;
        if (better(item, b)) {
          b = item;
          moved = true;
        }
        return true;
      });
      if (moved) {
        best.replace(b);
        best_key.replace(b);
      }
      JEQ_TRY(folded);
    }
    auto next = candidates.next();
    JEQ_TRY(next);
    if (!*next) break;
    const Value item = **next;
    if (!keyed && ordered_in_place(item, best.get())) {
      if (better(item, best.get())) {
        best.replace(item);
        best_key.replace(item);
      }
      continue;
    }
    OwnedValue c(heap, item);
    auto kc_v = key_of(c.get());
    JEQ_TRY(kc_v);
    OwnedValue kc(heap, *kc_v);
    auto order = py_cmp(vm, kc.get(), best_key.get());
    JEQ_TRY(order);
    if (*order == PyOrdering::Incomparable) {
      return err(
          compare_not_supported_error(is_min ? "<" : ">", vm.type_name_of(kc.get()), vm.type_name_of(best_key.get())));
    }
    if (*order == wanted) {
      best.replace(c.take());
      best_key.replace(kc.take());
    }
  }
  return best.take();
}

Result<Value, RunError> builtin_min_max(Vm& vm, BuiltinFunctionKind kind, ArgValues args) {
  const bool is_min = kind == BuiltinFunctionKind::Min;
  BoundArgs<2> bound(is_min ? kMinSignature : kMaxSignature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  std::optional<Value> key = bound.take(0);
  std::optional<Value> default_value = bound.take(1);
  return min_max(vm, std::move(bound.var_positional), key, default_value, is_min);
}

Result<Value, RunError> builtin_sum(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kSumSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto iterable_v = bound.take_required(0);
  JEQ_TRY(iterable_v);
  OwnedValue total(heap, bound.take(1).value_or(Value::integer(0)));
  auto it = get_iter(vm, *iterable_v);
  heap.release(*iterable_v);
  JEQ_TRY(it);
  OwnedValue iterator(heap, *it);
  const TypeCode start_type = py_type(total.get(), heap).code;
  if (start_type == TypeCode::Str) return err(sum_str_error("strings", "''"));
  if (start_type == TypeCode::Bytes) return err(sum_str_error("bytes", "b''"));
  FoldItems reader(vm, iterator.get());
  // Ints without overflow and floats add as they stand; a list's run of
  // them is added in place.
  auto add_in_place = [](Value& t, const Value& v) {
    if (t.is(ValueKind::Int) && v.is(ValueKind::Int)) {
      int64_t r;
      if (__builtin_add_overflow(t.as_int(), v.as_int(), &r)) return false;
      t = Value::integer(r);
      return true;
    }
    if (t.is(ValueKind::Float) && v.is(ValueKind::Float)) {
      t = Value::floating(t.as_float() + v.as_float());
      return true;
    }
    return false;
  };
  while (true) {
    if (total.get().is(ValueKind::Int) || total.get().is(ValueKind::Float)) {
      Value t = total.get();
      auto folded = reader.fold_in_place([&](const Value& v) { return add_in_place(t, v); });
      total.replace(t);
      JEQ_TRY(folded);
    }
    auto item = reader.next();
    JEQ_TRY(item);
    if (!*item) return total.take();
    Value t = total.get();
    if (add_in_place(t, **item)) {
      total.replace(t);
      continue;
    }
    OwnedValue held(heap, **item);
    auto added = binary_value(heap, vm.interns(), BinaryOp::Add, total.get(), held.get());
    JEQ_TRY(added);
    total.replace(*added);
  }
}

Result<Value, RunError> builtin_sorted(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  const size_t given = args.positional_count();
  if (given != 1) {
    release_args(heap, args);
    return err(check_exact_args("sorted", 1, given));
  }
  // The positional value leaves the pack; its keywords go to the sort.
  const Value iterable = args.positional_at(0);
  ArgValues keywords;
  if (args.has_keywords()) {
    keywords = ArgValues::with_keywords(ValueVec(), std::move(args.keywords));
  }
  args.positional.release_storage();
  auto items = collect_iterable(vm, iterable);
  if (!items.ok()) {
    release_args(heap, keywords);
    return err(items.take_error());
  }
  auto sorted = sort_values(vm, "sorted() key argument", items->data(), items->size(), std::move(keywords));
  if (!sorted.ok()) {
    for (const Value& v : *items) heap.release(v);
    return err(sorted.take_error());
  }
  return new_list_value(heap, std::move(*items));
}

Result<Value, RunError> min_max_of_two(Vm& vm, BuiltinFunctionKind kind, Value a, Value b) {
  const bool is_min = kind == BuiltinFunctionKind::Min;
  Heap& heap = vm.heap();
  OwnedValue first(heap, a);
  OwnedValue second(heap, b);
  // The second candidate against the best so far, as the general fold
  // compares them.
  auto order = py_cmp(vm, second.get(), first.get());
  JEQ_TRY(order);
  if (*order == PyOrdering::Incomparable) {
    return err(
        compare_not_supported_error(is_min ? "<" : ">", vm.type_name_of(second.get()), vm.type_name_of(first.get())));
  }
  if (*order == (is_min ? PyOrdering::Less : PyOrdering::Greater)) return second.take();
  return first.take();
}

}  // namespace jeq::interp
