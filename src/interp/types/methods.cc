// Method calls by heap kind: instances, user classes, modules, host objects
// and host classes call what their dicts hold (a host object's or host
// class's public name it does not hold goes to the host); the kinds without
// methods refuse every name. No bound method is made on this path: the
// method is found and called in one step.
#include <string>

#include "base/result.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/names.h"
#include "interp/ops/kind_ops.h"
#include "interp/ops/seq.h"
#include "interp/types/bytes/bytes_methods.h"
#include "interp/types/container_methods.h"
#include "interp/types/dates/dates.h"
#include "interp/types/files/files.h"
#include "interp/types/kinds.h"
#include "interp/types/re/re.h"
#include "interp/types/str/str_methods.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp::types {
namespace {

// The error arrives ready-made, so its text was built while the pack was still held. After this
// call the caller must not touch the pack again.
Result<CallResult, RunError> refuse(Vm& vm, ArgValues& args, RunError e) {
  release_args(vm.heap(), args);
  return err(std::move(e));
}

// The instance's own attribute (called as it is), then its class's
// (called with the instance first when it is a function), then __class__.
Result<CallResult, RunError> instance_call_attr(Vm& vm, HeapId id, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  const std::string_view text = attr_text(name, vm.interns());
  const Instance& inst = *heap.get(id).get<Instance>();
  if (const Value* own = instance_get_text(heap, vm.interns(), inst, text)) {
    // The call gets a reference of its own, because the code it runs may delete or replace the
    // attribute. The instance is not passed along: a function stored on the instance itself sees
    // just the given arguments.
    return call_value(vm, clone_ref(*own, heap), std::move(args));
  }
  const HeapId cls = inst.class_id;
  if (auto found = class_namespace_get(heap, vm.interns(), cls, text)) {
    // The lookup hands over a reference, which is held for the length of the call and then
    // released; call_with_receiver only borrows it.
    OwnedValue method(heap, *found);
    return call_with_receiver(vm, method.get(), id, std::move(args));
  }
  // This is tested last, so an entry of that name in the instance or its class wins. Calling it
  // calls the class, and the added reference is the one given to call_value.
  if (text == "__class__") {
    heap.inc_ref(cls);
    return call_value(vm, Value::ref(cls), std::move(args));
  }
  return refuse(vm, args, no_attribute_error_for_type_name(class_name(heap, vm.interns(), cls), text));
}

// A class calls what its namespace holds with the arguments as given: a
// function defined in the class gets no receiver.
Result<CallResult, RunError> class_call_attr(Vm& vm, HeapId cls, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  const std::string_view text = attr_text(name, vm.interns());
  // The name is answered before the namespace is searched, so an entry called __name__ there is
  // not reached by this path. The call then goes to a str value, not to a missing attribute.
  if (attr_is(name, StaticString::DunderName)) {
    auto s = str_value_from_text(heap, class_name(heap, vm.interns(), cls));
    if (!s.ok()) return refuse(vm, args, s.take_error());
    return call_value(vm, *s, std::move(args));
  }
  // The reference from the lookup goes straight to call_value, so no further one is taken.
  if (auto found = class_namespace_get(heap, vm.interns(), cls, text)) return call_value(vm, *found, std::move(args));
  return refuse(vm, args, type_attribute_error(class_name(heap, vm.interns(), cls), text));
}

Result<CallResult, RunError> module_call_attr(Vm& vm, HeapId id, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  const Module& m = *heap.get(id).get<Module>();
  // What the module holds is called with the arguments alone; the module is not passed as a
  // receiver. The copy keeps the value alive if the call rebinds the name.
  if (const Value* stored = dict_get_attr(m.namespace_dict, name, heap, vm.interns())) {
    return call_value(vm, vm.copy(*stored), std::move(args));
  }
  return refuse(vm, args, module_attribute_error(vm.interns().get_str(m.name), attr_text(name, vm.interns())));
}

// A host object's or host class's method: a stored value is called as it
// is; a private name it does not hold is refused locally; any other goes to
// the host with the object's identity.
Result<CallResult, RunError> host_call_attr(Vm& vm, const Dict& attrs, const BoundaryId& identity, RunError missing,
                                            const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  const std::string_view text = attr_text(name, vm.interns());
  if (const Value* stored = dict_get_str(attrs, text, heap, vm.interns())) {
    return call_value(vm, vm.copy(*stored), std::move(args));
  }
  // Stored values were tried first, so a private name that the object does hold can still be
  // called. An empty name is not private and goes on to the host.
  if (!text.empty() && text.front() == '_') return refuse(vm, args, std::move(missing));
  // Nothing is called here: the answer is a request that carries the name, the pack and the
  // identity to whoever runs the call. The name is copied because `text` is only a view.
  return CallResult(call::HostMethodCall{std::string(text), std::move(args), identity});
}

// Sorts the kinds that kind_call_attr has no case for: true makes an unknown name an ordinary
// AttributeError, false an internal error. A kind can also say so through its own row, which the
// default branch reads.
bool has_no_methods(HeapKind k) {
  switch (k) {
    case HeapKind::Closure:
    case HeapKind::FunctionDefaults:
    case HeapKind::Cell:
    case HeapKind::Exception:
    case HeapKind::Coroutine:
    case HeapKind::GatherFuture:
    case HeapKind::ExternalFuture:
    case HeapKind::ExternalFunction:
    case HeapKind::Range:
    case HeapKind::Slice:
    case HeapKind::BoundMethod:
    case HeapKind::DataclassField:
    case HeapKind::ListIterator:
    case HeapKind::TupleIterator:
    case HeapKind::StrIterator:
    case HeapKind::BytesIterator:
    case HeapKind::RangeIterator:
    case HeapKind::DictKeyIterator:
    case HeapKind::DictItemIterator:
    case HeapKind::DictValueIterator:
    case HeapKind::SetIterator:
    case HeapKind::CallableIterator:
    case HeapKind::LongInt:
    case HeapKind::DataclassParams:
    case HeapKind::Partial: return true;
    default: return kind_ops(k).iterator || kind_table(k).no_methods;
  }
}

}  // namespace

