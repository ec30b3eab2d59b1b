// Attribute reads and stores. A value has exactly the attributes named
// here and by the readers of its heap kind: builtin types their __name__
// and their own class-level names, instances and classes their dicts;
// everything else none. No method of a user class (__getattr__,
// __setattr__, descriptors) takes part.
#include "interp/vm/attrs.h"

#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/names.h"
#include "interp/ops/attr_errors.h"
#include "interp/ops/seq.h"
#include "interp/vm/handlers.h"
#include "interp/vm/hot_attrs.h"
#include "interp/vm/natives.h"

namespace jeq::interp {
namespace {

// An instance's own attribute under a program name, found in its layout
// without hashing; a name built at run time is looked up by its text.
const Value* own_attribute(const Heap& heap, const Interns& interns, const Instance& inst, const AttrName& name) {
  if (const StringId* id = std::get_if<StringId>(&name)) return instance_get_name(heap, interns, inst, *id);
  return instance_get_text(heap, interns, inst, std::get<std::string>(name));
}

// The names a builtin type answers: its __name__ here, the class-level
// attributes of its own (timezone.utc) through the natives.
Result<CallResult, RunError> builtin_type_attr(Vm& vm, Type t, const AttrName& name) {
  const std::string full = type_name(t, vm.heap(), vm.interns());
  if (attr_is(name, StaticString::DunderName)) {
    const size_t dot = full.rfind('.');
    auto s = str_value_from_text(vm.heap(), dot == std::string::npos ? std::string(full) : full.substr(dot + 1));
    JEQ_TRY(s);
    return CallResult(call::Value{*s});
  }
  auto read = natives().type_getattr(vm, t, name);
  JEQ_TRY(read);
  if (*read) return std::move(**read);
  return err(type_attribute_error(full, attr_text(name, vm.interns())));
}

// The name of a module object, "<unknown>" for any other value.
std::string module_name_text(Vm& vm, const Value& object) {
  if (object.is(ValueKind::Ref)) {
    if (const Module* m = vm.heap().get(object.as_ref()).get<Module>())
      return std::string(vm.interns().get_str(m->name));
  }
  return "<unknown>";
}

// `from m import x`: an AttributeError of the read becomes the ImportError
// that names the module; every other outcome is LoadAttr's.
Step op_load_attr_import(Vm& vm) {
  const uint16_t name = vm.read_u16();
  const Value object = vm.pop();
  auto r = get_attr(vm, object, AttrName(StringId{name}));
  const std::string module = module_name_text(vm, object);
  vm.heap().release(object);
  if (!r.ok() && r.error().is_catchable() && r.error().raise().exc.exc_type == ExcType::AttributeError) {
    return vm.raise(hidden_caret(exc_error(ExcType::ImportError, "cannot import name '" +
                                                                     std::string(vm.interns().get_str(StringId{name})) +
                                                                     "' from '" + module + "' (unknown location)")));
  }
  return handle_call_result(vm, std::move(r));
}

}  // namespace

Result<Value, RunError> attr_name_key(Vm& vm, const AttrName& name) {
  if (const StringId* id = std::get_if<StringId>(&name)) return Value::intern_string(*id);
  return str_value_from_view(vm.heap(), std::get<std::string>(name));
}

Result<CallResult, RunError> get_attr(Vm& vm, const Value& object, const AttrName& name) {
  Heap& heap = vm.heap();
  if (object.is(ValueKind::Builtin) && object.as_builtin().variant == BuiltinVariant::Type) {
    return builtin_type_attr(vm, object.as_builtin().type, name);
  }
  if (object.is(ValueKind::Ref)) {
    const HeapId id = object.as_ref();
    const HeapKind kind = heap.get(id).kind();
    if (kind == HeapKind::Instance) {
      if (const Value* own = own_attribute(heap, vm.interns(), *heap.get(id).get<Instance>(), name)) {
        return CallResult(call::Value{vm.copy(*own)});
      }
      auto found = instance_class_attribute(vm, id, attr_text(name, vm.interns()));
      JEQ_TRY(found);
      if (*found) return CallResult(call::Value{**found});
      return err(
          no_attribute_error(class_name(heap, vm.interns(), heap.instance_class(id)), attr_text(name, vm.interns())));
    }
    HeapPtr guard = heap.read_ptr(id);
    auto read = natives().getattr(vm, id, name);
    guard.close();
    JEQ_TRY(read);
    if (*read) return std::move(**read);
  }
  return err(no_attribute_error(vm.type_name_of(object), attr_text(name, vm.interns())));
}

Result<void, RunError> set_attr(Vm& vm, const Value& object, const AttrName& name, Value value) {
  if (!object.is(ValueKind::Ref)) {
    vm.heap().release(value);
    return err(attribute_error_no_dict(vm.type_name_of(object), attr_text(name, vm.interns())));
  }
  HeapPtr guard = vm.heap().read_ptr(object.as_ref());
  return natives().setattr(vm, object.as_ref(), name, value);
}

void fill_instance_site(const Heap& heap, AttrCache& cache, const uint8_t* site, const Instance& inst, StringId name) {
  if (inst.dict_form() || name > UINT16_MAX) return;
  const auto short_name = static_cast<uint16_t>(name);
  if (const auto at = heap.instance_layouts().find(inst.layout, name)) {
    cache.row(site) =
        AttrSite{site, inst.class_id, Value(), *at, short_name, AttrSite::Kind::Own, nullptr, inst.layout};
    return;
  }
  const ClassObject* c = heap.get(inst.class_id).get<ClassObject>();
  if (c == nullptr) return;
  const Value key = Value::intern_string(name);
  const auto& ns = c->namespace_dict.entries;
  for (size_t i = 0; i < ns.size(); ++i) {
    if (key_is(ns[i], key)) {
      cache.row(site) = AttrSite{site,       inst.class_id,         Value(), static_cast<uint32_t>(i),
                                 short_name, AttrSite::Kind::Class, nullptr, inst.layout};
      return;
    }
  }
}

bool method_entry_rechecked(const Heap& heap, AttrSite& s, uint16_t name) {
  const ClassObject* c = heap.get(s.class_id).get<ClassObject>();
  if (c == nullptr || s.index >= c->namespace_dict.entries.size()) return false;
  const DictEntry& e = c->namespace_dict.entries[s.index];
  if (!key_is(e, Value::intern_string(StringId{name})) || !same_words(e.value, s.value)) return false;
  s.direct.epoch = heap.class_epoch();
  return true;
}

namespace {

// The instance an attribute instruction reads or writes, or null.
const Instance* instance_of(const Heap& heap, const Value& object) {
  return object.is(ValueKind::Ref) ? heap.get(object.as_ref()).get<Instance>() : nullptr;
}

}  // namespace

namespace {

// A class entry's value read again from the class namespace, where the
// entry's class is the instance's and the namespace still holds the name
// at the entry's place. A plain value (no reference, no function) is kept
// in the entry with the heap's class epoch: until a class namespace is
// written, the next reads take it from there. Any other answers null.
[[gnu::noinline]] const Value* class_value_rechecked(Heap& heap, AttrSite& s, const Instance& inst, uint16_t name) {
  if ((s.kind != AttrSite::Kind::Class && s.kind != AttrSite::Kind::ClassValue) || inst.class_id != s.class_id) {
    return nullptr;
  }
  const ClassObject* c = heap.get(s.class_id).get<ClassObject>();
  if (c == nullptr) return nullptr;
  const Value* v = entry_named(c->namespace_dict, s.index, Value::intern_string(StringId{name}));
  if (v == nullptr || v->is(ValueKind::DefFunction) || v->is(ValueKind::Ref)) return nullptr;
  s.kind = AttrSite::Kind::ClassValue;
  s.value = *v;
  s.direct.epoch = heap.class_epoch();
  return &s.value;
}

}  // namespace

const Value* hot::cached_class_read(Vm& vm, AttrSite& s, const Instance& inst, uint16_t name) {
  // The layout and the name are the entry's (cached_entry).
  if (s.kind == AttrSite::Kind::ClassValue && inst.class_id == s.class_id && s.direct.epoch == vm.heap().class_epoch())
      [[likely]] {
    return &s.value;
  }
  return class_value_rechecked(vm.heap(), s, inst, name);
}

bool hot::local_load_class_attr(Vm& vm, AttrSite& s, const Instance& inst, uint16_t name) {
  const Value* v = cached_class_read(vm, s, inst, name);
  if (v == nullptr) return false;
  vm.frame.ip += 3;
  push_copy(vm, *v);
  return true;
}

namespace {

// entry_other_place's answer, inlined into the fused stores' rarer entries.
[[gnu::always_inline]] inline Value* other_place(Vm& vm, const AttrSite& s, Instance& inst, HeapId id) {
  if (inst.class_id != s.class_id) {
    // Only a frozen dataclass refuses a store that its layout's other
    // classes take.
    const ClassObject* c = vm.heap().get(inst.class_id).get<ClassObject>();
    if (c == nullptr || c->dataclass.frozen) return nullptr;
  }
  if (s.kind == AttrSite::Kind::Own) return &inst.values()[s.index];
  if (s.kind != AttrSite::Kind::Add) return nullptr;
  return inst.has_room() ? inst.grow_in_room(s.index) : instance_grow(vm.heap(), id, s.index);
}

}  // namespace

Value* hot::entry_other_place(Vm& vm, const AttrSite& s, Instance& inst, HeapId id) {
  return other_place(vm, s, inst, id);
}

bool hot::local_store_attr_other(Vm& vm, const AttrSite& s, Instance& inst, HeapId id) {
  Value* place = other_place(vm, s, inst, id);
  if (place == nullptr) return false;
  vm.frame.ip += 3;
  return store_top_at(vm, place);
}

bool hot::rot2_store_attr_other(Vm& vm, const AttrSite& s, Instance& inst, HeapId id) {
  Value* place = other_place(vm, s, inst, id);
  if (place == nullptr) return false;
  vm.frame.ip += 3;
  return store_rot2_at(vm, place, id);
}

bool hot::release_replaced(Heap& heap, Value old) {
  heap.release(old);
  return true;
}

bool hot::release_replaced_then(Heap& heap, Value old, HeapId id) {
  heap.release(old);
  heap.dec_ref(id);
  return true;
}

Step hot::load_attr_slow(Vm& vm, const uint8_t* site, uint16_t name) {
  const Value object = vm.pop();
  if (const Instance* inst = instance_of(vm.heap(), object)) {
    fill_instance_site(vm.heap(), vm.attr_cache, site, *inst, StringId{name});
  }
  auto r = get_attr(vm, object, AttrName(StringId{name}));
  vm.heap().release(object);
  return handle_call_result(vm, std::move(r));
}

Step hot::store_attr_slow(Vm& vm, const uint8_t* site, uint16_t name) {
  const Value object = vm.pop();
  const Value value = vm.pop();
  const Instance* before = instance_of(vm.heap(), object);
  const uint32_t from = before != nullptr ? before->layout : Instance::kDictForm;
  auto r = set_attr(vm, object, AttrName(StringId{name}), value);
  if (r.ok()) {
    if (const Instance* inst = instance_of(vm.heap(), object)) {
      if (from != Instance::kDictForm && !inst->dict_form() && inst->layout != from) {
        // The name was added: the next instance of the same layout takes
        // the same step.
        vm.attr_cache.row(site) =
            AttrSite{site, inst->class_id, Value(), inst->layout, name, AttrSite::Kind::Add, nullptr, from};
      } else {
        fill_instance_site(vm.heap(), vm.attr_cache, site, *inst, StringId{name});
      }
    }
  }
  vm.heap().release(object);
  if (!r.ok()) return vm.raise(r.take_error());
  return Step::Continue;
}

void add_attribute_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::LoadAttr, hot::load_attr);
  set(Opcode::StoreAttr, hot::store_attr);
  set(Opcode::LoadAttrImport, op_load_attr_import);
}

}  // namespace jeq::interp
