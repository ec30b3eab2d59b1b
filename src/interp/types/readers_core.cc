// The fixed attributes of named tuples and their classes,
// defaultdicts, slices, exception objects, dataclass records and partials.
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/ops/step.h"
#include "interp/types/readers.h"

namespace jeq::interp::types {
namespace {

ReadResult no_attribute(std::string_view type, const AttrName& name, const Vm& vm) {
  return err(no_attribute_error(type, attr_text(name, vm.interns())));
}

// An absent slice bound reads as None, so slice(5) gives None for start and step and 5 for stop.
Value optional_int(std::optional<int64_t> v) { return v ? Value::integer(*v) : Value::none(); }

// A field name as a str: interned when the program has it, else a new str.
template <class T>
Result<Value, RunError> field_name_value(Vm& vm, const T& t, size_t i) {
  // The choice is made once for the whole type: when field_texts is not empty it must have an
  // entry for every field, because field_names is then not looked at.
  if (t.field_texts.empty()) return Value::intern_string(t.field_names[i]);
  return str_value_from_view(vm.heap(), t.field_texts[i]);
}

// The field names of a named tuple or its class as a tuple of strs.
template <class T>
Result<Value, RunError> field_tuple(Vm& vm, const T& t) {
  const size_t n = named_tuple_field_count(t);
  ValueVec items;
  // Room for all n names is reserved first, so push_reserved in the loop has no failure to handle
  // and making a name is the one step that can stop halfway.
  if (auto r = items.reserve(vm.heap().account(), n); !r.ok()) return err(r.error().into_run_error());
  for (size_t i = 0; i < n; ++i) {
    auto name = field_name_value(vm, t, i);
    if (!name.ok()) {
      // The strs made so far belong to this call until the tuple takes them, so they are released
      // before the error leaves.
      release_all(vm.heap(), items);
      return err(name.take_error());
    }
    push_reserved(items, *name);
  }
  return new_tuple_value(vm.heap(), std::move(items));
}

// Builds a signature-like text from the class: Point with fields x and y gives "Point(x, y)", and
// with no fields it gives "Point()".
std::string namedtuple_doc(const Interns& interns, const NamedTupleClass& cls) {
  std::string doc = cls.type_name + "(";
  const size_t n = named_tuple_field_count(cls);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) doc += ", ";
    doc += named_tuple_field(cls, interns, i);
  }
  // A single field gets a trailing comma, as a one-element tuple does: "Point(x,)".
  if (n == 1) doc += ",";
  return doc + ")";
}

// The answers a named-tuple class gives for its instances too (__doc__,
// _fields, _field_defaults, __module__); none for other names.
std::optional<ReadResult> namedtuple_class_attr(Vm& vm, HeapId cls, const AttrName& name) {
  // The id must be that of a NamedTupleClass, since the result of get is dereferenced at once.
  // Both callers ensure it: one checks the kind through namedtuple_class_of, the other is the
  // class's own reader.
  const NamedTupleClass& c = *vm.heap().get(cls).get<NamedTupleClass>();
  if (attr_is(name, StaticString::DunderDoc)) {
    return found(str_value_from_text(vm.heap(), namedtuple_doc(vm.interns(), c)));
  }
  if (attr_is(name, StaticString::UnderFields)) return found(field_tuple(vm, c));
  if (attr_is(name, StaticString::UnderFieldDefaults)) return found(namedtuple_field_defaults(vm, cls));
  if (attr_is(name, StaticString::DunderModule)) return found(vm.copy(c.module_name));
  // The outer optional says whether the name was recognised here. An error while building a
  // recognised answer comes back inside the ReadResult instead, so callers must not treat the two
  // alike.
  return std::nullopt;
}

// Having a class_id is not enough: the object it names may be of another heap kind, and then the
// tuple counts as having no named-tuple class.
std::optional<HeapId> namedtuple_class_of(Heap& heap, const NamedTuple& t) {
  if (t.class_id && heap.get(*t.class_id).kind() == HeapKind::NamedTupleClass) return t.class_id;
  return std::nullopt;
}

