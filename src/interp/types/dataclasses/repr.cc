// The reprs of dataclass fields and parameters and of dataclass instances,
// and the str of the parameters.
#include <string>

#include "interp/heap/names.h"
#include "interp/types/dataclasses/dataclasses.h"
#include "interp/types/kind_rows.h"

namespace jeq::interp::types {
namespace {

// Only eq and frozen come from the class's options; the rest is fixed text. With eq set and frozen
// unset it reads eq=True, then frozen=False.
std::string dataclass_params_text(const DataclassParams& p) {
  std::string out = "_DataclassParams(init=True,repr=True,eq=";
  out += p.options.eq ? "True" : "False";
  out += ",order=False,unsafe_hash=False,frozen=";
  out += p.options.frozen ? "True" : "False";
  out += ",match_args=True,kw_only=False,slots=False,weakref_slot=False)";
  return out;
}

// Only the name, the type and the default vary between fields. Each write can fail, and a failure
// ends the repr at once with false.
bool write_dataclass_field(ReprRun& run, HeapId id, TextSink& out) {
  const DataclassField& f = *run.heap.get(id).get<DataclassField>();
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "...");
  if (!put(run, out, "Field(name=") || !put_literal(run, out, run.interns.get_str(f.name)) ||
      !put(run, out, ",type=")) {
    return false;
  }
  {
    // The block ends the hold on the type once it is rendered, before the default is written.
    const HeldValue type(run.heap, f.type);
    if (!write_value(run, type.get(), out)) return false;
  }
  if (!put(run, out, ",default=")) return false;
  // A field without a default shows the bare word MISSING, while a default of None is a value and
  // is rendered as one.
  if (f.default_value) {
    const HeldValue value(run.heap, *f.default_value);
    if (!write_value(run, value.get(), out)) return false;
  } else if (!put(run, out, "MISSING")) {
    return false;
  }
  return put(run, out,
             ",default_factory=MISSING,init=True,repr=True,hash=None,compare=True,metadata=mappingproxy({}),"
             "kw_only=False,doc=None,_field_type=_FIELD)");
}

bool write_dataclass_params(ReprRun& run, HeapId id, TextSink& out) {
  return put(run, out, dataclass_params_text(*run.heap.get(id).get<DataclassParams>()));
}

// The str is the same text as the repr, built as a string because the str_text row takes one
// instead of writing to a sink.
std::string dataclass_params_str(const Heap&, const HeapObject& o) {
  return dataclass_params_text(*o.get<DataclassParams>());
}

}  // namespace

// The instance enters the guard set, so a field that leads back to it
// shows "...".
bool write_dataclass_instance(ReprRun& run, HeapId id, HeapId fields_dict, TextSink& out) {
  // The list is taken once, before any field is rendered, so the loop below runs over a fixed set
  // of names.
  const std::vector<std::pair<StringId, bool>> fields = dataclass_field_list(run.heap, fields_dict);
  run.guard.insert(id);
  // Takes the id out of the guard set on every return, errors and the timeout included. An id left
  // behind would make a later repr of the same instance look like a cycle.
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
      // This return skips the normal ending, so it writes the closing parenthesis itself after the
      // marker.
      if (walk_deadline_passed(i, run.heap.tracker())) return put(run, out, kTimeoutMarker) && put(run, out, ")");
      if (!put(run, out, ", ")) return false;
    }
    const std::string_view field = run.interns.get_str(fields[i].first);
    if (!put(run, out, field) || !put(run, out, "=")) return false;
    // The value is read from the instance, not from the field's description, so a field whose
    // attribute is gone fails the whole repr with an AttributeError, as in 'P' object has no
    // attribute 'x'.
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

// Parameters get both a repr and a str row; for fields only the repr is set here.
void dataclass_repr_rows(KindRows& rows) {
  rows.machine_of(HeapKind::DataclassField).write_repr = write_dataclass_field;
  KindMachine& params = rows.machine_of(HeapKind::DataclassParams);
  params.write_repr = write_dataclass_params;
  params.str_text = dataclass_params_str;
}

}  // namespace jeq::interp::types
