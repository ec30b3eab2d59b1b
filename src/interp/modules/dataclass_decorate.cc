// dataclasses: the decorator (bare, or configured by a call with options)
// and is_dataclass. Decorating reads the fields from the class's own
// __annotations__, checks them all, and only then changes the class: the
// fields dict, the params record and the eq and frozen marks. Instances get
// their __init__, repr, equality and frozen refusal from the parts of the
// interpreter that read these.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/fatal.h"

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/dict.h"
#include "interp/heap/hash.h"
#include "interp/heap/names.h"
#include "interp/modules/modules.h"

namespace jeq::interp::modules {
namespace {

ClassObject& heap_class(Heap& heap, HeapId id) {
  ClassObject* c = heap.get(id).get<ClassObject>();
  if (c == nullptr) fatal("a dataclass must be a class object");
  return *c;
}

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::string_view trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Whether a str annotation's text names the marker (ClassVar, InitVar),
// bare, quoted, subscripted or behind a module prefix.
bool annotation_names(Heap& heap, const Interns& interns, const Value& annotation, std::string_view marker) {
  std::string_view text = trim(str_text(annotation, heap, interns).value_or(std::string_view()));
  while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  text = trim(text);
  text = text.substr(0, text.find('['));
  text = text.substr(0, text.find_last_not_of(kSpace) + 1);
  if (const size_t dot = text.rfind('.'); dot != std::string_view::npos) text.remove_prefix(dot + 1);
  return text == marker;
}

RunError not_supported(std::string text) {
  return exc_error(ExcType::NotImplementedError, "dataclass() does not yet support " + std::move(text));
}

// The fields collected from __annotations__: name, annotation and default
// (Undefined when none), each value one reference.
struct FieldList {
  explicit FieldList(Heap& heap) : heap(heap) {}
  ~FieldList() {
    for (const ValuePair& p : values) {
      heap.release(p.first);
      heap.release(p.second);
    }
  }
  FieldList(const FieldList&) = delete;
  FieldList& operator=(const FieldList&) = delete;

