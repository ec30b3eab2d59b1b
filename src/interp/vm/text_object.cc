// Reprs of host objects, instances of user classes, functions, iterators,
// big integers and exceptions.
#include "interp/ops/long_int_digits.h"
#include "interp/vm/text_write.h"

namespace jeq::interp {
namespace {

// "<{type} object at 0x{id}>" for the object in slot `id`.
bool write_default_form(ReprRun& run, std::string_view type_name, HeapId id, TextSink& out) {
  return put(run, out, "<") && put(run, out, type_name) && put(run, out, " object at ") &&
         put_identity(run, out, value_identity_key(Value::ref(id))) && put(run, out, ">");
}

// The key of an attribute entry: a str as its text, any other key as its
// repr; empty when the entry is gone.
bool write_attribute_key(ReprRun& run, const Dict& attrs, size_t i, TextSink& out) {
  if (i >= attrs.len()) return true;
  const HeldValue key(run.heap, attrs.entries[i].key);
  if (auto text = str_text(key.get(), run.heap, run.interns)) return put(run, out, *text);
  auto repr = repr_text(run.env, key.get());
  if (!repr.ok()) return fail(run, repr.take_error());
  return put(run, out, *repr);
}

bool write_attribute_value(ReprRun& run, const Dict& attrs, size_t i, TextSink& out) {
  if (i >= attrs.len()) return put(run, out, "<?>");
  const HeldValue value(run.heap, attrs.entries[i].value);
  return write_value(run, value.get(), out);
}

// The dataclass form: the class name and every field of the class's
// __dataclass_fields__, whatever their repr flag. The instance enters the
// guard set, so a field that leads back to it shows "...".
bool write_dataclass_instance(ReprRun& run, HeapId id, HeapId fields_dict, TextSink& out) {
  const std::vector<std::pair<StringId, bool>> fields = dataclass_field_list(run.heap, fields_dict);
  run.guard.insert(id);
  struct Leave {
    HeapIdSet& guard;
    HeapId id;
    ~Leave() { guard.remove(id); }
  } leave{run.guard, id};
  const std::string name = class_name(run.heap, run.interns, run.heap.instance_class(id));
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "...");
  if (!put(run, out, name) || !put(run, out, "(")) return false;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      if (walk_deadline_passed(i, run.heap.tracker())) return put(run, out, kTimeoutMarker) && put(run, out, ")");
      if (!put(run, out, ", ")) return false;
    }
    const std::string_view field = run.interns.get_str(fields[i].first);
    if (!put(run, out, field) || !put(run, out, "=")) return false;
    auto attr = run.ctx.instance_getattr(id, fields[i].first);
    if (!attr.ok()) return fail(run, attr.take_error());
    if (!attr->has_value()) {
      return fail(run, exc_error(ExcType::AttributeError,
                                 "'" + name + "' object has no attribute '" + std::string(field) + "'"));
    }
    OwnedValue value(run.heap, **attr);
    if (!write_value(run, value.get(), out)) return false;
  }
  return put(run, out, ")");
}

}  // namespace

bool write_host_instance(ReprRun& run, const HostClass& h, TextSink& out) {
  const std::string name = run.heap.host_class_type(h.class_type).name;
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "...");
  if (!put(run, out, name) || !put(run, out, "(")) return false;
  // The attribute dict is read again at each step: a value's repr may
  // change it, and entries that have gone show as "<?>".
  const size_t n = h.attrs.len();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) {
      if (walk_deadline_passed(i, run.heap.tracker())) return put(run, out, kTimeoutMarker) && put(run, out, ")");
      if (!put(run, out, ", ")) return false;
    }
    if (!write_attribute_key(run, h.attrs, i, out) || !put(run, out, "=") ||
        !write_attribute_value(run, h.attrs, i, out)) {
      return false;
    }
  }
  return put(run, out, ")");
}

bool write_instance(ReprRun& run, HeapId id, TextSink& out) {
  auto own = call_str_dunder(run.ctx, id, "__repr__");
  if (!own.ok()) return fail(run, own.take_error());
  if (own->has_value()) {
    OwnedValue text(run.heap, **own);
    return put(run, out, *str_text(text.get(), run.heap, run.interns));
  }
  const HeapId cls = run.heap.instance_class(id);
  if (auto fields = is_dataclass(run.heap, run.interns, cls)) return write_dataclass_instance(run, id, *fields, out);
  return write_default_form(run, class_name(run.heap, run.interns, cls), id, out);
}

// Closures and functions with defaults show 0x0, whatever their slot.
bool write_function(ReprRun& run, FunctionId f, TextSink& out) {
  return put(run, out, "<function '") && put(run, out, function_name(run, f)) && put(run, out, "' at 0x0>");
}

bool write_exception(ReprRun& run, const SimpleException& e, TextSink& out) {
  if (!put(run, out, exc_type_name(e.exc_type)) || !put(run, out, "(")) return false;
  if (e.arg && !put_literal(run, out, *e.arg)) return false;
  return put(run, out, ")");
}

bool write_iterator(ReprRun& run, const HeapObject& o, HeapId id, TextSink& out) {
  return write_default_form(run, type_static_name(o.type_of()), id, out);
}

bool write_long_int(ReprRun& run, const BigInt& v, TextSink& out) {
  auto text = long_int_to_decimal(v);
  if (!text.ok()) return fail(run, text.take_error());
  return put(run, out, *text);
}

}  // namespace jeq::interp