Result<CallResult, RunError> kind_call_attr(Vm& vm, HeapId object, const AttrName& name, ArgValues args) {
  Heap& heap = vm.heap();
  const HeapObject& o = heap.get(object);
  if (o.kind() != HeapKind::Instance) {
    // __enter__ and __exit__ called by name are answered before the method tables. For other names
    // the pack comes back untouched, so it can still be moved below. Instances are left out
    // because their own dict or class decides what these names mean.
    if (auto r = explicit_context_call(vm, object, name, args)) return std::move(*r);
  }
  switch (o.kind()) {
    case HeapKind::Instance: return instance_call_attr(vm, object, name, std::move(args));
    case HeapKind::ClassObject: return class_call_attr(vm, object, name, std::move(args));
    case HeapKind::Module: return module_call_attr(vm, object, name, std::move(args));
    case HeapKind::Str: return Str::call_attr(Value::ref(object), name, std::move(args), vm);
    case HeapKind::Bytes: return Bytes::call_attr(Value::ref(object), name, std::move(args), vm);
    case HeapKind::List: return list_call_attr(vm, object, name, std::move(args));
    case HeapKind::Tuple: return tuple_call_attr(vm, object, name, std::move(args));
    case HeapKind::NamedTuple: return namedtuple_call_attr(vm, object, name, std::move(args));
    case HeapKind::NamedTupleClass: return namedtuple_class_call_attr(vm, object, name, std::move(args));
    case HeapKind::Dict: return dict_call_attr(vm, object, name, std::move(args));
    case HeapKind::DictKeys:
    case HeapKind::DictItems:
    case HeapKind::DictValues: return dict_view_call_attr(vm, object, name, std::move(args));
    case HeapKind::Set:
    case HeapKind::FrozenSet: return set_call_attr(vm, object, name, std::move(args));
    case HeapKind::Path: return path_call_attr(vm, object, name, std::move(args));
    case HeapKind::OpenFile: return open_file_call_attr(vm, object, name, std::move(args));
    case HeapKind::RePattern: return re_pattern_call_attr(vm, object, name, std::move(args));
    case HeapKind::ReMatch: return re_match_call_attr(vm, object, name, std::move(args));
    case HeapKind::HostClass: {
      // The refusal is built up front, before it is known to be needed, because host_call_attr
      // sees only the dict and the identity and can't tell an object from a class.
      const HostClass& h = *o.get<HostClass>();
      const std::string& type = heap.host_class_type(h.class_type).name;
      return host_call_attr(vm, h.attrs, h.uuid, no_attribute_error(type, attr_text(name, vm.interns())), name,
                            std::move(args));
    }
    case HeapKind::HostClassType: {
      // The class answers from its namespace and is refused with the wording for a type, where the
      // object above gets the wording for an instance.
      const HostClassType& t = *o.get<HostClassType>();
      return host_call_attr(vm, t.namespace_dict, t.uuid, type_attribute_error(t.name, attr_text(name, vm.interns())),
                            name, std::move(args));
    }
    default: break;
  }
  // A kind without a case above may bring its method table in its row. This is tried before
  // has_no_methods, so a row with a table wins over that list.
  if (const auto call = kind_table(o.kind()).call_attr) return call(vm, object, name, std::move(args));
  const std::string type = heap_type_name(o, heap, vm.interns());
  if (has_no_methods(o.kind())) {
    return refuse(vm, args, no_attribute_error_for_type_name(type, attr_text(name, vm.interns())));
  }
  // A kind with no table that isn't known to lack methods ends as an internal error, so Python
  // code doesn't mistake the gap for a missing attribute. A new kind needs a case, a row entry or
  // a place in has_no_methods.
  return refuse(vm, args, RunError::internal("not built yet: methods of " + type));
}