  Heap& heap;
  RunVec<StringId> names;
  RunVec<ValuePair> values;
};

Result<void, RunError> collect_fields(Vm& vm, const ClassObject& cls, FieldList& fields) {
  Heap& heap = vm.heap();
  const Value* annotations = dict_get_str(cls.namespace_dict, "__annotations__", heap, vm.interns());
  if (annotations == nullptr || !annotations->is(ValueKind::Ref)) return {};
  const Dict* d = heap.get(annotations->as_ref()).get<Dict>();
  if (d == nullptr) return {};
  for (const DictEntry& e : d->entries) {
    if (!e.key.is(ValueKind::InternString)) continue;
    if (annotation_names(heap, vm.interns(), e.value, "ClassVar")) continue;
    const StringId name = e.key.as_string_id();
    const Value* found = dict_get_str(cls.namespace_dict, vm.name_text(name), heap, vm.interns());
    if (auto r = fields.names.push_back(heap.account(), name); !r.ok()) return err(r.error().into_run_error());
    const ValuePair pair{clone_ref(e.value, heap), found ? clone_ref(*found, heap) : Value::undefined()};
    if (auto r = fields.values.push_back(heap.account(), pair); !r.ok()) {
      heap.release(pair.first);
      heap.release(pair.second);
      return err(r.error().into_run_error());
    }
  }
  return {};
}

// Every check before the class changes: InitVar fields, unhashable
// defaults, a field without a default after one with, __post_init__.
Result<void, RunError> check_fields(Vm& vm, HeapId cls, const FieldList& fields) {
  Heap& heap = vm.heap();
  for (size_t i = 0; i < fields.values.size(); ++i) {
    const std::string_view name = vm.name_text(fields.names[i]);
    if (annotation_names(heap, vm.interns(), fields.values[i].first, "InitVar")) {
      return err(not_supported("InitVar (field " + std::string(name) + "), which would become an ordinary field"));
    }
    const Value& fallback = fields.values[i].second;
    if (fallback.is(ValueKind::Undefined)) continue;
    auto code = value_hash(fallback, vm);
    JEQ_TRY(code);
    if (*code == 0) {
      return err(exc_error(ExcType::ValueError, "mutable default <class '" + vm.type_name_of(fallback) +
                                                    "'> for field " + std::string(name) +
                                                    " is not allowed: use default_factory"));
    }
  }
  std::optional<size_t> with_default;
  for (size_t i = 0; i < fields.values.size(); ++i) {
    if (!fields.values[i].second.is(ValueKind::Undefined)) {
      with_default = i;
    } else if (with_default) {
      return err(exc_error(ExcType::TypeError, "non-default argument '" + std::string(vm.name_text(fields.names[i])) +
                                                   "' follows default argument '" +
                                                   std::string(vm.name_text(fields.names[*with_default])) + "'"));
    }
  }
  if (class_method_lookup(heap, vm.interns(), cls, "__post_init__") != nullptr) {
    return err(not_supported("__post_init__ in a class body, which would be silently skipped"));
  }
  return {};
}

// The fields dict, the field objects taking over the collected references.
Result<Value, RunError> fields_dict(Vm& vm, FieldList& fields) {
  Heap& heap = vm.heap();
  auto storage = dict_with_capacity(heap.account(), fields.values.size());
  if (!storage.ok()) return err(storage.error().into_run_error());
  auto made = heap.new_object(std::move(*storage));
  JEQ_TRY(made);
  OwnedValue dict(heap, *made);
  for (size_t i = 0; i < fields.values.size(); ++i) {
    const ValuePair p = std::exchange(fields.values[i], ValuePair{Value::undefined(), Value::undefined()});
    std::optional<Value> fallback;
    if (!p.second.is(ValueKind::Undefined)) fallback = p.second;
    auto field = heap.new_object(DataclassField{p.first, fallback, fields.names[i]});
    JEQ_TRY(field);
    Dict& d = *heap.get(dict.get().as_ref()).get<Dict>();
    auto stored = dict_set_item(d, Value::intern_string(fields.names[i]), *field, vm);
    JEQ_TRY(stored);
    if (*stored) heap.release(**stored);
  }
  return dict.take();
}

// Stores a value (consumed) in a class namespace under a static name.
Result<void, RunError> set_in_namespace(Vm& vm, HeapId cls, StaticString name, Value v) {
  vm.heap().note_class_write();
  Dict& ns = heap_class(vm.heap(), cls).namespace_dict;
  auto stored = dict_set_item(ns, Value::intern_string(name), v, vm);
  JEQ_TRY(stored);
  if (*stored) vm.heap().release(**stored);
  return {};
}

}  // namespace

Result<Value, RunError> dataclass_decorate(Vm& vm, Value cls, DataclassOptions options) {
  Heap& heap = vm.heap();
  OwnedValue owned(heap, cls);
  if (!cls.is(ValueKind::Ref) || heap.get(cls.as_ref()).kind() != HeapKind::ClassObject) {
    return err(
        exc_error(ExcType::TypeError, "dataclass() should be called on a class, not '" + vm.type_name_of(cls) + "'"));
  }
  const HeapId id = cls.as_ref();
  FieldList fields(heap);
  JEQ_TRY(collect_fields(vm, heap_class(heap, id), fields));
  JEQ_TRY(check_fields(vm, id, fields));
  auto dict = fields_dict(vm, fields);
  JEQ_TRY(dict);
  JEQ_TRY(set_in_namespace(vm, id, StaticString::DataclassFields, *dict));
  auto params = heap.new_object(DataclassParams{options});
  JEQ_TRY(params);
  JEQ_TRY(set_in_namespace(vm, id, StaticString::DataclassParams, *params));
  heap_class(heap, id).dataclass = options;
  // The attribute stores cached for the class's instances assumed it took
  // stores.
  vm.attr_cache.clear();
  return owned.take();
}

}  // namespace jeq::interp::modules
