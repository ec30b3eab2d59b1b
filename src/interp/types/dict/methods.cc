// The methods of dicts, defaultdicts and Counters (one heap kind told apart
// by its kind record), and of the dict views. Lookups go through the
// guarded lookup; entries change only after a lookup has returned.
#include <algorithm>
#include <cstring>
#include <memory>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/heap/dict.h"
#include "interp/heap/guarded_find.h"
#include "interp/ops/arg_errors.h"
#include "interp/ops/dict_walk.h"
#include "interp/ops/seq.h"
#include "interp/types/collection_build.h"
#include "interp/types/container_methods.h"
#include "interp/types/dict/dict_class.h"
#include "interp/types/kind_rows.h"
#include "interp/types/method_args.h"
#include "interp/vm/subscript.h"

namespace jeq::interp::types {
namespace {

Dict& dict_of(Heap& heap, HeapId id) { return *heap.get(id).get<Dict>(); }

bool is_counter(const Dict& d) { return d.kind != nullptr && d.kind->tag == DictKind::Tag::Counter; }
bool is_defaultdict(const Dict& d) { return d.kind != nullptr && d.kind->tag == DictKind::Tag::DefaultDict; }

std::string_view kind_type_name(const Dict& d) {
  if (d.kind == nullptr) return "dict";
  return d.kind->tag == DictKind::Tag::Counter ? "Counter" : "collections.defaultdict";
}

// get(key, default=None), and setdefault, which stores the default under
// a missing key: with the hash and the miss of its one lookup where hashing
// runs no code, else through the store, which hashes the key again. Key and
// default are consumed. The direct entries (see dict_method_rows) hold the
// bodies the packed calls run too.
// The lookup that may run code, or a missing key whose entry needs room
// charged: out of line, so that the quick lookup's frame stays small.
[[gnu::noinline]] Result<Value, RunError> get_or_store_general(Vm& vm, const Value& dict, Value k, Value d,
                                                               bool store_missing) {
  Heap& heap = vm.heap();
  const HeapId id = dict.as_ref();
  OwnedValue key(heap, k);
  OwnedValue fallback(heap, d);
  auto found = dict_find_key(dict_of(heap, id), key.get(), vm);
  JEQ_TRY(found);
  // Re-read: the lookup may have run interpreted code.
  Dict& target = dict_of(heap, id);
  if (found->position) return clone_ref(target.entries[*found->position].value, heap);
  if (!store_missing) return fallback.take();
  if (is_simple_value(key.get(), heap)) {
    JEQ_TRY(dict_insert_missing(target, key.take(), clone_ref(fallback.get(), heap), found->hash, vm));
    return fallback.take();
  }
  // A key with a __hash__ of its own is hashed again by the store, as the
  // method's rules say.
  auto stored = dict_set_item(target, key.take(), clone_ref(fallback.get(), heap), vm);
  JEQ_TRY(stored);
  if (*stored) heap.release(**stored);
  return fallback.take();
}

DirectAnswer get_or_store(Vm& vm, const Value& dict, Value k, Value d, bool store_missing) {
  Heap& heap = vm.heap();
  // A key found or missed with no code run: no result passes through
  // memory before the answer, and a new entry with room is filed at once.
  Dict& target = dict_of(heap, dict.as_ref());
  uint64_t hash = 0;
  const uint64_t at = quick_key_find(target.entries, target.index, k, vm, hash);
  if (at < target.entries.size()) {
    // Key and default go first: the dict, which the receiver holds, keeps
    // its entry, whose value is then copied once, whole (read field by
    // field, it was put together again a byte at a time).
    heap.release(k);
    heap.release(d);
    const Value& stored = target.entries[at].value;
    if (stored.is(ValueKind::Ref)) heap.inc_ref(stored.as_ref());
    Value found;
    std::memcpy(static_cast<void*>(&found), &stored, sizeof found);
    return found;
  }
  if (at == kKeyMissing) {
    if (!store_missing) {
      heap.release(k);
      return d;
    }
    if (dict_has_room(target)) {
      dict_file_missing(target, k, clone_ref(d, heap), hash);
      return d;
    }
  }
  return direct_answer(get_or_store_general(vm, dict, k, d, store_missing));
}

DirectAnswer get_direct(Vm& vm, const Value& dict, Value key, Value) {
  return get_or_store(vm, dict, key, Value::none(), false);
}
DirectAnswer get_default_direct(Vm& vm, const Value& dict, Value key, Value d) {
  return get_or_store(vm, dict, key, d, false);
}
DirectAnswer setdefault_direct(Vm& vm, const Value& dict, Value key, Value) {
  return get_or_store(vm, dict, key, Value::none(), true);
}
DirectAnswer setdefault_default_direct(Vm& vm, const Value& dict, Value key, Value d) {
  return get_or_store(vm, dict, key, d, true);
}

Result<CallResult, RunError> get(Vm& vm, HeapId id, ArgValues args, bool store_missing) {
  auto a = one_or_two_args(std::move(args), store_missing ? "setdefault" : "get", vm.heap());
  JEQ_TRY(a);
  return returned_answer(get_or_store(vm, Value::ref(id), a->first, a->second.value_or(Value::none()), store_missing));
}

// pop(key[, default]): key and default consumed; a missing key without a
// default is the KeyError.
DirectAnswer pop_key(Vm& vm, const Value& dict, Value k, std::optional<Value> d) {
  Heap& heap = vm.heap();
  if (k.is(ValueKind::Int)) {
    Dict& target = dict_of(heap, dict.as_ref());
    const uint64_t at = dict_find_int(target, k.as_int());
    if (at != kIntKeyUndecided && at != kIntKeyMissing) {
      if (d) heap.release(*d);
      const auto [key, value] = dict_take_at(target, at);
      heap.release(key);
      return value;
    }
    if (at == kIntKeyMissing && d) return *d;
  }
  OwnedValue key(heap, k);
  std::optional<OwnedValue> fallback;
  if (d) fallback.emplace(heap, *d);
  auto removed = dict_remove(dict_of(heap, dict.as_ref()), key.get(), vm);
  if (!removed.ok()) return park_error(removed.take_error());
  if (*removed) {
    heap.release((*removed)->first);
    return (*removed)->second;
  }
  if (fallback) return fallback->take();
  return park_error(key_error_new(vm, key.get()));
}

DirectAnswer pop_direct(Vm& vm, const Value& dict, Value key, Value) { return pop_key(vm, dict, key, std::nullopt); }
DirectAnswer pop_default_direct(Vm& vm, const Value& dict, Value key, Value d) { return pop_key(vm, dict, key, d); }

Result<CallResult, RunError> pop(Vm& vm, HeapId id, ArgValues args) {
  auto a = one_or_two_args(std::move(args), "pop", vm.heap());
  JEQ_TRY(a);
  return returned_answer(pop_key(vm, Value::ref(id), a->first, a->second));
}

Result<CallResult, RunError> popitem(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "dict.popitem", heap));
  Dict& d = dict_of(heap, id);
  if (d.entries.empty()) return err(exc_error(ExcType::KeyError, "'popitem(): dictionary is empty'"));
  const DictEntry last = d.entries.back();
  d.entries.pop_back();
  d.index.remove_position(last.hash, d.entries.size(), [&d](uint64_t p) { return d.entries[p].hash; });
  auto pair = new_pair_value(heap, last.key, last.value);
  JEQ_TRY(pair);
  return returned(*pair);
}

