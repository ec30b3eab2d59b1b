// The repr and length hint of the itertools iterators, and their rows: an
// iterator (iter() gives it back, `in` searches it by advancing it, it has
// no methods) that steps through `itertools_advance`.
#include "base/fatal.h"
#include "interp/types/itertools/itertools.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

bool write_itertools(ReprRun& run, HeapId id, TextSink& out) {
  const ItertoolsIterator& it = *run.heap.get(id).get<ItertoolsIterator>();
  switch (it.kind) {
    case ItertoolsKind::Count: {
      if (it.values.size() < 2) fatal("a count iterator holds its counter and its step");
      const HeldValue counter(run.heap, it.values[0]);
      const HeldValue step(run.heap, it.values[1]);
      if (!put(run, out, "count(") || !write_value(run, counter.get(), out)) return false;
      const bool unit_step = step.get().is(ValueKind::Int) && step.get().as_int() == 1;
      if (!unit_step && !(put(run, out, ", ") && write_value(run, step.get(), out))) return false;
      return put(run, out, ")");
    }
    case ItertoolsKind::Repeat: {
      if (it.values.empty()) fatal("a repeat iterator holds its object");
      const Nesting level(run);
      if (!level.entered()) return put(run, out, "...");
      const HeldValue object(run.heap, it.values[0]);
      if (!put(run, out, "repeat(") || !write_value(run, object.get(), out)) return false;
      if (it.remaining && !(put(run, out, ", ") && put_u64(run, out, *it.remaining))) return false;
      return put(run, out, ")");
    }
    default:
      return put(run, out, "<") && put(run, out, type_static_name(run.heap.get(id).type_of())) &&
             put(run, out, " object at ") && put_identity(run, out, value_identity_key(Value::ref(id))) &&
             put(run, out, ">");
  }
}

// Only a bounded repeat knows how many items it has left.
uint64_t itertools_length_hint(Vm& vm, HeapId iterator) {
  const auto* it = vm.heap().get(iterator).get<ItertoolsIterator>();
  return it->kind == ItertoolsKind::Repeat && it->remaining ? *it->remaining : 0;
}

}  // namespace

void itertools_rows(KindRows& rows) {
  rows.ops_of(HeapKind::ItertoolsIterator).iterator = true;
  KindMachine& m = rows.machine_of(HeapKind::ItertoolsIterator);
  m.advance = itertools_advance;
  m.length_hint = itertools_length_hint;
  m.write_repr = write_itertools;
}

}  // namespace jeq::interp::types
