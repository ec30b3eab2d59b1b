// The methods of sets, frozensets and the dict views. The algebra works on
// a private storage built from the argument; the comparison methods work
// on private copies of both sides, so __eq__ code cannot disturb their walks.
#include <string>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/heap/hash.h"
#include "interp/heap/set_storage.h"
#include "interp/ops/set_algebra.h"
#include "interp/types/container_methods.h"
#include "interp/types/kind_rows.h"
#include "interp/types/method_args.h"
#include "interp/vm/subscript.h"

namespace jeq::interp::types {
namespace {

using Algebra = Result<SetStorage, RunError> (*)(InterpContext&, const SetStorage&, const SetStorage&, bool);

// Drops the flag it is given, because set_intersection takes none, and so fits the Algebra
// signature beside set_union and the others.
Result<SetStorage, RunError> intersection(InterpContext& ctx, const SetStorage& a, const SetStorage& b, bool) {
  return set_intersection(ctx, a, b);
}

// Whatever is not a Set is read as a FrozenSet with no check, so the id must name one of the two.
// The reference points into the heap object; callers ask for it again at each use instead of
// keeping it.
SetStorage& storage_of(Heap& heap, HeapId id) {
  HeapObject& o = heap.get(id);
  if (Set* s = o.get<Set>()) return s->storage;
  return o.get<FrozenSet>()->storage;
}

Result<Value, RunError> wrap(Heap& heap, SetStorage s, bool frozen) {
  if (frozen) return heap.new_object(FrozenSet{std::move(s), 0});
  return heap.new_object(Set{std::move(s)});
}

// The qualified name used for argument errors: label(true, "union") gives "frozenset.union".
std::string label(bool frozen, std::string_view method) {
  return std::string(frozen ? "frozenset." : "set.") + std::string(method);
}

// The one argument of a method as a private storage: a set or frozenset
// copied without rehashing, any other iterable converted.
Result<SetStorage, RunError> argument_storage(Vm& vm, ArgValues args, const std::string& label) {
  auto arg = exactly_one_arg(std::move(args), label, vm.heap());
  JEQ_TRY(arg);
  // Holds the argument while it is converted and lets go of it on both outcomes.
  OwnedValue x(vm.heap(), *arg);
  return set_from_operand(vm, x.get());
}

// Compares heap ids, not contents: a different set with equal elements is not the set itself.
bool is_itself(const Value& v, HeapId id) { return v.is(ValueKind::Ref) && v.as_ref() == id; }

// `as_operator` names the operator whose answer for the set with itself
// the method shares.
Result<CallResult, RunError> algebra_method(Vm& vm, HeapId id, ArgValues args, bool frozen, std::string_view name,
                                            Algebra op, BinaryOp as_operator) {
  Heap& heap = vm.heap();
  auto arg = exactly_one_arg(std::move(args), label(frozen, name), heap);
  JEQ_TRY(arg);
  OwnedValue x(heap, *arg);
  // Stays empty until one of the two paths below has produced an answer, which may be an error.
  std::optional<Result<SetStorage, RunError>> result;
  // For s.union(s) the operator is BinaryOp::Or, and the argument is not converted to a second
  // storage on this path.
  if (is_itself(x.get(), id)) result = set_with_itself(heap, as_operator, storage_of(heap, id));
  // Tests the result instead of using an else, so the general path runs whenever there is still no
  // answer.
  if (!result) {
    auto other = set_from_operand(vm, x.get());
    JEQ_TRY(other);
    // Owns the converted elements while op reads them. The set's own side is read in place, unlike
    // in compare_method, which clones it.
    OwnedSet b(heap, std::move(*other));
    result = op(vm, storage_of(heap, id), b.get(), false);
  }
  if (!result->ok()) return err(result->take_error());
  // The kind of the result follows the receiver, not the argument: a frozenset's union with a set
  // is a frozenset.
  auto made = wrap(heap, std::move(**result), frozen);
  JEQ_TRY(made);
  return returned(*made);
}

enum class Compare : uint8_t { Subset, Superset, Disjoint };

Result<CallResult, RunError> compare_method(Vm& vm, HeapId id, ArgValues args, bool frozen, std::string_view name,
                                            Compare kind) {
  Heap& heap = vm.heap();
  auto other = argument_storage(vm, std::move(args), label(frozen, name));
  JEQ_TRY(other);
  OwnedSet theirs(heap, std::move(*other));
  // Cloned only after the argument was converted. Converting an iterable can run user code that
  // changes this set, and the comparison then sees the set as that code left it.
  auto own_copy = set_clone(storage_of(heap, id), heap);
  if (!own_copy.ok()) return err(own_copy.error().into_run_error());
  OwnedSet own(heap, std::move(*own_copy));
  // A superset test is the subset test with the sides swapped: {1, 2, 3}.issuperset([1, 2]) asks
  // whether {1, 2} is a subset of {1, 2, 3}, and answers True.
  Result<bool, RunError> answer = kind == Compare::Subset     ? set_is_subset(vm, own.get(), theirs.get())
                                  : kind == Compare::Superset ? set_is_subset(vm, theirs.get(), own.get())
                                                              : set_is_disjoint(vm, own.get(), theirs.get());
  JEQ_TRY(answer);
  return returned(Value::boolean(*answer));
}

Result<CallResult, RunError> copy(Vm& vm, HeapId id, ArgValues args, bool frozen) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), label(frozen, "copy"), heap));
  // A frozenset is cloned as well, so its copy is a new object and not the same one with another
  // reference.
  auto cloned = set_clone(storage_of(heap, id), heap);
  if (!cloned.ok()) return err(cloned.error().into_run_error());
  auto made = wrap(heap, std::move(*cloned), frozen);
  JEQ_TRY(made);
  return returned(*made);
}