Result<CallResult, RunError> clear(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "dict.clear", heap));
  Dict& d = dict_of(heap, id);
  if (d.index.items() > 0) d.index.clear();
  RunVec<DictEntry> old = std::move(d.entries);
  d.entries = RunVec<DictEntry>();
  for (const DictEntry& e : old) {
    heap.release(e.key);
    heap.release(e.value);
  }
  return returned_none();
}

Result<CallResult, RunError> copy(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "dict.copy", heap));
  auto pairs = dict_entries_snapshot(heap, id);
  JEQ_TRY(pairs);
  std::unique_ptr<DictKind> kind;
  if (const DictKind* k = dict_of(heap, id).kind.get()) {
    kind = std::make_unique<DictKind>(*k);
    if (kind->default_factory && kind->default_factory->is(ValueKind::Ref)) {
      heap.inc_ref(kind->default_factory->as_ref());
    }
  }
  auto made = dict_from_pairs(std::move(*pairs), vm);
  if (!made.ok()) {
    if (kind && kind->default_factory) heap.release(*kind->default_factory);
    return err(made.take_error());
  }
  if (kind && kind->default_factory && kind->default_factory->is(ValueKind::Ref)) made->has_refs = true;
  made->kind = std::move(kind);
  auto placed = heap.new_object(std::move(*made));
  JEQ_TRY(placed);
  return returned(*placed);
}

