// Displays, comprehension appends, ** merging and f-strings.
#include <string>

#include "base/fatal.h"
#include "interp/heap/dict.h"
#include "interp/heap/hash.h"
#include "interp/heap/set_storage.h"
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
  auto items = vm.pop_values(n);
  if (!items.ok()) return vm.raise(items.take_error());
  auto made = make(std::move(*items));
  if (!made.ok()) return vm.raise(made.take_error());
  vm.push(*made);
  return Step::Continue;
}

Step op_build_list(Vm& vm) {
  return build_from_stack(vm, vm.read_u16(), [&vm](ValueVec items) { return new_list(vm, std::move(items)); });
}

// The items are copied once, straight from the stack into the tuple's
// block; as in build_from_stack they leave the stack only once the block
// exists, and a refused slot releases them with the tuple.
Step op_build_tuple(Vm& vm) {
  const size_t n = vm.read_u16();
  if (n == 0 || n > vm.stack.size()) [[unlikely]]
    return build_from_stack(vm, n, [&vm](ValueVec items) { return new_tuple(vm, std::move(items)); });
  Heap& heap = vm.heap();
  const Value* first = vm.stack.end() - n;
  bool refs = false;
  for (size_t i = 0; i < n; ++i) refs = refs || first[i].is(ValueKind::Ref);
  auto items = ValueVec::copy_of(heap.account(), first, n);
  if (!items.ok()) return vm.raise(items.error().into_run_error());
  vm.stack.truncate(vm.stack.size() - n);
  auto id = heap.allocate_tuple(std::move(*items), refs);
  if (!id.ok()) return vm.raise(id.error().into_run_error());
  vm.push(Value::ref(*id));
  return Step::Continue;
}

// Releases items [from, size) of a popped vector.
void release_from(Vm& vm, const ValueVec& items, size_t from) {
  for (size_t i = from; i < items.size(); ++i) vm.heap().release(items[i]);
}

Step op_build_dict(Vm& vm) {
  const uint16_t n = vm.read_u16();
  return build_from_stack(vm, size_t{n} * 2, [&vm, n](ValueVec flat) -> Result<Value, RunError> {
    auto made = dict_with_capacity(vm.heap().account(), n);
    if (!made.ok()) {
      release_from(vm, flat, 0);
      return err(made.error().into_run_error());
    }
    auto placed = vm.heap().new_object(std::move(*made));
    if (!placed.ok()) {
      release_from(vm, flat, 0);
      return placed;
    }
    OwnedValue dict(vm.heap(), *placed);
    for (size_t i = 0; i < flat.size(); i += 2) {
      HeapPtr p = vm.heap().read_ptr(dict.get().as_ref());
      auto r = dict_set_item(*p.get<Dict>(), flat[i], flat[i + 1], vm);
      p.close();
      if (!r.ok()) {
        release_from(vm, flat, i + 2);
        return err(r.take_error());
      }
      if (*r) vm.heap().release(**r);
    }
    return dict.take();
  });
}

Step op_build_set(Vm& vm) {
  return build_from_stack(vm, vm.read_u16(), [&vm](ValueVec items) -> Result<Value, RunError> {
    auto placed = vm.heap().new_object(Set{});
    if (!placed.ok()) {
      release_from(vm, items, 0);
      return placed;
    }
    OwnedValue set(vm.heap(), *placed);
    for (size_t i = 0; i < items.size(); ++i) {
      HeapPtr p = vm.heap().read_ptr(set.get().as_ref());
      auto r = set_insert(p.get<Set>()->storage, items[i], vm);
      p.close();
      if (!r.ok()) {
        release_from(vm, items, i + 1);
        return err(r.take_error());
      }
    }
    return set.take();
  });
}

Step op_set_add(Vm& vm) {
  const uint8_t d = vm.read_u8();
  const Value v = vm.pop();
  const Value& target = vm.at_depth(d);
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
  auto r = set_add(set->storage, v, vm);
  p.close();
  if (!r.ok()) return vm.raise(r.take_error());
  return Step::Continue;
}

Step op_dict_set_item(Vm& vm) {
  const uint8_t d = vm.read_u8();
  const Value v = vm.pop();
  const Value k = vm.pop();
  const Value& target = vm.at_depth(d);
  if (!target.is(ValueKind::Ref) || vm.heap().get(target.as_ref()).get<Dict>() == nullptr) {
    const bool is_ref = target.is(ValueKind::Ref);
    vm.heap().release(k);
    vm.heap().release(v);
    return vm.internal(is_ref ? "DictSetItem: expected dict on heap" : "DictSetItem: expected dict ref on stack");
  }
  HeapPtr p = vm.heap().read_ptr(target.as_ref());
  auto r = dict_set_item(*p.get<Dict>(), k, v, vm);
  p.close();
  if (!r.ok()) return vm.raise(r.take_error());
  if (*r) vm.heap().release(**r);
  return Step::Continue;
}