// The direct entries (see set_method_rows) hold the bodies the packed
// calls run too; the element is consumed.
//
// The general entries are out of line, so that the quick ones set up no
// frame for their results and errors.
[[gnu::noinline]] DirectAnswer add_general(Vm& vm, const Value& set, Value v) {
  // set_add takes v over whether it succeeds or fails, so neither way out releases it here.
  auto added = set_add(storage_of(vm.heap(), set.as_ref()), v, vm);
  if (!added.ok()) return park_error(added.take_error());
  return Value::none();
}

// The last parameter is unused; it is there because the function is handed out as a DirectMethod.
DirectAnswer add_direct(Vm& vm, const Value& set, Value v, Value) {
  // An int or a str most often decides without the general entry's result.
  if (set_add_quick(storage_of(vm.heap(), set.as_ref()), v, vm) != IntElement::Undecided) return Value::none();
  // Reached only when the quick path answered Undecided. That answer must leave v unconsumed,
  // since the general entry takes it over here.
  return add_general(vm, set, v);
}

Result<CallResult, RunError> add(Vm& vm, HeapId id, ArgValues args) {
  return call_with_one_arg(vm, id, std::move(args), "set.add", add_direct);
}

[[gnu::noinline]] DirectAnswer remove_general(Vm& vm, const Value& set, Value v, bool missing_is_error) {
  Heap& heap = vm.heap();
  // Removing only looks at the key and does not consume it as set_add does. It must also outlive
  // the removal, because the KeyError below is built from it.
  OwnedValue key(heap, v);
  auto removed = set_remove_value(storage_of(heap, set.as_ref()), key.get(), vm);
  if (!removed.ok()) return park_error(removed.take_error());
  // This is the only difference between remove and discard: a missing element is an error for the
  // first and ignored by the second.
  if (!*removed && missing_is_error) return park_error(key_error_new(vm, key.get()));
  return Value::none();
}

DirectAnswer remove_value(Vm& vm, const Value& set, Value v, bool missing_is_error) {
  Heap& heap = vm.heap();
  const IntElement r = set_remove_quick(storage_of(heap, set.as_ref()), v, vm);
  // A quick Absent settles discard but not remove. For remove the general entry looks the element
  // up again and raises the KeyError, so that error is built in one place.
  if (r == IntElement::Removed || (r == IntElement::Absent && !missing_is_error)) {
    // The quick removal leaves v with its caller, unlike set_add_quick. Falling through must not
    // release it, since remove_general becomes its owner.
    heap.release(v);
    return Value::none();
  }
  return remove_general(vm, set, v, missing_is_error);
}