// Called with "default" and "dataclasses.MISSING", this reads "Field.default is not yet supported,
// dataclasses.MISSING is not implemented".
RunError field_not_supported_error(std::string_view attribute, std::string_view missing) {
  return exc_error(ExcType::NotImplementedError, "Field." + std::string(attribute) + " is not yet supported, " +
                                                     std::string(missing) + " is not implemented");
}

}  // namespace

bool name_is(const AttrName& name, StaticString s) {
  // An AttrName holds either an interned id or a plain string. Ids are compared as ids; a plain
  // string has to be compared by its text.
  if (const StringId* id = std::get_if<StringId>(&name)) return *id == id_of(s);
  return std::get<std::string>(name) == static_string_text(s);
}

ReadResult found(Value v) { return std::optional<CallResult>(call::Value{v}); }
// An error in v passes straight through as the read's error, which lets readers wrap a fallible
// constructor call directly in found.
ReadResult found(Result<Value, RunError> v) {
  JEQ_TRY(v);
  return found(*v);
}
// This is a successful result with nothing in it, not an error. Readers that return it leave the
// handling of an unknown name to their caller, unlike those that end in no_attribute.
ReadResult not_found() { return std::optional<CallResult>(); }

Result<Value, RunError> namedtuple_field_defaults(Vm& vm, HeapId cls) {
  Heap& heap = vm.heap();
  const NamedTupleClass& c = *heap.get(cls).get<NamedTupleClass>();
  const size_t fields = named_tuple_field_count(c);
  // Capping n at the field count keeps the unsigned subtraction for first from wrapping around.
  const size_t n = std::min(c.defaults.size(), fields);
  RunVec<ValuePair> pairs;
  if (auto r = pairs.reserve(heap.account(), n); !r.ok()) return err(r.error().into_run_error());
  // Defaults belong to the last fields. With fields x, y, z and two defaults, first is 1, so y
  // pairs with defaults[0] and z with defaults[1].
  const size_t first = fields - n;
  for (size_t i = 0; i < n; ++i) {
    auto key = field_name_value(vm, c, first + i);
    if (!key.ok()) {
      // The pairs built so far hold a key and a copied default each, and both halves must be
      // released before giving up.
      for (const ValuePair& p : pairs) {
        heap.release(p.first);
        heap.release(p.second);
      }
      return err(key.take_error());
    }
    // The class keeps its own defaults, so the new dict gets copies.
    push_reserved(pairs, ValuePair{*key, vm.copy(c.defaults[i])});
  }
  auto d = dict_from_pairs(std::move(pairs), vm);
  JEQ_TRY(d);
  return heap.new_object(std::move(*d));
}

ReadResult named_tuple_getattr(Vm& vm, HeapId id, const AttrName& name) {
  Heap& heap = vm.heap();
  const NamedTuple& t = *heap.get(id).get<NamedTuple>();
  // A tuple without a class_id skips the class-level names altogether; _fields then goes through
  // the field search like any other name and usually ends in the attribute error.
  if (t.class_id) {
    // The names come from the tuple itself, so _fields also works when class_id names something
    // other than a NamedTupleClass.
    if (attr_is(name, StaticString::UnderFields)) return found(field_tuple(vm, t));
    if (const std::optional<HeapId> cls = namedtuple_class_of(heap, t)) {
      const bool shared = attr_is(name, StaticString::UnderFieldDefaults) || attr_is(name, StaticString::DunderDoc) ||
                          attr_is(name, StaticString::DunderModule);
      // The optional can be dereferenced unchecked because namedtuple_class_attr answers all three
      // names tested above. A name added to that test must be answered there as well.
      if (shared) return *namedtuple_class_attr(vm, *cls, name);
    }
  }
  const std::string_view text = attr_text(name, vm.interns());
  // The loop stops at the shorter of the name list and the item list, so a name without an item is
  // never used as an index. If two fields share a name, the first one wins.
  for (size_t i = 0; i < named_tuple_field_count(t) && i < t.items.size(); ++i) {
    if (named_tuple_field(t, vm.interns(), i) == text) return found(vm.copy(t.items[i]));
  }
  return no_attribute(t.type_name, name, vm);
}