template <class View>
Result<CallResult, RunError> view(Vm& vm, HeapId id, ArgValues args, std::string_view label) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), label, heap));
  heap.inc_ref(id);
  auto made = heap.new_object(View{id});
  JEQ_TRY(made);
  return returned(*made);
}

// Stores keyword pairs (consumed) as str keys in call order; the first
// failure releases the rest.
Result<void, RunError> store_keyword_pairs(Vm& vm, HeapId id, RunVec<ValuePair>& pairs) {
  Heap& heap = vm.heap();
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto stored = dict_set_item(dict_of(heap, id), pairs[i].first, pairs[i].second, vm);
    if (!stored.ok()) {
      for (size_t j = i + 1; j < pairs.size(); ++j) {
        heap.release(pairs[j].first);
        heap.release(pairs[j].second);
      }
      pairs.clear();
      return err(stored.take_error());
    }
    if (*stored) heap.release(**stored);
  }
  pairs.clear();
  return {};
}

Result<CallResult, RunError> update(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kDictUpdateSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  RunVec<ValuePair> keywords = std::move(bound.var_keyword);
  bound.var_keyword = RunVec<ValuePair>();
  if (std::optional<Value> source = bound.take(0)) {
    if (auto merged = dict_update_from_source(vm, dict_of(heap, id), *source); !merged.ok()) {
      for (const ValuePair& p : keywords) {
        heap.release(p.first);
        heap.release(p.second);
      }
      return err(merged.take_error());
    }
  }
  JEQ_TRY(store_keyword_pairs(vm, id, keywords));
  return returned_none();
}

// A defaultdict's miss: its factory's value, stored under the key (borrowed)
// and returned (a new reference); the KeyError without a factory.
Result<Value, RunError> defaultdict_missing(Vm& vm, HeapId dict, const Value& key) {
  Heap& heap = vm.heap();
  const Dict* d = heap.get(dict).get<Dict>();
  if (d == nullptr || d->kind == nullptr || d->kind->tag != DictKind::Tag::DefaultDict || !d->kind->default_factory) {
    return err(key_error_new(vm, key));
  }
  auto made = call_value_to_completion(vm, "default_factory", vm.copy(*d->kind->default_factory), ArgValues());
  JEQ_TRY(made);
  const Value result = *made;
  // The factory ran user code: the dict is read again (it stays alive
  // under the caller's read guard).
  auto replaced = dict_set_item(*heap.get(dict).get<Dict>(), vm.copy(key), vm.copy(result), vm);
  if (!replaced.ok()) {
    heap.release(result);
    return err(replaced.take_error());
  }
  if (*replaced) heap.release(**replaced);
  return result;
}

// dict[key] for a key a flavoured dict lacks: a Counter's rule, or a
// defaultdict's factory.
Result<Value, RunError> flavoured_missing(Vm& vm, HeapId id, const Value& key) {
  if (is_counter(dict_of(vm.heap(), id))) return counter_missing(vm, id, key);
  return defaultdict_missing(vm, id, key);
}

Result<CallResult, RunError> missing(Vm& vm, HeapId id, ArgValues args) {
  auto key = exactly_one_arg(std::move(args), "__missing__", vm.heap());
  JEQ_TRY(key);
  OwnedValue held(vm.heap(), *key);
  auto made = defaultdict_missing(vm, id, held.get());
  JEQ_TRY(made);
  return returned(*made);
}

Result<CallResult, RunError> counter_update(Vm& vm, HeapId id, ArgValues args, bool subtract) {
  Heap& heap = vm.heap();
  const size_t given = args.positional_count();
  if (given > 1) {
    release_args(heap, args);
    return err(exc_error(ExcType::TypeError, too_many_positional_error(subtract ? "Counter.subtract" : "Counter.update",
                                                                       1, 2, given + 1, 0)));
  }
  auto split = split_args(std::move(args), heap);
  JEQ_TRY(split);
  std::optional<Value> source;
  if (!split->positional.empty()) source = split->positional[0];
  JEQ_TRY(counter_update_from(vm, id, source, std::move(split->keywords), subtract));
  return returned_none();
}