DirectAnswer remove_direct(Vm& vm, const Value& set, Value v, Value) { return remove_value(vm, set, v, true); }
DirectAnswer discard_direct(Vm& vm, const Value& set, Value v, Value) { return remove_value(vm, set, v, false); }

Result<CallResult, RunError> remove(Vm& vm, HeapId id, ArgValues args, bool missing_is_error) {
  return missing_is_error ? call_with_one_arg(vm, id, std::move(args), "set.remove", remove_direct)
                          : call_with_one_arg(vm, id, std::move(args), "set.discard", discard_direct);
}

Result<CallResult, RunError> pop(Vm& vm, HeapId id, ArgValues args) {
  JEQ_TRY(check_no_args(std::move(args), "set.pop", vm.heap()));
  // The element leaves the storage together with its reference, which passes on to the caller;
  // that is why it is neither cloned nor released here. An empty set gives no value and ends in
  // the KeyError.
  std::optional<Value> v = set_pop_last(storage_of(vm.heap(), id));
  if (!v) return err(exc_error(ExcType::KeyError, "pop from an empty set"));
  return returned(*v);
}

Result<CallResult, RunError> clear(Vm& vm, HeapId id, ArgValues args) {
  JEQ_TRY(check_no_args(std::move(args), "set.clear", vm.heap()));
  set_clear(storage_of(vm.heap(), id), vm.heap());
  return returned_none();
}

Result<CallResult, RunError> update(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = exactly_one_arg(std::move(args), "set.update", heap);
  JEQ_TRY(arg);
  OwnedValue x(heap, *arg);
  // Its own elements are there already: nothing is compared.
  if (is_itself(x.get(), id)) return returned_none();
  // The whole argument is converted before the first element is added, so an iterable that fails
  // halfway adds nothing to the set.
  auto from = set_from_operand(vm, x.get());
  JEQ_TRY(from);
  OwnedSet elements(heap, std::move(*from));
  RunVec<SetEntry> entries = std::move(elements.get().entries());
  // The loop below hands the entries out one by one. Emptying the owned set keeps its destructor
  // from releasing the same values a second time.
  elements.get().raw_entries = RunVec<SetEntry>();
  for (size_t i = 0; i < entries.size(); ++i) {
    // The storage is looked up anew in each turn, because adding an element can run __eq__ code
    // and no reference should be kept across that.
    auto added = set_add(storage_of(heap, id), entries[i].value, vm);
    if (!added.ok()) {
      // Entry i was already consumed by the failed set_add, so releasing starts after it. With
      // four entries and a failure at i = 1, entries 2 and 3 are released, while entry 0 stays in
      // the set.
      for (size_t j = i + 1; j < entries.size(); ++j) heap.release(entries[j].value);
      return err(added.take_error());
    }
  }
  return returned_none();
}

// The methods sets and frozensets share.
std::optional<Result<CallResult, RunError>> shared_method(Vm& vm, HeapId id, StaticString m, ArgValues& args,
                                                          bool frozen) {
  // args comes by reference and is moved from only in a case that matches. The default leaves it
  // whole, so set_call_attr can still pass it to another method.
  switch (m) {
    case StaticString::Copy: return copy(vm, id, std::move(args), frozen);
    case StaticString::Union: return algebra_method(vm, id, std::move(args), frozen, "union", set_union, BinaryOp::Or);
    case StaticString::Intersection:
      return algebra_method(vm, id, std::move(args), frozen, "intersection", intersection, BinaryOp::And);
    case StaticString::Difference:
      return algebra_method(vm, id, std::move(args), frozen, "difference", set_difference, BinaryOp::Sub);
    case StaticString::SymmetricDifference:
      return algebra_method(vm, id, std::move(args), frozen, "symmetric_difference", set_symmetric_difference,
                            BinaryOp::Xor);
    case StaticString::Issubset: return compare_method(vm, id, std::move(args), frozen, "issubset", Compare::Subset);
    case StaticString::Issuperset:
      return compare_method(vm, id, std::move(args), frozen, "issuperset", Compare::Superset);
    case StaticString::Isdisjoint:
      return compare_method(vm, id, std::move(args), frozen, "isdisjoint", Compare::Disjoint);
    default: return std::nullopt;
  }
}

