// Attribute reads and stores by heap kind, each one table over the 54
// kinds. Classes, host objects, host classes and modules answer from their
// dicts; a host object's or host class's public name it does not hold goes
// to the host. Stores land in instances (unless frozen), classes, host
// objects and a defaultdict's factory; every other kind refuses.
#include <array>
#include <string>

#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/types/dates/dates.h"
#include "interp/types/kinds.h"
#include "interp/types/readers.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp::types {
namespace {

// One leading underscore is enough, so names such as `__len__` count too and are not passed on to
// the host.
bool is_private(std::string_view name) { return !name.empty() && name.front() == '_'; }

std::string attr_name_copy(const AttrName& name, const Interns& interns) {
  return std::string(attr_text(name, interns));
}

ReadResult class_getattr(Vm& vm, HeapId cls, const AttrName& name) {
  Heap& heap = vm.heap();
  const std::string_view text = attr_text(name, vm.interns());
  // The class's own name, whatever its namespace binds under "__name__".
  if (attr_is(name, StaticString::DunderName))
    return found(str_value_from_text(heap, class_name(heap, vm.interns(), cls)));
  if (auto stored = class_namespace_get(heap, vm.interns(), cls, text)) return found(*stored);
  return err(type_attribute_error(class_name(heap, vm.interns(), cls), text));
}

// Looks for `__class__` first, then in the object's own attributes. A miss on a private name is an
// error at once; a miss on a public one returns an AttributeLookup in place of a value, so the
// caller must be ready for a read that is not finished yet.
ReadResult host_object_getattr(Vm& vm, HeapId id, const AttrName& name) {
  Heap& heap = vm.heap();
  const HostClass& h = *heap.get(id).get<HostClass>();
  const std::string_view text = attr_text(name, vm.interns());
  if (text == "__class__") {
    // The result holds its own reference to the class, beside the one the object keeps.
    heap.inc_ref(h.class_type);
    return found(Value::ref(h.class_type));
  }
  if (const Value* stored = dict_get_str(h.attrs, text, heap, vm.interns())) return found(vm.copy(*stored));
  const std::string& type = heap.host_class_type(h.class_type).name;
  if (is_private(text)) return err(no_attribute_error(type, text));
  return std::optional<CallResult>(call::AttributeLookup{type, std::string(text), FallbackSlot{}, h.uuid, false});
}

// Follows the same path as for a host object, but answers `__name__` before the namespace, reports
// a private miss as an error on the type, and sets the last field of the lookup to true.
ReadResult host_class_getattr(Vm& vm, HeapId id, const AttrName& name) {
  Heap& heap = vm.heap();
  const HostClassType& t = *heap.get(id).get<HostClassType>();
  const std::string_view text = attr_text(name, vm.interns());
  if (attr_is(name, StaticString::DunderName)) return found(str_value_from_view(heap, t.name));
  if (const Value* stored = dict_get_str(t.namespace_dict, text, heap, vm.interns())) return found(vm.copy(*stored));
  if (is_private(text)) return err(type_attribute_error(t.name, text));
  return std::optional<CallResult>(call::AttributeLookup{t.name, std::string(text), FallbackSlot{}, t.uuid, true});
}

ReadResult module_getattr(Vm& vm, HeapId id, const AttrName& name) {
  Heap& heap = vm.heap();
  const Module& m = *heap.get(id).get<Module>();
  const Value* stored = dict_get_attr(m.namespace_dict, name, heap, vm.interns());
  // A missing name is reported as not found, not as a ready-made error as the class and host
  // readers do.
  if (stored == nullptr) return not_found();
  // A property in a module's namespace is not handed out as a value: reading it becomes the OS
  // call for the environment. This happens whatever the property's name is, so a module property
  // with another meaning needs its own branch here.
  if (stored->is(ValueKind::Property)) {
    return std::optional<CallResult>(call::OsCall{OsFunctionCall::make(OsFunction::OsEnviron, OsNoArgs{})});
  }
  return found(vm.copy(*stored));
}

// Kinds not set here keep a null reader, which is what sends kind_getattr on to the kind's own
// table.
constexpr std::array<Reader, kHeapKindCount> make_readers() {
  std::array<Reader, kHeapKindCount> t{};
  auto set = [&](HeapKind k, Reader r) { t[static_cast<size_t>(k)] = r; };
  set(HeapKind::NamedTuple, named_tuple_getattr);
  set(HeapKind::NamedTupleClass, named_tuple_class_getattr);
  set(HeapKind::Dict, dict_getattr);
  set(HeapKind::Slice, slice_getattr);
  set(HeapKind::Exception, exception_getattr);
  set(HeapKind::HostClass, host_object_getattr);
  set(HeapKind::HostClassType, host_class_getattr);
  set(HeapKind::ClassObject, class_getattr);
  set(HeapKind::DataclassField, dataclass_field_getattr);
  set(HeapKind::Module, module_getattr);
  set(HeapKind::Path, path_getattr);
  set(HeapKind::OpenFile, open_file_getattr);
  set(HeapKind::RePattern, re_pattern_getattr);
  set(HeapKind::ReMatch, re_match_getattr);
  set(HeapKind::DataclassParams, dataclass_params_getattr);
  set(HeapKind::Partial, partial_getattr);
  return t;
}

constexpr std::array<Reader, kHeapKindCount> kReaders = make_readers();

// Stores into a dict (an instance's attributes, a class's namespace, a host
// object's attributes); the replaced value is released.
Result<void, RunError> dict_store(Vm& vm, Dict& d, const AttrName& name, Value value) {
  // The function owns `value` on entry, so a name that cannot become a key must release it before
  // returning.
  auto key = attr_name_key(vm, name);
  if (!key.ok()) {
    vm.heap().release(value);
    return err(key.take_error());
  }
  auto replaced = dict_set_item(d, *key, value, vm);
  JEQ_TRY(replaced);
  if (*replaced) vm.heap().release(**replaced);
  return {};
}

using Writer = Result<void, RunError> (*)(Vm& vm, HeapId id, const AttrName& name, Value value);

// Uses up `value`, so callers return the result directly and must not release it themselves.
Result<void, RunError> refuse_store(Vm& vm, std::string_view type, const AttrName& name, Value value) {
  vm.heap().release(value);
  return err(attribute_error_no_dict(type, attr_text(name, vm.interns())));
}

Result<void, RunError> instance_setattr(Vm& vm, HeapId id, const AttrName& name, Value value) {
  Heap& heap = vm.heap();
  Instance& inst = *heap.get(id).get<Instance>();
  const ClassObject* cls = heap.get(inst.class_id).get<ClassObject>();
  // The frozen check comes before the key is made, so a refused store leaves the instance
  // untouched.
  if (cls != nullptr && cls->dataclass.frozen) {
    heap.release(value);
    return err(
        exc_error(ExcType::FrozenInstanceError, "cannot assign to field '" + attr_name_copy(name, vm.interns()) + "'"));
  }
  auto key = attr_name_key(vm, name);
  if (!key.ok()) {
    heap.release(value);
    return err(key.take_error());
  }
  // Goes through instance_store and not dict_store, but hands back the replaced value in the same
  // way, to be released here.
  auto replaced = instance_store(vm, id, *key, value);
  JEQ_TRY(replaced);
  if (*replaced) heap.release(**replaced);
  return {};
}

Result<void, RunError> class_setattr(Vm& vm, HeapId id, const AttrName& name, Value value) {
  // The heap is told before the store is tried, so it hears of the write even if the store then
  // fails.
  vm.heap().note_class_write();
  return dict_store(vm, vm.heap().get(id).get<ClassObject>()->namespace_dict, name, value);
}

Result<void, RunError> host_object_setattr(Vm& vm, HeapId id, const AttrName& name, Value value) {
  // The host is not asked about a store. The value stays in the object's own attributes, where
  // host_object_getattr finds it before it would turn to the host.
  return dict_store(vm, vm.heap().get(id).get<HostClass>()->attrs, name, value);
}

Result<void, RunError> dict_setattr(Vm& vm, HeapId id, const AttrName& name, Value value) {
  Heap& heap = vm.heap();
  HeapObject& o = heap.get(id);
  Dict& d = *o.get<Dict>();
  // Assigning `default_factory` on a defaultdict is the one store accepted. A plain dict may have
  // no `kind`, so the null test must come before the tag is read.
  if (!attr_is(name, StaticString::DefaultFactory) || d.kind == nullptr || d.kind->tag != DictKind::Tag::DefaultDict) {
    return refuse_store(vm, heap_type_name(o, heap, vm.interns()), name, value);
  }
  // The old factory is kept aside and released after the field has changed, so the dict does not
  // point at a released value in between.
  std::optional<Value> old = d.kind->default_factory;
  // None is kept as an empty optional, meaning no factory, and not as a stored value.
  if (value.is(ValueKind::None)) {
    d.kind->default_factory.reset();
  } else {
    d.kind->default_factory = value;
    // The flag has to cover the factory as well as the entries. It can turn on here but not off,
    // since the entries may still hold references when the factory does not.
    d.has_refs = d.has_refs || value.is(ValueKind::Ref);
  }
  if (old) heap.release(*old);
  return {};
}

// Named tuple classes and host classes are classes themselves, so the error calls them "type" and
// not by their own name.
Result<void, RunError> class_like_setattr(Vm& vm, HeapId, const AttrName& name, Value value) {
  return refuse_store(vm, "type", name, value);
}

// The kinds with a writer in their own folder use it; every other kind
// refuses with the name its type() reports.
Result<void, RunError> refusing_setattr(Vm& vm, HeapId id, const AttrName& name, Value value) {
  Heap& heap = vm.heap();
  if (const auto write = kind_table(heap.get(id).kind()).setattr) return write(vm, id, name, value);
  return refuse_store(vm, heap_type_name(heap.get(id), heap, vm.interns()), name, value);
}

// Every slot is filled with the refusing writer first, so kind_setattr can call its entry without
// the null check that the readers need.
constexpr std::array<Writer, kHeapKindCount> make_writers() {
  std::array<Writer, kHeapKindCount> t{};
  t.fill(refusing_setattr);
  auto set = [&](HeapKind k, Writer w) { t[static_cast<size_t>(k)] = w; };
  set(HeapKind::Instance, instance_setattr);
  set(HeapKind::ClassObject, class_setattr);
  set(HeapKind::HostClass, host_object_setattr);
  set(HeapKind::Dict, dict_setattr);
  set(HeapKind::NamedTupleClass, class_like_setattr);
  set(HeapKind::HostClassType, class_like_setattr);
  return t;
}

constexpr std::array<Writer, kHeapKindCount> kWriters = make_writers();

}  // namespace

