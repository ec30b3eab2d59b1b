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
  std::optional<IterReader> reader_;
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
  IterReader reader(vm, iterator.get());
  while (true) {
    auto item = reader.next();
    JEQ_TRY(item);
    if (!*item) return total.take();
    // Ints without overflow and floats add as they stand.
    const Value& t = total.get();
    const Value& v = **item;
    if (t.is(ValueKind::Int) && v.is(ValueKind::Int)) {
      int64_t r;
      if (!__builtin_add_overflow(t.as_int(), v.as_int(), &r)) {
        total.replace(Value::integer(r));
        continue;
      }
    } else if (t.is(ValueKind::Float) && v.is(ValueKind::Float)) {
      total.replace(Value::floating(t.as_float() + v.as_float()));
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