ReadResult named_tuple_class_getattr(Vm& vm, HeapId id, const AttrName& name) {
  // The names shared with instances are tried first. What follows is for the class alone, which is
  // why __name__ and __qualname__ are not in namedtuple_class_attr.
  if (auto shared = namedtuple_class_attr(vm, id, name)) return std::move(*shared);
  const NamedTupleClass& c = *vm.heap().get(id).get<NamedTupleClass>();
  if (attr_is(name, StaticString::DunderName) || attr_is(name, StaticString::DunderQualname)) {
    return found(str_value_from_view(vm.heap(), c.type_name));
  }
  return err(type_attribute_error(c.type_name, attr_text(name, vm.interns())));
}

ReadResult dict_getattr(Vm& vm, HeapId id, const AttrName& name) {
  const Dict& d = *vm.heap().get(id).get<Dict>();
  // A dict without a kind record has a null d.kind, so that test must come before the tag is read.
  if (!attr_is(name, StaticString::DefaultFactory) || d.kind == nullptr || d.kind->tag != DictKind::Tag::DefaultDict) {
    return not_found();
  }
  // A defaultdict made without a factory still has the attribute, and it reads as None.
  return found(d.kind->default_factory ? vm.copy(*d.kind->default_factory) : Value::none());
}

ReadResult slice_getattr(Vm& vm, HeapId id, const AttrName& name) {
  const Slice& s = *vm.heap().get(id).get<Slice>();
  if (name_is(name, StaticString::Start)) return found(optional_int(s.start));
  if (name_is(name, StaticString::Stop)) return found(optional_int(s.stop));
  if (name_is(name, StaticString::Step)) return found(optional_int(s.step));
  return not_found();
}

namespace {

ReadResult new_str(Heap& heap, const std::string& text) { return found(str_value_from_view(heap, text)); }
ReadResult new_int(size_t n) { return found(Value::integer(static_cast<int64_t>(n))); }

// What a json.JSONDecodeError tells of the failure; not found for other
// names and for a document it did not keep.
ReadResult json_error_attr(Heap& heap, const JsonErrorData& d, std::string_view name) {
  if (name == "msg") return new_str(heap, d.msg);
  if (name == "doc" && d.doc) return new_str(heap, *d.doc);
  if (name == "pos") return new_int(d.pos);
  if (name == "lineno") return new_int(d.lineno);
  if (name == "colno") return new_int(d.colno);
  return not_found();
}

// The codec details of a UnicodeDecodeError (the object as bytes) or a
// UnicodeEncodeError (the object as str).
ReadResult unicode_error_attr(Heap& heap, const UnicodeErrorData& d, std::string_view name) {
  if (name == "encoding") return new_str(heap, d.encoding);
  if (name == "reason") return new_str(heap, d.reason);
  if (name == "start") return new_int(d.start);
  if (name == "end") return new_int(d.end);
  // Past this line the name is known to be "object", so the rest need only choose how to build it.
  if (name != "object") return not_found();
  // The alternative held by the variant decides between str and bytes; the exception's type is not
  // consulted.
  if (const auto* text = std::get_if<std::string>(&d.object)) return new_str(heap, *text);
  const auto& bytes = std::get<std::vector<uint8_t>>(d.object);
  return found(heap.new_object(HeapBytes{std::string(bytes.begin(), bytes.end()), 0}));
}

}  // namespace

ReadResult exception_getattr(Vm& vm, HeapId id, const AttrName& name) {
  const SimpleException& e = vm.heap().get(id).get<ExceptionObject>()->exc;
  // args is answered for every exception. Any other name goes to the extra data the exception
  // carries, and an exception with neither kind of data has no further attributes.
  if (!name_is(name, StaticString::Args)) {
    const std::string_view text = attr_text(name, vm.interns());
    if (const JsonErrorData* json = e.data.as_json()) return json_error_attr(vm.heap(), *json, text);
    if (const UnicodeErrorData* unicode = e.data.as_unicode()) return unicode_error_attr(vm.heap(), *unicode, text);
    return not_found();
  }
  ValueVec items;
  // At most one argument is stored, so args has length 0 or 1: without an argument it is (), with
  // the text "boom" it is ("boom",).
  if (e.arg) {
    auto s = str_value_from_view(vm.heap(), *e.arg);
    JEQ_TRY(s);
    if (auto r = items.push_back(vm.heap().account(), *s); !r.ok()) {
      // The failed push did not take the str, so it is still owned here and must be released by
      // hand.
      vm.heap().release(*s);
      return err(r.error().into_run_error());
    }
  }
  return found(new_tuple_value(vm.heap(), std::move(items)));
}

