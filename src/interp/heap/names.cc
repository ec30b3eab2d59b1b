/*
 * Answers questions of type, name and text about interpreter values, and looks up string keys in
 * dicts and class namespaces. Type names are built in layers: a value gives its object, a name
 * carried by the object itself wins, and otherwise its type is turned into text. str_text
 * underlies the string work, since interned and heap strings both pass through it before texts are
 * compared or copied. Both dict lookups end in one search and differ in how they come by the hash.
 * The dataclass queries rest on that search too, reading the field dict out of a class namespace.
 */
#include "interp/heap/names.h"

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/hash.h"
#include "interp/value/siphash.h"
#include "interp/value/str_value.h"

namespace jeq::interp {

Type py_type(const Value& v, Heap& heap) {
  if (!v.is(ValueKind::Ref)) return immediate_py_type(v);
  const HeapPtr p = heap.read_ptr(v.as_ref());
  return p.object().type_of();
}

// The id must belong to a class, as anything else is fatal. A class name is held either as an
// interned id or as its own text, and the id is preferred when set.
std::string class_name(Heap& heap, const Interns& interns, HeapId class_id) {
  const auto* c = heap.get(class_id).get<ClassObject>();
  if (c == nullptr) fatal("internal error: entered unreachable code: class_name called with a non-class heap id");
  if (c->name.id) return std::string(interns.get_str(*c->name.id));
  return c->name.text;
}

// An Instance type carries the id of its class, so its name has to be fetched from the heap.
std::string type_name(Type t, Heap& heap, const Interns& interns) {
  if (t.code == TypeCode::Instance) return class_name(heap, interns, t.class_id);
  return std::string(type_name_without_heap(t));
}

namespace {

// Finds names that belong to one object rather than to its type, which a Type alone cannot supply.
// A named tuple holds its name directly, while a host class holds an index into the heap's table
// of host class types.
std::optional<std::string> object_dynamic_name(const HeapObject& o, Heap& heap) {
  if (const auto* n = o.get<NamedTuple>()) return n->type_name;
  if (const auto* h = o.get<HostClass>()) return heap.host_class_type(h->class_type).name;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> dynamic_type_name(const Value& v, Heap& heap) {
  if (!v.is(ValueKind::Ref)) return std::nullopt;
  return object_dynamic_name(heap.get(v.as_ref()), heap);
}

std::string heap_type_name(const HeapObject& o, Heap& heap, const Interns& interns) {
  if (auto d = object_dynamic_name(o, heap)) return *d;
  return type_name(o.type_of(), heap, interns);
}

std::string value_type_name(const Value& v, Heap& heap, const Interns& interns) {
  if (auto d = dynamic_type_name(v, heap)) return *d;
  return type_name(py_type(v, heap), heap, interns);
}

// The view is borrowed from the intern table or from the heap string, so one taken from a heap
// string must not outlive that object. Values that are not strings give none.
std::optional<std::string_view> str_text(const Value& v, const Heap& heap, const Interns& interns) {
  if (v.is(ValueKind::InternString)) return interns.get_str(v.as_string_id());
  if (v.is(ValueKind::Ref)) {
    if (const auto* s = heap.get(v.as_ref()).get<HeapStr>()) return std::string_view(s->text);
  }
  return std::nullopt;
}

namespace {

// Named tuples and their classes keep their names as ids or, when the
// program never interned one of them, as texts.
template <class T>
size_t field_count(const T& t) {
  return t.field_texts.empty() ? t.field_names.size() : t.field_texts.size();
}

// An index past the last field is fatal. The view is borrowed from the tuple's texts or from the
// intern table.
template <class T>
std::string_view field_text(const T& t, const Interns& interns, size_t i) {
  if (i >= field_count(t)) fatal("a named tuple has a field name for every value");
  if (!t.field_texts.empty()) return t.field_texts[i];
  return interns.get_str(t.field_names[i]);
}

}  // namespace

size_t named_tuple_field_count(const NamedTuple& t) { return field_count(t); }
size_t named_tuple_field_count(const NamedTupleClass& c) { return field_count(c); }
std::string_view named_tuple_field(const NamedTuple& t, const Interns& interns, size_t i) {
  return field_text(t, interns, i);
}
std::string_view named_tuple_field(const NamedTupleClass& c, const Interns& interns, size_t i) {
  return field_text(c, interns, i);
}

RunError exc_error(ExcType t, std::string message) {
  ExceptionRaise r;
  r.exc.exc_type = t;
  r.exc.arg = std::move(message);
  return RunError::exc(std::move(r));
}

RunError no_attribute_error(std::string_view type_name, std::string_view name) {
  return exc_error(ExcType::AttributeError,
                   "'" + std::string(type_name) + "' object has no attribute '" + std::string(name) + "'");
}

Result<std::string_view, RunError> value_expect_str(const Value& v, Heap& heap, const Interns& interns) {
  if (auto t = str_text(v, heap, interns)) return *t;
  return err(expected_string_error(value_type_name(v, heap, interns)));
}

// Takes over the reference in `v`. The text is copied out while `owned` still holds the value,
// because the view points into the string itself.
Result<std::string, RunError> str_value_to_string(Value v, Heap& heap, const Interns& interns) {
  OwnedValue owned(heap, v);
  auto t = value_expect_str(owned.get(), heap, interns);
  JEQ_TRY(t);
  return std::string(*t);
}

// Past ASCII the character is encoded as UTF-8: the branches write the lead byte and any middle
// bytes, and the shared last line adds the low six bits. U+00E9 becomes C3 A9, and U+20AC becomes
// E2 82 AC.
Result<Value, RunError> str_value_from_char(char32_t c, Heap& heap) {
  if (auto ascii = str_value_from_ascii(c)) return *ascii;
  std::string s;
  if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  s += static_cast<char>(0x80 | (c & 0x3F));
  return heap.new_object(HeapStr{std::move(s), 0});
}

namespace {

// The entry whose str key has the text `name`, among those filed under `h`;
// `id`, when given, is the name's interned id, which settles a key holding
// that same id without comparing texts.
const Value* dict_find_text(const Dict& d, std::string_view name, std::optional<StringId> id, uint64_t h,
                            const Heap& heap, const Interns& interns) {
  const Value* found = nullptr;
  // Different keys may share a hash, so each candidate is checked; the callback returns false to
  // stop at a hit and true to go on.
  d.index.for_each_match(h, [&](uint64_t, uint64_t pos) {
    if (pos >= d.entries.size()) fatal("dict index position out of bounds");
    const DictEntry& e = d.entries[pos];
    if (id && e.key.kind() == ValueKind::InternString && e.key.as_string_id() == *id) {
      found = &e.value;
      return false;
    }
    // A differing id does not rule the key out, since a heap string with the same text must match
    // as well. Keys that are not strings have no text and are passed over.
    const auto text = str_text(e.key, heap, interns);
    if (text && *text == name) {
      found = &e.value;
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace

const Value* dict_get_str(const Dict& d, std::string_view name, const Heap& heap, const Interns& interns) {
  // Str keys are stored under the hash proper of their text, so the raw
  // SipHash (-1 mapped to -2) meets them in every case.
  return dict_find_text(d, name, std::nullopt, static_cast<uint64_t>(str_hash(name)), heap, interns);
}

const Value* dict_get_name(const Dict& d, StringId id, const Heap& heap, const Interns& interns) {
  // An interned name's hash was computed once, so attribute reads of
  // modules and classes do not hash the name again on every pass.
  const uint64_t code = id >= kFirstProgramString ? interns.program_str(id).hash : static_str_hash_code(id);
  // The hash must equal the one dict_get_str computes for the same text, or the search would look
  // under the wrong entries.
  return dict_find_text(d, interns.get_str(id), id, static_cast<uint64_t>(hash_from_code(code)), heap, interns);
}

// Searches this class's own namespace only, without visiting bases. The result is borrowed from
// the dict, and null means either no such name or an id that is no class.
const Value* class_method_lookup(Heap& heap, const Interns& interns, HeapId id, std::string_view name) {
  const auto* c = heap.get(id).get<ClassObject>();
  if (c == nullptr) return nullptr;
  return dict_get_str(c->namespace_dict, name, heap, interns);
}

std::optional<Value> class_namespace_get(Heap& heap, const Interns& interns, HeapId id, std::string_view name) {
  const Value* v = class_method_lookup(heap, interns, id, name);
  if (v == nullptr) return std::nullopt;
  // Unlike class_method_lookup, this hands the caller a reference of its own.
  return clone_ref(*v, heap);
}

// A class counts as a dataclass only when the entry refers to a real dict; any other value under
// that name is treated as absent. The returned id carries no added reference.
std::optional<HeapId> class_dataclass_fields(const ClassObject& cls, const Heap& heap, const Interns& interns) {
  const Value* v = dict_get_str(cls.namespace_dict, "__dataclass_fields__", heap, interns);
  if (v == nullptr || !v->is(ValueKind::Ref)) return std::nullopt;
  if (heap.get(v->as_ref()).get<Dict>() == nullptr) return std::nullopt;
  return v->as_ref();
}

std::optional<HeapId> is_dataclass(Heap& heap, const Interns& interns, HeapId id) {
  const auto* c = heap.get(id).get<ClassObject>();
  if (c == nullptr) return std::nullopt;
  return class_dataclass_fields(*c, heap, interns);
}

// Pairs each field's name with whether it has a default, in the order of the dict's entries.
// Entries that are not DataclassField objects are skipped.
std::vector<std::pair<StringId, bool>> dataclass_field_list(Heap& heap, HeapId dict_id) {
  std::vector<std::pair<StringId, bool>> out;
  const auto* d = heap.get(dict_id).get<Dict>();
  if (d == nullptr) return out;
  for (const DictEntry& e : d->entries) {
    if (!e.value.is(ValueKind::Ref)) continue;
    if (const auto* f = heap.get(e.value.as_ref()).get<DataclassField>()) {
      out.emplace_back(f->name, f->default_value.has_value());
    }
  }
  return out;
}

std::optional<DataclassOptions> class_dataclass_flags(Heap& heap, const Interns& interns, HeapId id) {
  const auto* c = heap.get(id).get<ClassObject>();
  // Every ClassObject has the `dataclass` member, so the field dict decides whether its options
  // are reported.
  if (c == nullptr || !class_dataclass_fields(*c, heap, interns)) return std::nullopt;
  return c->dataclass;
}

// None means the id is no dataclass, while a dataclass without fields gives an empty list.
std::optional<std::vector<StringId>> dataclass_field_names(Heap& heap, const Interns& interns, HeapId id) {
  const auto fields = is_dataclass(heap, interns, id);
  if (!fields) return std::nullopt;
  std::vector<StringId> names;
  for (const auto& [name, has_default] : dataclass_field_list(heap, *fields)) names.push_back(name);
  return names;
}

}  // namespace jeq::interp
