// Displays, comprehension appends, ** merging and f-strings.
#include <string>

#include "base/fatal.h"
#include "interp/heap/dict.h"
#include "interp/heap/set_storage.h"
#include "interp/ops/displays.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"
#include "interp/vm/format.h"
#include "interp/vm/handlers.h"
#include "interp/vm/hot_ops.h"
#include "interp/vm/text.h"

namespace jeq::interp {

namespace {

// Builds a display from the top `n` values: they leave the stack only once
// the result exists, so a refusal leaves them to the unwinding.
template <class Make>
Step build_from_stack(Vm& vm, size_t n, Make make) {
  // Once popped, the values belong to this vector and then to make, which receives them by move.
  // Nothing here puts them back if make fails.
  auto items = vm.pop_values(n);
  if (!items.ok()) return vm.raise(items.take_error());
  auto made = make(std::move(*items));
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

Step op_build_list(Vm& vm) {
  // The operand is the number of items, and new_list takes the popped vector over as it is.
  return build_from_stack(vm, vm.read_u16(), [&vm](ValueVec items) { return new_list(vm, std::move(items)); });
}

// The items are copied once, straight from the stack into the tuple's
// block; as in build_from_stack they leave the stack only once the block
// exists, and a refused slot releases them with the tuple.
Step op_build_tuple(Vm& vm) {
  // Zero items and a count larger than the stack leave for the general path, so the pointer
  // arithmetic below works only on a range that exists.
  const size_t n = vm.read_u16();
  if (n == 0 || n > vm.stack.size()) [[unlikely]]
    return build_from_stack(vm, n, [&vm](ValueVec items) { return new_tuple(vm, std::move(items)); });
  Heap& heap = vm.heap();
  const Value* first = vm.stack.end() - n;
  bool refs = false;
  // Records whether at least one item is a Ref, because allocate_tuple is told this instead of
  // scanning again. For (1, 2) without heap values it stays false; one Ref among the items makes
  // it true.
  for (size_t i = 0; i < n; ++i) refs = refs || first[i].is(ValueKind::Ref);
  // The copy comes before the truncate: if it is refused, the stack still holds the items. After
  // it the vector owns them, so the slots are dropped without a release.
  auto items = ValueVec::copy_of(heap.account(), first, n);
  if (!items.ok()) return vm.raise(items.error().into_run_error());
  vm.stack.truncate(vm.stack.size() - n);
  auto id = heap.allocate_tuple(std::move(*items), refs);
  if (!id.ok()) return vm.raise(id.error().into_run_error());
  vm.push(Value::ref(*id));
  return Step::Continue;
}

// The operand counts pairs, not values: with n = 3, six values are popped as one flat vector, and
// dict_of_pairs gets n as well.
Step op_build_dict(Vm& vm) {
  const uint16_t n = vm.read_u16();
  return build_from_stack(vm, size_t{n} * 2, [&vm, n](ValueVec flat) { return dict_of_pairs(vm, std::move(flat), n); });
}

Step op_build_set(Vm& vm) {
  return build_from_stack(vm, vm.read_u16(), [&vm](ValueVec items) { return set_of_items(vm, std::move(items)); });
}

Step op_set_add(Vm& vm) {
  // The depth is applied after the pop, so it counts from the stack without the new item. The set
  // itself stays on the stack throughout.
  const uint8_t d = vm.read_u8();
  const Value v = vm.pop();
  const Value& target = vm.at_depth(d);
  // The popped item has no guard here, so each early return has to release it by hand.
  if (!target.is(ValueKind::Ref)) {
    vm.heap().release(v);
    return vm.internal("SetAdd: expected set ref on stack");
  }
  HeapPtr p = vm.heap().read_ptr(target.as_ref());
  Set* set = p.get<Set>();
  if (set == nullptr) {
    p.close();
    vm.heap().release(v);
    return vm.internal("SetAdd: expected set on heap");
  }
  // No path after this call releases v, so set_add has to take it over on success and on failure
  // alike. The pointer is closed before an error is raised.
  auto r = set_add(set->storage, v, vm);
  p.close();
  if (!r.ok()) return vm.raise(r.take_error());
  return Step::Continue;
}

Step op_dict_set_item(Vm& vm) {
  const uint8_t d = vm.read_u8();
  // The value lies above its key, so it is popped first. Both are unguarded, and the refusal
  // branch below must release the two of them.
  const Value v = vm.pop();
  const Value k = vm.pop();
  const Value& target = vm.at_depth(d);
  if (!target.is(ValueKind::Ref) || vm.heap().get(target.as_ref()).get<Dict>() == nullptr) {
    // Noted before the releases, since target only refers to a stack slot and the message still
    // depends on its kind.
    const bool is_ref = target.is(ValueKind::Ref);
    vm.heap().release(k);
    vm.heap().release(v);
    return vm.internal(is_ref ? "DictSetItem: expected dict on heap" : "DictSetItem: expected dict ref on stack");
  }
  HeapPtr p = vm.heap().read_ptr(target.as_ref());
  auto r = dict_set_item(*p.get<Dict>(), k, v, vm);
  p.close();
  if (!r.ok()) return vm.raise(r.take_error());
  // The store may hand back a value, which is then owned here. It is released only after the
  // dict's pointer has been closed.
  if (*r) vm.heap().release(**r);
  return Step::Continue;
}

// Unlike the set and dict versions, this takes the list off the stack too, so each way out must
// either push it back or release it.
Step op_list_extend(Vm& vm) {
  const Value iterable = vm.pop();
  const Value list = vm.pop();
  Result<void, RunError> r;
  if (!has_iter_protocol(vm, iterable)) {
    // Two wordings for a value that cannot be iterated: one that instance_has_iter accepts gets
    // the plain not-iterable error, while others get the "Value after *" text, ending for example
    // in "not int".
    r = err(instance_has_iter(vm, iterable)
                ? not_iterable_error(vm.type_name_of(iterable))
                : exc_error(ExcType::TypeError, "Value after * must be an iterable, not " + vm.type_name_of(iterable)));
  } else if (auto items = collect_iterable(vm, vm.copy(iterable)); !items.ok()) {
    r = err(items.take_error());
  } else {
    if (!list.is(ValueKind::Ref)) fatal("list_extend: expected List on heap");
    r = list_append_items(vm.heap(), list.as_ref(), std::move(*items));
  }
  vm.heap().release(iterable);
  if (!r.ok()) {
    vm.heap().release(list);
    return vm.raise(r.take_error());
  }
  vm.push(list);
  return Step::Continue;
}

Step op_set_extend(Vm& vm) {
  const uint8_t d = vm.read_u8();
  const Value iterable = vm.pop();
  // The guard covers the refusal, which still needs the value for its type name. take() then
  // passes it on to collect_iterable and leaves the guard with nothing to release.
  OwnedValue owned(vm.heap(), iterable);
  if (!has_iter_protocol(vm, iterable)) return vm.raise(not_iterable_error(vm.type_name_of(iterable)));
  auto items = collect_iterable(vm, owned.take());
  if (!items.ok()) return vm.raise(items.take_error());
  // Looked up after the items are collected, so that no reference into the stack is held across
  // that call.
  const Value& target = vm.at_depth(d);
  if (!target.is(ValueKind::Ref)) {
    fatal("internal error: entered unreachable code: SetExtend: target is always a Ref — compiler invariant");
  }
  auto r = set_add_items(vm, target.as_ref(), std::move(*items));
  if (!r.ok()) return vm.raise(r.take_error());
  return Step::Continue;
}

Step op_list_to_tuple(Vm& vm) {
  const Value list = vm.pop();
  if (!list.is(ValueKind::Ref)) return vm.internal("ListToTuple: expected list ref");
  if (vm.heap().get(list.as_ref()).get<List>() == nullptr) {
    vm.heap().release(list);
    return vm.internal("ListToTuple: expected list");
  }
  // tuple_of_list consumes the list, which is why neither outcome below releases it.
  auto tuple = tuple_of_list(vm.heap(), list);
  if (!tuple.ok()) return vm.raise(tuple.take_error());
  vm.push(*tuple);
  return Step::Continue;
}

Step op_dict_update(Vm& vm) {
  const uint8_t d = vm.read_u8();
  const Value mapping = vm.pop();
  OwnedValue owned(vm.heap(), mapping);
  // There are three outcomes: an error in the Result, an empty optional for a value that is not a
  // mapping, or the pairs. The mapping is only borrowed and goes with its guard at return.
  auto pairs = dict_pairs_of(vm.heap(), mapping);
  if (!pairs.ok()) return vm.raise(pairs.take_error());
  if (!*pairs)
    return vm.raise(exc_error(ExcType::TypeError, "'" + vm.type_name_of(mapping) + "' object is not a mapping"));
  const Value& target = vm.at_depth(d);
  if (!target.is(ValueKind::Ref)) {
    fatal("internal error: entered unreachable code: DictUpdate: target is always a Ref — compiler invariant");
  }
  auto r = dict_store_pairs(vm, target.as_ref(), std::move(**pairs));
  if (!r.ok()) return vm.raise(r.take_error());
  return Step::Continue;
}

// Shared by both merge instructions. The mapping lies above kwargs; both are popped, and kwargs is
// pushed back only after a full merge. fname goes into the error for a non-mapping and on to
// merge_keyword_pairs.
Step dict_merge(Vm& vm, const std::string& fname) {
  const Value mapping = vm.pop();
  const Value kwargs = vm.pop();
  OwnedValue owned_mapping(vm.heap(), mapping);
  auto pairs = dict_pairs_of(vm.heap(), mapping);
  // The three refusals share one release of kwargs, which has no guard yet. The order of the tests
  // matters: pairs is dereferenced only once it is known to be ok, and only the last case holds
  // collected pairs that must be released.
  if (!pairs.ok() || !*pairs || !kwargs.is(ValueKind::Ref)) {
    vm.heap().release(kwargs);
    if (!pairs.ok()) return vm.raise(pairs.take_error());
    if (!*pairs) return vm.raise(dict_merge_not_mapping_error(fname, vm.type_name_of(mapping)));
    release_dict_pairs(vm.heap(), **pairs);
    return vm.internal("DictMerge: expected dict ref");
  }
  // From here a failed merge drops kwargs through the guard, and take() on success moves it back
  // to the stack.
  OwnedValue owned_kwargs(vm.heap(), kwargs);
  auto r = merge_keyword_pairs(vm, kwargs.as_ref(), std::move(**pairs), fname);
  if (!r.ok()) return vm.raise(r.take_error());
  vm.push(owned_kwargs.take());
  return Step::Continue;
}

Step op_dict_merge(Vm& vm) {
  const uint16_t id = vm.read_u16();
  return dict_merge(vm, id == kNoMergeName ? "<unknown>" : std::string(vm.name_text(id)));
}

Step op_method_dict_merge(Vm& vm) {
  const uint16_t id = vm.read_u16();
  // Must be read before dict_merge pops, because the depth of 3 counts the mapping and kwargs
  // still on the stack. A receiver type "list" and a name "extend" give "list.extend".
  const std::string receiver = vm.type_name_of(vm.at_depth(3));
  return dict_merge(vm, receiver + "." + (id == kNoMergeName ? "<unknown>" : std::string(vm.name_text(id))));
}

// The parts are strs already (FormatValue made them so): they are read in
// place on the stack, and leave it once joined.
Step op_build_fstring(Vm& vm) {
  const uint16_t n = vm.read_u16();
  // Keeps the subtraction below from wrapping: with 2 values on the stack and n = 3, first would
  // become a huge index.
  if (n > vm.stack.size()) Vm::stack_underflow();
  const size_t first = vm.stack.size() - n;
  auto text = join_fstring_parts(text_env(vm), vm.stack, first, n);
  // Runs before the result is checked, so the parts leave the stack whether or not the join
  // succeeded.
  vm.truncate_stack(first);
  if (!text.ok()) return vm.raise(text.take_error());
  return push_new_str(vm, std::move(*text));
}

Step op_format_value(Vm& vm) {
  const uint8_t flags = vm.read_u8();
  std::optional<Value> spec_value;
  // The spec, when the flag announces one, lies above the value and must be popped first. It is
  // handed to format_field and not released here, whereas the value is only lent and goes with its
  // guard.
  if (flags & kFormatHasSpec) spec_value = vm.pop();
  const Value v = vm.pop();
  OwnedValue owned(vm.heap(), v);
  auto text = format_field(vm, v, spec_value, flags & 3, (flags & kFormatStaticSpec) != 0);
  if (!text.ok()) return vm.raise(text.take_error());
  vm.push(*text);
  return Step::Continue;
}

}  // namespace

// A full item block (the growth is charged first) and the compiler's
// broken invariants.
Step hot::list_append_slow(Vm& vm, uint8_t depth, Value v) {
  // The value arrives already off the stack and owned by this call, so each refusal below releases
  // it.
  const Value& target = vm.at_depth(depth);
  if (!target.is(ValueKind::Ref)) {
    vm.heap().release(v);
    return vm.internal("ListAppend: expected list ref on stack");
  }
  List* list = vm.heap().get(target.as_ref()).get<List>();
  if (list == nullptr) {
    vm.heap().release(v);
    return vm.internal("ListAppend: expected list on heap");
  }
  // A refused growth does not take v over, hence the release in the failure branch.
  auto grown = list->items.push_back(vm.heap().account(), v);
  if (!grown.ok()) {
    vm.heap().release(v);
    return vm.raise(grown.error().into_run_error());
  }
  // Set only after the push succeeded, and never cleared here: one Ref marks the list, and later
  // plain values leave the mark in place.
  if (v.is(ValueKind::Ref)) list->has_refs = true;
  return Step::Continue;
}

void add_collection_handlers(HandlerTable& t) {
  // Handlers are stored by the opcode's numeric value, so the table must reach the largest one set
  // here. ListAppend gets hot::list_append, not the slow routine above.
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::BuildList, op_build_list);
  set(Opcode::BuildTuple, op_build_tuple);
  set(Opcode::BuildDict, op_build_dict);
  set(Opcode::BuildSet, op_build_set);
  set(Opcode::ListAppend, hot::list_append);
  set(Opcode::SetAdd, op_set_add);
  set(Opcode::DictSetItem, op_dict_set_item);
  set(Opcode::ListExtend, op_list_extend);
  set(Opcode::SetExtend, op_set_extend);
  set(Opcode::ListToTuple, op_list_to_tuple);
  set(Opcode::DictUpdate, op_dict_update);
  set(Opcode::DictMerge, op_dict_merge);
  set(Opcode::MethodDictMerge, op_method_dict_merge);
  set(Opcode::BuildFString, op_build_fstring);
  set(Opcode::FormatValue, op_format_value);
}

}  // namespace jeq::interp
