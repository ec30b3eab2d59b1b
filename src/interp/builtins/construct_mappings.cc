// dict(), collections.defaultdict() and Counter().
#include <memory>
#include <optional>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/builtins/construct.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/ops/arg_errors.h"
#include "interp/types/collection_build.h"

namespace jeq::interp {
namespace {

// Constructs dict, defaultdict and Counter on the same Dict payload, told apart by its kind.
// dict_init binds a pack and fills a plain dict; defaultdict first splits off its factory, runs
// dict_init on the rest and then attaches the kind. Counter works the other way round: it sets the
// kind, puts the empty dict on the heap and fills it there. Each reference is handed to the dict
// or released on failure, so release_pairs starts at the first pair not yet handed over.
void release_pairs(Heap& heap, const RunVec<ValuePair>& pairs, size_t from) {
  for (size_t i = from; i < pairs.size(); ++i) {
    heap.release(pairs[i].first);
    heap.release(pairs[i].second);
  }
}

// The pack of a defaultdict call without its first positional value, the
// factory, which is returned beside it (none without positional values).
struct FactorySplit {
  // Empty when the call had no positional value; an explicit None is still a value here and is
  // dropped by construct_defaultdict.
  std::optional<Value> factory;
  ArgValues rest;
};
FactorySplit split_factory(ArgValues args) {
  FactorySplit out;
  switch (args.form) {
    case ArgValues::Form::Empty:
    case ArgValues::Form::Kwargs: out.rest = std::move(args); return out;
    case ArgValues::Form::One: out.factory = args.first; return out;
    case ArgValues::Form::Two:
      out.factory = args.first;
      out.rest = ArgValues::one(args.second);
      return out;
    case ArgValues::Form::ArgsKwargs: break;
  }
  // This form may carry keywords alone, so slot 0 is read only if it exists. defaultdict(int,
  // pairs, a=1) gives the factory int and a rest of pairs and a=1.
  if (!args.positional.empty()) {
    out.factory = args.positional[0];
    args.positional.erase(0, 1);
  }
  out.rest = ArgValues::with_keywords(std::move(args.positional), std::move(args.keywords));
  return out;
}

}  // namespace

Result<Value, RunError> dict_init(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kDictSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  const std::optional<Value> source = bound.take(0);
  // Once moved out of the bound arguments, the pairs are this function's to release.
  RunVec<ValuePair> keywords = std::move(bound.var_keyword);
  Dict d;
  // The second parameter is the first pair the dict has not taken: 0 before the keyword loop, i +
  // 1 inside it, because dict_set_item consumes pair i even when it fails.
  auto fail = [&](RunError e, size_t keywords_from) -> Result<Value, RunError> {
    release_pairs(heap, keywords, keywords_from);
    dict_drop(d, heap);
    return err(std::move(e));
  };
  if (source) {
    if (auto filled = types::dict_update_from_source(vm, d, *source); !filled.ok()) {
      return fail(filled.take_error(), 0);
    }
  }
  // Keywords go in after the source and so win over it: dict({'a': 1}, a=2) gives {'a': 2}. The
  // value they displace comes back to be released.
  for (size_t i = 0; i < keywords.size(); ++i) {
    auto replaced = dict_set_item(d, keywords[i].first, keywords[i].second, vm);
    if (!replaced.ok()) return fail(replaced.take_error(), i + 1);
    if (*replaced) heap.release(**replaced);
  }
  return heap.new_object(std::move(d));
}

Result<Value, RunError> construct_dict(Vm& vm, ArgValues args) { return dict_init(vm, std::move(args)); }

Result<Value, RunError> construct_defaultdict(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  FactorySplit split = split_factory(std::move(args));
  std::optional<Value> factory = split.factory;
  // None means no factory, and it holds no reference to release.
  if (factory && factory->is(ValueKind::None)) factory.reset();
  // Checked before the dict is filled, so a bad factory is reported without touching the source.
  // Factory and rest are separate owners by now and are released separately.
  if (factory && !value_is_callable(*factory, heap)) {
    heap.release(*factory);
    release_args(heap, split.rest);
    return err(exc_error(ExcType::TypeError, "first argument must be callable or None"));
  }
  auto made = dict_init(vm, std::move(split.rest));
  if (!made.ok()) {
    if (factory) heap.release(*factory);
    return made;
  }
  Dict* d = heap.get(made->as_ref()).get<Dict>();
  if (d == nullptr) fatal("dict construction gave no dict");
  d->kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::DefaultDict, factory});
  // The factory is a heap reference held by the dict itself, so the flag is needed even when no
  // key or value is one.
  if (factory && factory->is(ValueKind::Ref)) d->has_refs = true;
  return made;
}

Result<Value, RunError> construct_counter(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  const size_t positional = args.positional_count();
  // The reported count includes the receiver, hence the + 1: Counter(a, b) counts as 3 against a
  // limit of 2.
  if (positional >= 2) {
    release_args(heap, args);
    return err(exc_error(ExcType::TypeError, too_many_positional_error("Counter.__init__", 1, 2, positional + 1, 0)));
  }
  std::optional<Value> source;
  if (positional == 1) {
    source = args.positional_at(0);
    // The value now lives in source, so its slot is dropped without a release.
    if (args.form == ArgValues::Form::ArgsKwargs) args.positional.clear();
  }
  KwargsValues keywords = std::move(args.keywords);
  Dict counter;
  counter.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::Counter, std::nullopt});
  auto made = heap.new_object(std::move(counter));
  if (!made.ok()) {
    if (source) heap.release(*source);
    keywords.release(heap);
    return made;
  }
  // Guards the new counter while it is filled: a failed update releases it, and take() hands it
  // out on success.
  OwnedValue owned(heap, *made);
  JEQ_TRY(types::counter_update_from(vm, made->as_ref(), source, std::move(keywords), false));
  return owned.take();
}

}  // namespace jeq::interp