// Sets only: a frozenset has none of these methods.
DirectMethod set_direct_method(StringId name, size_t argc) {
  // The id is checked before the cast below, which only makes sense for static strings. All three
  // direct methods take exactly one argument, so any other count gets no direct entry.
  if (!is_static_string_id(name) || argc != 1) return nullptr;
  switch (static_cast<StaticString>(name)) {
    case StaticString::Add: return add_direct;
    case StaticString::Remove: return remove_direct;
    case StaticString::Discard: return discard_direct;
    default: return nullptr;
  }
}

}  // namespace

void set_method_rows(KindRows& rows) { rows.machine_of(HeapKind::Set).direct_method = set_direct_method; }

Result<CallResult, RunError> set_call_attr(Vm& vm, HeapId set, const AttrName& name, ArgValues args) {
  const bool frozen = vm.heap().get(set).kind() == HeapKind::FrozenSet;
  if (const std::optional<StaticString> m = method_id(name)) {
    // Tried first for both kinds. For a frozenset's "add" it yields nothing, the block for sets is
    // skipped, and the call ends in no_such_method under the type name "frozenset".
    if (auto shared = shared_method(vm, set, *m, args, frozen)) return std::move(*shared);
    if (!frozen) {
      switch (*m) {
        case StaticString::Add: return add(vm, set, std::move(args));
        case StaticString::Remove: return remove(vm, set, std::move(args), true);
        case StaticString::Discard: return remove(vm, set, std::move(args), false);
        case StaticString::Pop: return pop(vm, set, std::move(args));
        case StaticString::Clear: return clear(vm, set, std::move(args));
        case StaticString::Update: return update(vm, set, std::move(args));
        default: break;
      }
    }
  }
  return no_such_method(vm, frozen ? "frozenset" : "set", name, args);
}

Result<CallResult, RunError> dict_view_call_attr(Vm& vm, HeapId view, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  const HeapObject& o = heap.get(view);
  const bool items = o.kind() == HeapKind::DictItems;
  // isdisjoint is the only method answered here, and only for keys and items; a values view is
  // turned away whatever the name.
  if (o.kind() == HeapKind::DictValues || method_id(name) != StaticString::Isdisjoint) {
    const char* type = o.kind() == HeapKind::DictValues ? "dict_values" : items ? "dict_items" : "dict_keys";
    return no_such_method(vm, type, name, args);
  }
  // Values views have already left, so a view that is not of items is one of keys. The dict's id
  // is copied out, and the object reference is not used after this.
  const HeapId dict = items ? o.get<DictItems>()->dict : o.get<DictKeys>()->dict;
  auto arg = exactly_one_arg(std::move(args), items ? "dict_items.isdisjoint" : "dict_keys.isdisjoint", heap);
  JEQ_TRY(arg);
  OwnedValue x(heap, *arg);
  // Built before the argument is iterated, the other way round from compare_method: code run by
  // that iteration can change the dict, but not this copy.
  auto own = items ? dict_items_to_set(vm, dict) : dict_keys_to_set(vm, dict);
  JEQ_TRY(own);
  OwnedSet mine(heap, std::move(*own));
  auto other = set_from_iterable(vm, x.get(), kOperandEntryBytes);
  JEQ_TRY(other);
  OwnedSet theirs(heap, std::move(*other));
  auto answer = set_is_disjoint(vm, mine.get(), theirs.get());
  JEQ_TRY(answer);
  return returned(Value::boolean(*answer));
}

}  // namespace jeq::interp::types