ReadResult dataclass_field_getattr(Vm& vm, HeapId id, const AttrName& name) {
  const DataclassField& f = *vm.heap().get(id).get<DataclassField>();
  const std::string_view text = attr_text(name, vm.interns());
  if (text == "name") return found(Value::intern_string(f.name));
  if (text == "type") return found(vm.copy(f.type));
  if (text == "default") {
    // A field without a default raises NotImplementedError here rather than reporting a missing
    // attribute, because the marker object that would stand for "no default" does not exist.
    if (f.default_value) return found(vm.copy(*f.default_value));
    return err(field_not_supported_error("default", "dataclasses.MISSING"));
  }
  if (text == "default_factory") return err(field_not_supported_error("default_factory", "dataclasses.MISSING"));
  if (text == "metadata") return err(field_not_supported_error("metadata", "types.MappingProxyType"));
  if (text == "_field_type") return err(field_not_supported_error("_field_type", "dataclasses._FIELD"));
  // These answers, and those for kw_only, hash and doc below, are constants: they do not depend on
  // the field record f.
  if (text == "init" || text == "repr" || text == "compare") return found(Value::boolean(true));
  if (text == "kw_only") return found(Value::boolean(false));
  if (text == "hash" || text == "doc") return found(Value::none());
  return no_attribute("Field", name, vm);
}

ReadResult dataclass_params_getattr(Vm& vm, HeapId id, const AttrName& name) {
  const DataclassOptions& o = vm.heap().get(id).get<DataclassParams>()->options;
  const std::string_view text = attr_text(name, vm.interns());
  // Of the options, eq and frozen are read from the record; the other recognised names have fixed
  // answers.
  if (text == "eq") return found(Value::boolean(o.eq));
  if (text == "frozen") return found(Value::boolean(o.frozen));
  if (text == "init" || text == "repr" || text == "match_args") return found(Value::boolean(true));
  if (text == "order" || text == "unsafe_hash" || text == "kw_only" || text == "slots" || text == "weakref_slot") {
    return found(Value::boolean(false));
  }
  return no_attribute("_DataclassParams", name, vm);
}

ReadResult partial_getattr(Vm& vm, HeapId id, const AttrName& name) {
  Heap& heap = vm.heap();
  const Partial& p = *heap.get(id).get<Partial>();
  if (name_is(name, StaticString::Func)) return found(vm.copy(p.function));
  if (name_is(name, StaticString::Args)) {
    // The size of the copy is checked against the heap's limits before any argument is cloned, so
    // a large partial is refused before the work starts.
    JEQ_TRY(check_allocation_estimate(heap, kItemCopyBytes * p.args.size()));
    auto items = clone_values_checked(heap, std::span<const Value>(p.args.data(), p.args.size()));
    JEQ_TRY(items);
    return found(new_tuple_value(heap, std::move(*items)));
  }
  if (name_is(name, StaticString::Keywords)) {
    // The estimate counts 32 bytes for each keyword, so ten keywords ask for 320.
    JEQ_TRY(check_allocation_estimate(heap, 32 * p.kwargs.size()));
    RunVec<ValuePair> pairs;
    if (auto r = pairs.reserve(heap.account(), p.kwargs.size()); !r.ok()) return err(r.error().into_run_error());
    // Keys and values are both copied because the partial keeps its own. Each read therefore
    // builds a new dict, and changing that dict does not alter the partial's keywords.
    for (const ValuePair& kw : p.kwargs) push_reserved(pairs, ValuePair{vm.copy(kw.first), vm.copy(kw.second)});
    auto d = dict_from_pairs(std::move(pairs), vm);
    JEQ_TRY(d);
    return found(heap.new_object(std::move(*d)));
  }
  return not_found();
}

}  // namespace jeq::interp::types
