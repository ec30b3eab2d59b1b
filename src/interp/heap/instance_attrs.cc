#include "interp/heap/instance_attrs.h"

#include "base/fatal.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"

namespace jeq::interp {
namespace {

// Appends a value under a layout that extends the instance's by one name.
// Past the slot's room every value moves to a block sized for the most
// names any instance gained on from this layout (four at least), so the
// instances of a class that sets its attributes alike grow it once.
Result<void, MemoryExceeded> append_value(Heap& heap, Instance& inst, uint32_t layout, Value value) {
  if (inst.len < Instance::kInlineValues) {
    inst.values()[inst.len] = value;
  } else if (inst.len == Instance::kInlineValues) {
    RunVec<Value> values;
    const uint32_t wanted = heap.instance_layouts().widest(inst.layout);
    JEQ_TRY(values.reserve_first(heap.account(), wanted > 4 ? wanted : 4));
    inst.spill_into(std::move(values), value, layout);
    return {};
  } else {
    RunVec<Value>& values = inst.block();
    const uint32_t wanted = heap.instance_layouts().widest(inst.layout);
    if (values.size() == values.capacity() && wanted > values.size()) JEQ_TRY(values.reserve(heap.account(), wanted));
    JEQ_TRY(values.push_back(heap.account(), value));
  }
  inst.layout = layout;
  ++inst.len;
  return {};
}

// Turns a layout-form instance into its dict form, its attributes in order.
Result<void, RunError> to_dict_form(InterpContext& ctx, HeapId id) {
  Heap& heap = ctx.heap();
  Instance& inst = *heap.get(id).get<Instance>();
  auto made = dict_with_capacity(heap.account(), inst.len + 1);
  if (!made.ok()) return err(made.error().into_run_error());
  Dict d = std::move(*made);
  StringId names[InstanceLayouts::kMaxNames];
  heap.instance_layouts().names(inst.layout, names);
  for (uint32_t i = 0; i < inst.len; ++i) {
    // The dict takes references of its own; the instance's go below.
    const Value v = inst.values()[i];
    if (v.is(ValueKind::Ref)) heap.inc_ref(v.as_ref());
    auto stored = dict_set_item(d, Value::intern_string(names[i]), v, ctx);
    if (!stored.ok()) {
      dict_drop(d, heap);
      return err(stored.take_error());
    }
  }
  if (auto boxed = heap.charge_to(id, block_charge(1, sizeof(Dict))); !boxed.ok()) {
    dict_drop(d, heap);
    return err(boxed.error().into_run_error());
  }
  const uint32_t len = inst.len;
  Value held[InstanceLayouts::kMaxNames];
  for (uint32_t i = 0; i < len; ++i) held[i] = inst.values()[i];
  inst.set_dict(new Dict(std::move(d)));
  for (uint32_t i = 0; i < len; ++i) heap.release(held[i]);
  return {};
}

// A stored value's place in the layout form, under a program name.
Result<std::optional<Value>, RunError> store_in_layout(InterpContext& ctx, HeapId id, StringId name, Value value,
                                                       bool& stored) {
  Heap& heap = ctx.heap();
  Instance& inst = *heap.get(id).get<Instance>();
  InstanceLayouts& layouts = heap.instance_layouts();
  if (const auto at = layouts.find(inst.layout, name)) {
    Value& slot = inst.values()[*at];
    const Value old = slot;
    slot = value;
    stored = true;
    return std::optional<Value>(old);
  }
  const std::optional<uint32_t> next = layouts.extend(inst.layout, name);
  if (!next) return std::optional<Value>();
  auto appended = append_value(heap, inst, *next, value);
  if (!appended.ok()) {
    heap.release(value);
    return err(appended.error().into_run_error());
  }
  stored = true;
  return std::optional<Value>();
}

}  // namespace

const Value* instance_get_name(const Heap& heap, const Interns& interns, const Instance& inst, StringId name) {
  if (inst.dict_form()) return dict_get_name(*inst.dict(), name, heap, interns);
  const auto at = heap.instance_layouts().find(inst.layout, name);
  return at ? &inst.values()[*at] : nullptr;
}

const Value* instance_get_text(const Heap& heap, const Interns& interns, const Instance& inst, std::string_view text) {
  if (inst.dict_form()) return dict_get_str(*inst.dict(), text, heap, interns);
  // The layout form holds program names only.
  const std::optional<StringId> name = interns.find_str(text);
  return name ? instance_get_name(heap, interns, inst, *name) : nullptr;
}

Value* instance_grow(Heap& heap, HeapId id, uint32_t next) {
  Instance& inst = *heap.get(id).get<Instance>();
  if (!append_value(heap, inst, next, Value()).ok()) return nullptr;
  return &inst.values()[inst.len - 1];
}

std::optional<std::pair<const Value*, const Value*>> instance_entry(const Heap& heap, const Instance& inst, size_t i,
                                                                    Value& key_store) {
  if (inst.dict_form()) {
    const Dict& d = *inst.dict();
    if (i >= d.len()) return std::nullopt;
    return std::make_pair(&d.entries[i].key, &d.entries[i].value);
  }
  if (i >= inst.len) return std::nullopt;
  StringId names[InstanceLayouts::kMaxNames];
  heap.instance_layouts().names(inst.layout, names);
  key_store = Value::intern_string(names[i]);
  return std::make_pair(&key_store, &inst.values()[i]);
}

Result<std::optional<Value>, RunError> instance_store_name(InterpContext& ctx, HeapId id, StringId name, Value value) {
  Heap& heap = ctx.heap();
  if (!heap.get(id).get<Instance>()->dict_form()) {
    bool stored = false;
    auto r = store_in_layout(ctx, id, name, value, stored);
    if (stored || !r.ok()) return r;
    // The layouts' bounds refuse the name: the instance keeps a dict.
    if (auto turned = to_dict_form(ctx, id); !turned.ok()) {
      heap.release(value);
      return err(turned.take_error());
    }
  }
  return dict_set_item(*heap.get(id).get<Instance>()->dict(), Value::intern_string(name), value, ctx);
}

Result<std::optional<Value>, RunError> instance_store(InterpContext& ctx, HeapId id, Value key, Value value) {
  Heap& heap = ctx.heap();
  if (key.is(ValueKind::InternString)) return instance_store_name(ctx, id, key.as_string_id(), value);
  if (heap.get(id).get<Instance>()->dict_form()) {
    return dict_set_item(*heap.get(id).get<Instance>()->dict(), key, value, ctx);
  }
  // A heap str that spells a program name is that name.
  const auto text = str_text(key, heap, ctx.interns());
  if (!text) fatal("internal error: entered unreachable code: an instance attribute key that is no str");
  if (const std::optional<StringId> name = ctx.interns().find_str(*text)) {
    heap.release(key);
    return instance_store_name(ctx, id, *name, value);
  }
  if (auto turned = to_dict_form(ctx, id); !turned.ok()) {
    heap.release(key);
    heap.release(value);
    return err(turned.take_error());
  }
  return dict_set_item(*heap.get(id).get<Instance>()->dict(), key, value, ctx);
}

}  // namespace jeq::interp
