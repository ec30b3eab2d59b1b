// max, min, sum and sorted: folds over an iterable that finish inside the
// call, key functions run to completion.
#include <string>
#include <utility>

#include "base/result.h"
#include "interp/args/bind.h"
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

// The items of a list or a tuple, read in place by the folds below.
const ValueVec* folded_items(Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return nullptr;
  const HeapObject& o = heap.get(v.as_ref());
  if (const List* l = o.get<List>()) return &l->items;
  if (const Tuple* t = o.get<Tuple>()) return &t->items;
  return nullptr;
}

// The candidates of min and max: the values of several positional
// arguments, or the items of the one iterable.
class Candidates {
 public:
  Candidates(Vm& vm, ValueVec values) : vm_(vm), values_(std::move(values)) {}
  ~Candidates() {
    for (; next_ < values_.size(); ++next_) vm_.heap().release(values_[next_]);
    reader_.reset();  // closes the guard before the iterator may go
    if (iterator_) vm_.heap().release(*iterator_);
    if (sequence_) vm_.heap().release(*sequence_);
  }

  Result<void, RunError> open_iterable() {
    if (folded_items(vm_.heap(), values_[0]) != nullptr) {
      sequence_ = values_[0];
      next_ = values_.size();
      return {};
    }
    auto it = get_iter(vm_, values_[0]);
    vm_.heap().release(values_[0]);
    next_ = values_.size();
    JEQ_TRY(it);
    iterator_ = *it;
    reader_.emplace(vm_, *iterator_);
    return {};
  }
  Result<std::optional<Value>, RunError> next() {
    if (sequence_) return next_item();
    if (reader_) return reader_->next();
    if (next_ == values_.size()) return std::optional<Value>();
    return std::optional<Value>(values_[next_++]);
  }

 private:
  // A list or tuple is read in place as its iterator would read it: its
  // length anew at every step (a key function may change the list), the
  // time limit at the reader's steps, and nothing after its end.
  Result<std::optional<Value>, RunError> next_item() {
    Heap& heap = vm_.heap();
    if (auto t = heap.tracker().check_time_every_64(steps_); !t.ok()) return err(t.error().into_run_error());
    ++steps_;
    const ValueVec* items = ended_ ? nullptr : folded_items(heap, *sequence_);
    if (items == nullptr || position_ >= items->size()) {
      ended_ = true;
      return std::optional<Value>();
    }
    return std::optional<Value>(clone_ref((*items)[position_++], heap));
  }

  Vm& vm_;
  ValueVec values_;
  size_t next_ = 0;
  std::optional<Value> iterator_;
  std::optional<IterReader> reader_;
  std::optional<Value> sequence_;
  uint64_t position_ = 0;
  uint64_t steps_ = 0;
  bool ended_ = false;
};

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
  auto key_of = [&](const Value& v) -> Result<Value, RunError> {
    if (!keyed) return clone_ref(v, heap);
    return call_value_to_completion(vm, context, clone_ref(*key, heap), ArgValues::one(clone_ref(v, heap)));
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
  while (true) {
    auto next = candidates.next();
    JEQ_TRY(next);
    if (!*next) break;
    OwnedValue c(heap, **next);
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

Result<Value, RunError> builtin_sum(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kSumSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto iterable_v = bound.take_required(0);
  JEQ_TRY(iterable_v);
  OwnedValue iterable(heap, *iterable_v);
  OwnedValue total(heap, bound.take(1).value_or(Value::integer(0)));
  const ValueVec* items = folded_items(heap, iterable.get());
  std::optional<OwnedValue> iterator;
  if (items == nullptr) {
    auto it = get_iter(vm, iterable.get());
    JEQ_TRY(it);
    iterator.emplace(heap, *it);
  }
  const TypeCode start_type = py_type(total.get(), heap).code;
  if (start_type == TypeCode::Str) return err(sum_str_error("strings", "''"));
  if (start_type == TypeCode::Bytes) return err(sum_str_error("bytes", "b''"));
  // Adds a borrowed item to the total: ints without overflow and floats as
  // they stand, everything else by the operator's rules.
  auto add = [&](const Value& v) -> Result<void, RunError> {
    const Value& t = total.get();
    if (t.is(ValueKind::Int) && v.is(ValueKind::Int)) {
      int64_t r;
      if (!__builtin_add_overflow(t.as_int(), v.as_int(), &r)) {
        total.replace(Value::integer(r));
        return {};
      }
    } else if (t.is(ValueKind::Float) && v.is(ValueKind::Float)) {
      total.replace(Value::floating(t.as_float() + v.as_float()));
      return {};
    }
    auto added = binary_value(heap, vm.interns(), BinaryOp::Add, total.get(), v);
    JEQ_TRY(added);
    total.replace(*added);
    return {};
  };
  if (items != nullptr) {
    // Adding runs no code of the program, so the sequence cannot change
    // under the walk; the time limit is read at the steps an iterator's
    // reader reads it.
    for (uint64_t i = 0;; ++i) {
      if (auto t = heap.tracker().check_time_every_64(i); !t.ok()) return err(t.error().into_run_error());
      if (i >= items->size()) return total.take();
      JEQ_TRY(add((*items)[i]));
    }
  }
  IterReader reader(vm, iterator->get());
  while (true) {
    auto item = reader.next();
    JEQ_TRY(item);
    if (!*item) return total.take();
    OwnedValue held(heap, **item);
    JEQ_TRY(add(held.get()));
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

}  // namespace jeq::interp