// May return null, meaning that this table has no reader for the kind; callers must check.
Reader attribute_reader(HeapKind kind) { return kReaders[static_cast<size_t>(kind)]; }

// Tries this file's table, then the getattr of the kind's own table. With neither, the name is
// reported as not found and no error is raised here.
Result<std::optional<CallResult>, RunError> kind_getattr(Vm& vm, HeapId object, const AttrName& name) {
  const HeapKind kind = vm.heap().get(object).kind();
  Reader r = attribute_reader(kind);
  if (r == nullptr) r = kind_table(kind).getattr;
  if (r == nullptr) return not_found();
  return r(vm, object, name);
}

// `object.__setattr__` is answered here as a builtin function; other names on built-in types go to
// the date types' reader together with the type code.
ReadResult type_getattr(Vm& vm, Type type, const AttrName& name) {
  if (type.code == TypeCode::Object && attr_text(name, vm.interns()) == "__setattr__") {
    return found(Value::builtin(BuiltinKind::of_function(BuiltinFunctionKind::ObjectSetattr)));
  }
  return date_type_getattr(vm, type.code, name);
}

// Hands `value` over to the writer. A refused store has already released it, so releasing it again
// after that error would drop one reference too many.
Result<void, RunError> kind_setattr(Vm& vm, HeapId object, const AttrName& name, Value value) {
  return kWriters[static_cast<size_t>(vm.heap().get(object).kind())](vm, object, name, value);
}

}  // namespace jeq::interp::types