Step op_list_extend(Vm& vm) {
  const Value iterable = vm.pop();
  const Value list = vm.pop();
  if (!has_iter_protocol(vm, iterable)) {
    RunError e =
        instance_has_iter(vm, iterable)
            ? not_iterable_error(vm.type_name_of(iterable))
            : exc_error(ExcType::TypeError, "Value after * must be an iterable, not " + vm.type_name_of(iterable));
    vm.heap().release(iterable);
    vm.heap().release(list);
    return vm.raise(std::move(e));
  }
  auto items = collect_iterable(vm, vm.copy(iterable));
  if (!items.ok()) {
    vm.heap().release(iterable);
    vm.heap().release(list);
    return vm.raise(items.take_error());
  }
  List* l = list.is(ValueKind::Ref) ? vm.heap().get(list.as_ref()).get<List>() : nullptr;
  if (l == nullptr) fatal("list_extend: expected List on heap");
  auto grown = l->items.append(vm.heap().account(), items->data(), items->size());
  if (!grown.ok()) {
    release_from(vm, *items, 0);
    vm.heap().release(iterable);
    vm.heap().release(list);
    return vm.raise(grown.error().into_run_error());
  }
  for (const Value& v : *items) l->has_refs = l->has_refs || v.is(ValueKind::Ref);
  vm.push(list);
  vm.heap().release(iterable);
  return Step::Continue;
}

Step op_set_extend(Vm& vm) {
  const uint8_t d = vm.read_u8();
  const Value iterable = vm.pop();
  OwnedValue owned(vm.heap(), iterable);
  if (!has_iter_protocol(vm, iterable)) {
    return vm.raise(not_iterable_error(vm.type_name_of(iterable)));
  }
  auto items = collect_iterable(vm, owned.take());
  if (!items.ok()) return vm.raise(items.take_error());
  const Value& target = vm.at_depth(d);
  if (!target.is(ValueKind::Ref)) {
    fatal("internal error: entered unreachable code: SetExtend: target is always a Ref — compiler invariant");
  }
  HeapPtr p = vm.heap().read_ptr(target.as_ref());
  Set* set = p.get<Set>();
  if (set == nullptr) {
    fatal("internal error: entered unreachable code: SetExtend: heap entry is always a Set — compiler invariant");
  }
  for (size_t i = 0; i < items->size(); ++i) {
    auto r = set_add(set->storage, (*items)[i], vm);
    if (!r.ok()) {
      p.close();
      release_from(vm, *items, i + 1);
      return vm.raise(r.take_error());
    }
  }
  return Step::Continue;
}

Step op_list_to_tuple(Vm& vm) {
  const Value list = vm.pop();
  if (!list.is(ValueKind::Ref)) return vm.internal("ListToTuple: expected list ref");
  const List* l = vm.heap().get(list.as_ref()).get<List>();
  if (l == nullptr) {
    vm.heap().release(list);
    return vm.internal("ListToTuple: expected list");
  }
  // The list's only reference is the stack's: the tuple takes its storage.
  // A shared list is copied.
  OwnedValue owned(vm.heap(), list);
  ValueVec items;
  if (vm.heap().refcount(list.as_ref()) == 1) {
    items = std::move(vm.heap().get(list.as_ref()).get<List>()->items);
  } else {
    auto copy = clone_values_checked(vm.heap(), std::span<const Value>(l->items.data(), l->items.size()));
    if (!copy.ok()) return vm.raise(copy.take_error());
    items = std::move(*copy);
  }
  auto tuple = new_tuple(vm, std::move(items));
  if (!tuple.ok()) return vm.raise(tuple.take_error());
  vm.push(*tuple);
  return Step::Continue;
}

// Copies of a dict's entries (new references), none when the value is no
// dict, or the memory limit's error.
Result<std::optional<RunVec<DictEntry>>, RunError> dict_pairs(Vm& vm, const Value& v) {
  if (!v.is(ValueKind::Ref)) return std::optional<RunVec<DictEntry>>();
  const Dict* d = vm.heap().get(v.as_ref()).get<Dict>();
  if (d == nullptr) return std::optional<RunVec<DictEntry>>();
  auto copy = RunVec<DictEntry>::copy_of(vm.heap().account(), d->entries.data(), d->entries.size());
  if (!copy.ok()) return err(copy.error().into_run_error());
  for (const DictEntry& e : *copy) {
    clone_ref(e.key, vm.heap());
    clone_ref(e.value, vm.heap());
  }
  return std::optional<RunVec<DictEntry>>(std::move(*copy));
}

void release_pairs(Vm& vm, const RunVec<DictEntry>& pairs, size_t from) {
  for (size_t i = from; i < pairs.size(); ++i) {
    vm.heap().release(pairs[i].key);
    vm.heap().release(pairs[i].value);
  }
}