// The same for every flavour: get, setdefault and pop never reach the
// default factory or the Counter's own rules.
DirectMethod dict_direct_method(StringId name, size_t argc) {
  if (!is_static_string_id(name) || argc == 0 || argc > 2) return nullptr;
  switch (static_cast<StaticString>(name)) {
    case StaticString::Get: return argc == 1 ? get_direct : get_default_direct;
    case StaticString::Setdefault: return argc == 1 ? setdefault_direct : setdefault_default_direct;
    case StaticString::Pop: return argc == 1 ? pop_direct : pop_default_direct;
    default: return nullptr;
  }
}

}  // namespace

void dict_method_rows(KindRows& rows) { rows.machine_of(HeapKind::Dict).direct_method = dict_direct_method; }

Result<CallResult, RunError> dict_call_attr(Vm& vm, HeapId dict, const AttrName& name, ArgValues args) {
  const Dict& d = dict_of(vm.heap(), dict);
  if (const std::optional<StaticString> id = method_id(name)) {
    switch (*id) {
      case StaticString::Get: return get(vm, dict, std::move(args), false);
      case StaticString::Keys: return view<DictKeys>(vm, dict, std::move(args), "dict.keys");
      case StaticString::Values: return view<DictValues>(vm, dict, std::move(args), "dict.values");
      case StaticString::Items: return view<DictItems>(vm, dict, std::move(args), "dict.items");
      case StaticString::Setdefault: return get(vm, dict, std::move(args), true);
      case StaticString::Pop: return pop(vm, dict, std::move(args));
      case StaticString::Popitem: return popitem(vm, dict, std::move(args));
      case StaticString::Clear: return clear(vm, dict, std::move(args));
      case StaticString::Copy: return copy(vm, dict, std::move(args));
      case StaticString::Fromkeys: {
        if (is_counter(d)) return counter_fromkeys(vm, std::move(args));
        auto made = dict_fromkeys(vm, std::move(args), is_defaultdict(d));
        JEQ_TRY(made);
        return returned(*made);
      }
      case StaticString::Update:
        if (is_counter(d)) return counter_update(vm, dict, std::move(args), false);
        return update(vm, dict, std::move(args));
      case StaticString::Subtract:
        if (is_counter(d)) return counter_update(vm, dict, std::move(args), true);
        break;
      case StaticString::MostCommon:
        if (is_counter(d)) return counter_most_common(vm, dict, std::move(args));
        break;
      case StaticString::Elements:
        if (is_counter(d)) return counter_elements(vm, dict, std::move(args));
        break;
      case StaticString::Total:
        if (is_counter(d)) return counter_total(vm, dict, std::move(args));
        break;
      case StaticString::DunderMissing:
        if (is_defaultdict(d)) return missing(vm, dict, std::move(args));
        break;
      default: break;
    }
  }
  return no_such_method(vm, kind_type_name(d), name, args);
}

std::optional<Result<CallResult, RunError>> dict_type_call_attr(Vm& vm, TypeCode type, const AttrName& name,
                                                                ArgValues& args) {
  if (method_id(name) != StaticString::Fromkeys) return std::nullopt;
  switch (type) {
    case TypeCode::Counter: return counter_fromkeys(vm, std::move(args));
    case TypeCode::Dict:
    case TypeCode::DefaultDict: {
      auto made = dict_fromkeys(vm, std::move(args), type == TypeCode::DefaultDict);
      if (!made.ok()) return Result<CallResult, RunError>(err(made.take_error()));
      return Result<CallResult, RunError>(returned(*made));
    }
    default: return std::nullopt;
  }
}

namespace {

// A view is true while its dict holds an entry.
template <class View>
bool dict_view_truth(const Heap& heap, const HeapObject& o) {
  return heap.dict_view_len(o.get<View>()->dict) != 0;
}

}  // namespace

void dict_rows(KindRows& rows) {
  rows.machine_of(HeapKind::Dict).missing = flavoured_missing;
  rows.machine_of(HeapKind::DictKeys).truth = dict_view_truth<DictKeys>;
  rows.machine_of(HeapKind::DictItems).truth = dict_view_truth<DictItems>;
  rows.machine_of(HeapKind::DictValues).truth = dict_view_truth<DictValues>;
}

}  // namespace jeq::interp::types
