// The reprs of user classes and their instances (their own __repr__, the
// dataclass form or the default form), and of host classes and objects.
#include "interp/heap/names.h"
#include "interp/types/dataclasses/dataclasses.h"
#include "interp/types/kind_rows.h"

namespace jeq::interp::types {
namespace {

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

bool write_host_instance(ReprRun& run, HeapId id, TextSink& out) {
  const HostClass& h = *run.heap.get(id).get<HostClass>();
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

bool write_class(ReprRun& run, HeapId id, TextSink& out) {
  return put(run, out, "<class '") && put(run, out, class_name(run.heap, run.interns, id)) && put(run, out, "'>");
}

bool write_host_class(ReprRun& run, HeapId id, TextSink& out) {
  return put(run, out, "<class '") && put(run, out, run.heap.get(id).get<HostClassType>()->name) && put(run, out, "'>");
}

}  // namespace

void instance_repr_rows(KindRows& rows) {
  rows.machine_of(HeapKind::Instance).write_repr = write_instance;
  rows.machine_of(HeapKind::ClassObject).write_repr = write_class;
  rows.machine_of(HeapKind::HostClass).write_repr = write_host_instance;
  rows.machine_of(HeapKind::HostClassType).write_repr = write_host_class;
}

}  // namespace jeq::interp::types