Step op_dict_update(Vm& vm) {
  const uint8_t d = vm.read_u8();
  const Value mapping = vm.pop();
  OwnedValue owned(vm.heap(), mapping);
  auto copied = dict_pairs(vm, mapping);
  if (!copied.ok()) return vm.raise(copied.take_error());
  auto& pairs = *copied;
  if (!pairs)
    return vm.raise(exc_error(ExcType::TypeError, "'" + vm.type_name_of(mapping) + "' object is not a mapping"));
  const Value& target = vm.at_depth(d);
  if (!target.is(ValueKind::Ref)) {
    fatal("internal error: entered unreachable code: DictUpdate: target is always a Ref — compiler invariant");
  }
  if (vm.heap().get(target.as_ref()).get<Dict>() == nullptr) {
    fatal("internal error: entered unreachable code: DictUpdate: heap entry is always a Dict — compiler invariant");
  }
  for (size_t i = 0; i < pairs->size(); ++i) {
    HeapPtr p = vm.heap().read_ptr(target.as_ref());
    auto r = dict_set_item(*p.get<Dict>(), (*pairs)[i].key, (*pairs)[i].value, vm);
    p.close();
    if (!r.ok()) {
      release_pairs(vm, *pairs, i + 1);
      return vm.raise(r.take_error());
    }
    if (*r) vm.heap().release(**r);
  }
  return Step::Continue;
}

Step dict_merge(Vm& vm, const std::string& fname) {
  const Value mapping = vm.pop();
  const Value kwargs = vm.pop();
  OwnedValue owned_mapping(vm.heap(), mapping);
  auto copied = dict_pairs(vm, mapping);
  if (!copied.ok()) {
    vm.heap().release(kwargs);
    return vm.raise(copied.take_error());
  }
  auto& pairs = *copied;
  if (!pairs) {
    RunError e = dict_merge_not_mapping_error(fname, vm.type_name_of(mapping));
    vm.heap().release(kwargs);
    return vm.raise(std::move(e));
  }
  if (!kwargs.is(ValueKind::Ref)) {
    release_pairs(vm, *pairs, 0);
    return vm.internal("DictMerge: expected dict ref");
  }
  OwnedValue owned_kwargs(vm.heap(), kwargs);
  if (vm.heap().get(kwargs.as_ref()).get<Dict>() == nullptr) {
    fatal("internal error: entered unreachable code: DictMerge: entry is not a Dict");
  }
  for (size_t i = 0; i < pairs->size(); ++i) {
    const Value key = (*pairs)[i].key;
    auto text = str_text(key, vm.heap(), vm.interns());
    if (!text) {
      release_pairs(vm, *pairs, i);
      return vm.raise(exc_error(ExcType::TypeError, "keywords must be strings"));
    }
    const std::string name(*text);
    HeapPtr p = vm.heap().read_ptr(kwargs.as_ref());
    auto r = dict_set_item(*p.get<Dict>(), key, (*pairs)[i].value, vm);
    p.close();
    if (!r.ok()) {
      release_pairs(vm, *pairs, i + 1);
      return vm.raise(r.take_error());
    }
    if (*r) {
      vm.heap().release(**r);
      release_pairs(vm, *pairs, i + 1);
      return vm.raise(
          exc_error(ExcType::TypeError, fname + "() got multiple values for keyword argument '" + name + "'"));
    }
  }
  vm.push(owned_kwargs.take());
  return Step::Continue;
}

Step op_dict_merge(Vm& vm) {
  const uint16_t id = vm.read_u16();
  return dict_merge(vm, id == kNoMergeName ? "<unknown>" : std::string(vm.name_text(id)));
}

Step op_method_dict_merge(Vm& vm) {
  const uint16_t id = vm.read_u16();
  const std::string receiver = vm.type_name_of(vm.at_depth(3));
  return dict_merge(vm, receiver + "." + (id == kNoMergeName ? "<unknown>" : std::string(vm.name_text(id))));
}

// The parts are strs already (FormatValue made them so): they are read in
// place on the stack and copied once into a text sized to their total.
Step op_build_fstring(Vm& vm) {
  const uint16_t n = vm.read_u16();
  if (n > vm.stack.size()) Vm::stack_underflow();
  Heap& heap = vm.heap();
  const size_t first = vm.stack.size() - n;
  uint64_t total = 0;
  for (size_t i = first; i < vm.stack.size(); ++i) {
    if (auto text = str_text(vm.stack[i], heap, vm.interns())) total += text->size();
  }
  auto fits = check_allocation_estimate(heap, total);
  std::string text;
  try {
    if (fits.ok()) text.reserve(total);
    for (size_t i = first; fits.ok() && i < first + n; ++i) {
      if (auto piece = str_text(vm.stack[i], heap, vm.interns())) {
        text += *piece;
        continue;
      }
      auto s = value_str(vm, vm.stack[i]);
      if (!s.ok()) {
        fits = err(s.take_error());
        break;
      }
      text += *s;
    }
  } catch (const std::bad_alloc&) {
    fits = err(allocation_failed(heap, total));
  }
  vm.truncate_stack(first);
  if (!fits.ok()) return vm.raise(fits.take_error());
  return push_new_str(vm, std::move(text));
}

Step op_format_value(Vm& vm) {
  const uint8_t flags = vm.read_u8();
  std::optional<Value> spec_value;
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
  auto grown = list->items.push_back(vm.heap().account(), v);
  if (!grown.ok()) {
    vm.heap().release(v);
    return vm.raise(grown.error().into_run_error());
  }
  if (v.is(ValueKind::Ref)) list->has_refs = true;
  return Step::Continue;
}

void add_collection_handlers(HandlerTable& t) {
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
