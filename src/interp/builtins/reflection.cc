// getattr, hasattr, setattr and isinstance: thin layers over the attribute
// protocol, and class membership decided over builtin types, exception
// kinds and the program's classes (there is no inheritance between user
// classes).
#include <string>
#include <utility>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/builtins/builtins.h"
#include "interp/builtins/shapes.h"
#include "interp/heap/names.h"
#include "interp/vm/attrs.h"
#include "interp/vm/operators.h"

namespace jeq::interp {
namespace {

RunError type_error(std::string message) { return exc_error(ExcType::TypeError, std::move(message)); }

// An attribute name argument (borrowed): a static or program name by its id,
// any other text as it is.
Result<AttrName, RunError> attr_name_arg(Vm& vm, const Value& name) {
  // The answer is an id wherever one exists, so that a name built at run time reaches the same
  // attribute as the name written in the program.
  const KwargName k = arg_name_string_id(name, vm.heap());
  switch (k.kind) {
    case KwargName::Kind::Interned: return AttrName(k.id);
    case KwargName::Kind::Owned:
      // This lookup adds nothing to the table: text that no interned string equals stays plain
      // text in the AttrName.
      if (std::optional<StringId> id = lookup_name_id(vm.interns(), k.owned)) return AttrName(*id);
      return AttrName(k.owned);
    case KwargName::Kind::NotStr: break;
  }
  return err(type_error("attribute name must be string, not '" + vm.type_name_of(name) + "'"));
}

// The catchable test comes first, so raise() is read only on an error that passed it. An error
// that fails either test is handed on by getattr and hasattr, even where a default was given.
bool is_catchable_attribute_error(const RunError& e) {
  return e.is_catchable() && e.raise().exc.exc_type == ExcType::AttributeError;
}

// The positional values of getattr, hasattr and setattr, released at the end.
class PositionalValues {
 public:
  // Takes over the references in `values`. The destructor gives them back on every return path,
  // early errors included, so whatever must outlive this object needs its own clone_ref.
  PositionalValues(Heap& heap, ValueVec values) : heap_(heap), values_(std::move(values)) {}
  ~PositionalValues() {
    for (const Value& v : values_) heap_.release(v);
  }
  size_t size() const { return values_.size(); }
  const Value& operator[](size_t i) const { return values_[i]; }

