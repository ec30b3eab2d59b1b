// type(obj) reports a value's class; type(name, bases, dict) makes a class,
// which is how every class statement ends. Classes have no bases here.
#include <string>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/builtins/builtins.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/ops/dict_walk.h"

namespace jeq::interp {
namespace {

// The display name of a value in argument type errors: None for None.
std::string display_type_name(Vm& vm, const Value& v) {
  if (v.is(ValueKind::None)) return "None";
  return vm.type_name_of(v);
}

RunError arg_type_error_pos(std::string_view function, size_t position, std::string_view expected,
                            std::string_view got) {
  return exc_error(ExcType::TypeError, std::string(function) + "() argument " + std::to_string(position) + " must be " +
                                           std::string(expected) + ", not " + std::string(got));
}

Value class_of(Vm& vm, const Value& v) {
  Heap& heap = vm.heap();
  if (v.is(ValueKind::Ref)) {
    const HeapObject& o = heap.get(v.as_ref());
    std::optional<HeapId> cls;
    if (const auto* i = o.get<Instance>()) cls = i->class_id;
    if (const auto* h = o.get<HostClass>()) cls = h->class_type;
    if (const auto* t = o.get<NamedTuple>()) cls = t->class_id;
    if (cls) {
      heap.inc_ref(*cls);
      return Value::ref(*cls);
    }
  }
  const Type t = py_type(v, heap);
  if (t.code == TypeCode::Exception) return Value::builtin(BuiltinKind::of_exception(t.exc));
  return Value::builtin(BuiltinKind::of_type(t));
}

// The first key of a class namespace that is not a str, as a type error.
std::optional<RunError> find_non_string_key(Vm& vm, const Dict& d, std::string_view class_name) {
  for (const DictEntry& e : d.entries) {
    if (!str_text(e.key, vm.heap(), vm.interns())) {
      return exc_error(ExcType::TypeError, "non-string key (" + vm.type_name_of(e.key) +
                                               ") in the namespace of class '" + std::string(class_name) + "'");
    }
  }
  return std::nullopt;
}

// New references to a namespace's entries in order, with __doc__ bound to
// None when the namespace has no docstring.
Result<RunVec<ValuePair>, RunError> class_namespace_pairs(Vm& vm, HeapId ns) {
  Heap& heap = vm.heap();
  auto pairs = dict_entries_snapshot(heap, ns);
  JEQ_TRY(pairs);
  if (dict_get_str(*heap.get(ns).get<Dict>(), "__doc__", heap, vm.interns()) == nullptr) {
    if (auto grown =
            pairs->push_back(heap.account(), ValuePair{Value::intern_string(StaticString::DunderDoc), Value::none()});
        !grown.ok()) {
      release_snapshot(heap, *pairs);
      return err(grown.error().into_run_error());
    }
  }
  return pairs;
}

Result<Value, RunError> make_class(Vm& vm, const Value& name, const Value& bases, const Value& ns, bool keywords) {
  Heap& heap = vm.heap();
  const KwargName n = arg_name_string_id(name, heap);
  if (n.kind == KwargName::Kind::NotStr) {
    return err(arg_type_error_pos("type.__new__", 1, "str", display_type_name(vm, name)));
  }
  const Tuple* b = bases.is(ValueKind::Ref) ? heap.get(bases.as_ref()).get<Tuple>() : nullptr;
  if (b == nullptr) return err(arg_type_error_pos("type.__new__", 2, "tuple", display_type_name(vm, bases)));
  if (!b->items.empty()) return err(exc_error(ExcType::TypeError, "type() bases are not supported"));
  const Dict* d = ns.is(ValueKind::Ref) ? heap.get(ns.as_ref()).get<Dict>() : nullptr;
  if (d == nullptr) return err(arg_type_error_pos("type.__new__", 3, "dict", display_type_name(vm, ns)));
  const std::string text(n.text(vm.interns()));
  if (keywords) return err(no_keywords_error(text + ".__init_subclass__"));
  if (auto bad = find_non_string_key(vm, *d, text)) return err(std::move(*bad));
  auto pairs = class_namespace_pairs(vm, ns.as_ref());
  JEQ_TRY(pairs);
  auto namespace_dict = dict_from_pairs(std::move(*pairs), vm);
  JEQ_TRY(namespace_dict);
  ClassName class_name;
  if (n.kind == KwargName::Kind::Interned) {
    class_name.id = n.id;
  } else {
    class_name.text = text;
  }
  // A new class may take the slot of one freed, whose instances' method
  // entries must not answer for it.
  heap.note_class_write();
  return heap.new_object(
      ClassObject{std::move(class_name), std::move(*namespace_dict), DataclassOptions{}, std::nullopt});
}

}  // namespace

Result<Value, RunError> builtin_type_function(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  const size_t given = args.positional_count();
  const bool keywords = args.has_keywords();
  if (given == 1 && keywords) {
    release_args(heap, args);
    return err(no_keywords_error("type"));
  }
  if (given != 1 && given != 3) {
    release_args(heap, args);
    return err(exc_error(ExcType::TypeError, "type() takes 1 or 3 arguments"));
  }
  Result<Value, RunError> r =
      given == 1 ? Result<Value, RunError>(class_of(vm, args.positional_at(0)))
                 : make_class(vm, args.positional_at(0), args.positional_at(1), args.positional_at(2), keywords);
  release_args(heap, args);
  return r;
}

}  // namespace jeq::interp