Result<CallResult, RunError> interned_call_attr(Vm& vm, const Value& receiver, const AttrName& name, ArgValues args) {
  // The receiver must be an interned str or interned bytes: whatever is not the former is treated
  // as the latter.
  if (receiver.is(ValueKind::InternString)) return Str::call_attr(receiver, name, std::move(args), vm);
  return Bytes::call_attr(receiver, name, std::move(args), vm);
}

Result<CallResult, RunError> type_call_attr(Vm& vm, Type type, const AttrName& name, ArgValues args) {
  // The name is compared as text, so it matches whether or not it has a static id. The call goes
  // through the builtin function value, the same way as any other callable.
  if (type.code == TypeCode::Object && attr_text(name, vm.interns()) == "__setattr__") {
    return call_value(vm, Value::builtin(BuiltinKind::of_function(BuiltinFunctionKind::ObjectSetattr)),
                      std::move(args));
  }
  // bytes answers for every name here, unknown ones included, so the steps below never see it.
  if (type.code == TypeCode::Bytes) return Bytes::call_type_attr(name, std::move(args), vm);
  // There are three outcomes: an error, an answer, or none when the type or name is not a date
  // one. With none the pack is still whole and goes on to the dict types, and after them to the
  // refusal.
  auto dated = date_type_call_attr(vm, type.code, name, args);
  JEQ_TRY(dated);
  if (dated->has_value()) return std::move(**dated);
  auto mapped = dict_type_call_attr(vm, type.code, name, args);
  if (mapped) return std::move(*mapped);
  return refuse(vm, args,
                type_attribute_error(type_name(type, vm.heap(), vm.interns()), attr_text(name, vm.interns())));
}

}  // namespace jeq::interp::types