 private:
  Heap& heap_;
  ValueVec values_;
};

// The number of values is not checked here; the callers do that once a PositionalValues owns them,
// so a wrong count still releases them.
Result<ValueVec, RunError> positional_values(Vm& vm, ArgValues args, std::string_view name) {
  auto positional = without_keywords(std::move(args), name, vm.heap());
  JEQ_TRY(positional);
  return positional->into_vec(vm.heap());
}

// Whether the builtin type `t` has the value's type `u` as an instance type.
bool builtin_type_matches(Type u, Type t) {
  // The relation runs one way: `u` is the value's type and `t` the class asked about. For
  // isinstance(True, int), u is Bool and t is Int, which is true; for isinstance(1, bool), Bool
  // has no case below and the answer is false.
  if (u == t || t.code == TypeCode::Object) return true;
  switch (t.code) {
    case TypeCode::Int: return u.code == TypeCode::Bool;
    case TypeCode::Date: return u.code == TypeCode::DateTime;
    case TypeCode::Tuple: return u.code == TypeCode::NamedTuple;
    case TypeCode::Dict: return u.code == TypeCode::DefaultDict || u.code == TypeCode::Counter;
    default: return false;
  }
}

// One class-info item: true, false, or none when the item is no class.
Result<std::optional<bool>, RunError> class_item_matches(Vm& vm, const Value& v, const Value& item) {
  Heap& heap = vm.heap();
  if (item.is(ValueKind::Builtin)) {
    const BuiltinKind k = item.as_builtin();
    if (k.variant == BuiltinVariant::Type) return std::optional<bool>(builtin_type_matches(py_type(v, heap), k.type));
    if (k.variant == BuiltinVariant::ExcType) {
      const Type u = py_type(v, heap);
      // An exception value is matched by its kind, so a class higher up in the exception hierarchy
      // matches too.
      return std::optional<bool>(u.code == TypeCode::Exception && exc_is_subclass_of(u.exc, k.exc));
    }
    // A builtin that is neither a type nor an exception type is no class; isinstance_check turns
    // this empty answer into its TypeError.
    return std::optional<bool>();
  }
  if (!item.is(ValueKind::Ref)) return std::optional<bool>();
  const HeapId cls = item.as_ref();
  const HeapObject& o = heap.get(cls);
  // Null for a value that is not on the heap. The class cases below then answer false, not "no
  // class", because the item itself is still a valid class.
  const HeapObject* obj = v.is(ValueKind::Ref) ? &heap.get(v.as_ref()) : nullptr;
  switch (o.kind()) {
    case HeapKind::ClassObject: {
      const Instance* inst = obj != nullptr ? obj->get<Instance>() : nullptr;
      // Classes are compared by heap id, so two classes with the same name and body stay distinct.
      return std::optional<bool>(inst != nullptr && inst->class_id == cls);
    }
    case HeapKind::HostClassType: {
      const HostClass* h = obj != nullptr ? obj->get<HostClass>() : nullptr;
      return std::optional<bool>(h != nullptr && h->class_type == cls);
    }
    case HeapKind::NamedTupleClass: {
      const NamedTuple* t = obj != nullptr ? obj->get<NamedTuple>() : nullptr;
      return std::optional<bool>(t != nullptr && t->class_id == cls);
    }
    case HeapKind::Tuple: {
      // The items are walked under a reader guard, which keeps the tuple
      // alive; nothing here runs user code.
      const HeapPtr guard = heap.read_ptr(cls);
      const auto& items = o.get<Tuple>()->items;
      // Going back through isinstance_check takes one more level of depth for each nested tuple,
      // which bounds the recursion. An item that is no class, at whatever level, comes back as an
      // error and ends the whole check.
      auto nested = isinstance_check(vm, v, std::span<const Value>(items.data(), items.size()));
      JEQ_TRY(nested);
      return std::optional<bool>(*nested);
    }
    default: return std::optional<bool>();
  }
}

}  // namespace

std::optional<StringId> lookup_name_id(const Interns& interns, std::string_view text) { return interns.find_str(text); }

Result<bool, RunError> isinstance_check(Vm& vm, const Value& v, std::span<const Value> classinfo) {
  DepthGuard depth(vm);
  JEQ_TRY(depth);
  // Items are tried in order and the first match ends the walk, so a bad item after it goes
  // unnoticed. With (int, 5), the value 1 gives true, while "a" fails on int, reaches 5 and raises
  // the TypeError. An empty tuple matches nothing and gives false.
  for (const Value& item : classinfo) {
    auto m = class_item_matches(vm, v, item);
    JEQ_TRY(m);
    if (!*m) return err(type_error("isinstance() arg 2 must be a type, a tuple of types, or a union"));
    if (**m) return true;
  }
  return false;
}

// The level of nesting isinstance_check's guard enters is entered here
// too, so that the limits and the deadline's checks fall as there; without
// the guard's own error record, which costs more than the comparison.
Result<Value, RunError> isinstance_of_type(Vm& vm, Value v, Type t) {
  if (std::optional<ResourceError> refused = vm.enter_native()) [[unlikely]] {
    // `v` is owned here, so the refusal has to release it just as the normal path does.
    vm.heap().release(v);
    return err(refused->into_run_error());
  }
  // The type is read before `v` is released below, since that may free the object it is read from.
  const bool matches = builtin_type_matches(py_type(v, vm.heap()), t);
  vm.leave_native();
  vm.heap().release(v);
  return Value::boolean(matches);
}

Result<Value, RunError> builtin_isinstance(Vm& vm, ArgValues args) {
  auto pair = two_positional(vm, std::move(args), "isinstance");
  JEQ_TRY(pair);
  // Both references from the pair get an owner at once, so an error from the check releases them
  // as well.
  OwnedValue obj(vm.heap(), pair->first);
  OwnedValue classinfo(vm.heap(), pair->second);
  // The second argument is passed as a list of one item, whether it is a class or a tuple. For
  // isinstance(x, (int, str)) the tuple is therefore unpacked by class_item_matches, and two
  // levels of depth are entered.
  auto r = isinstance_check(vm, obj.get(), std::span<const Value>(&classinfo.get(), 1));
  JEQ_TRY(r);
  return Value::boolean(*r);
}

Result<CallResult, RunError> builtin_getattr(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  auto values = positional_values(vm, std::move(args), "getattr");
  JEQ_TRY(values);
  const PositionalValues v(heap, std::move(*values));
  if (v.size() < 2) return err(check_at_least_args("getattr", 2, v.size()));
  if (v.size() > 3) return err(check_at_most_args("getattr", 3, v.size()));
  auto name = attr_name_arg(vm, v[1]);
  JEQ_TRY(name);
  const bool has_default = v.size() == 3;
  auto r = get_attr(vm, v[0], *name);
  if (!r.ok()) {
    RunError e = r.take_error();
    // The default is cloned because `v` releases its own reference on return. An AttributeError
    // without a default, and any other error, goes on to the caller.
    if (has_default && is_catchable_attribute_error(e)) return CallResult(call::Value{clone_ref(v[2], heap)});
    return err(std::move(e));
  }
  if (std::holds_alternative<call::Value>(*r)) return r;
  // An AttributeLookup leaves the outcome open when this function returns, so the default has to
  // travel with it. It needs its own reference, as `v` is gone by then.
  if (auto* lookup = std::get_if<call::AttributeLookup>(&*r)) {
    if (has_default) lookup->fallback = FallbackSlot::with_default(clone_ref(v[2], heap));
    return r;
  }
  // The result may own references, so it is released before the error takes its place.
  release_call_result(heap, *r);
  return err(type_error("getattr(): attribute is not a simple value"));
}

Result<CallResult, RunError> builtin_hasattr(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  auto values = positional_values(vm, std::move(args), "hasattr");
  JEQ_TRY(values);
  const PositionalValues v(heap, std::move(*values));
  if (v.size() != 2) return err(exact_arg_count_error("hasattr", 2, v.size()));
  auto name = attr_name_arg(vm, v[1]);
  JEQ_TRY(name);
  auto r = get_attr(vm, v[0], *name);
  if (!r.ok()) {
    RunError e = r.take_error();
    // Only a catchable AttributeError means that the attribute is absent; other failures must not
    // be reported as false.
    if (is_catchable_attribute_error(e)) return CallResult(call::Value{Value::boolean(false)});
    return err(std::move(e));
  }
  if (auto* value = std::get_if<call::Value>(&*r)) {
    // Only the existence of the attribute matters, so the value that get_attr returned is given
    // back.
    heap.release(value->value);
    return CallResult(call::Value{Value::boolean(true)});
  }
  if (auto* lookup = std::get_if<call::AttributeLookup>(&*r)) {
    // The outcome is still open here, so the yes or no is left to the fallback slot.
    lookup->fallback = FallbackSlot::has_attr();
    return r;
  }
  release_call_result(heap, *r);
  return err(type_error("hasattr(): attribute is not a simple value"));
}

Result<Value, RunError> builtin_setattr(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  auto values = positional_values(vm, std::move(args), "setattr");
  JEQ_TRY(values);
  const PositionalValues v(heap, std::move(*values));
  if (v.size() != 3) return err(exact_arg_count_error("setattr", 3, v.size()));
  auto name = attr_name_arg(vm, v[1]);
  JEQ_TRY(name);
  // set_attr gets a reference of its own, because `v` still releases the one that came with the
  // arguments.
  JEQ_TRY(set_attr(vm, v[0], *name, clone_ref(v[2], heap)));
  return Value::none();
}

}  // namespace jeq::interp
