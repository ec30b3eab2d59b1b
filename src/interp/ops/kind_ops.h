// The per-kind table: what the operators and the machine ask of one heap
// kind, one row per `HeapKind`, so that a kind's behaviour lives in its own
// folder under src/interp/types and the layers below reach it without
// naming it.
//
// Design. Two tables of plain function pointers indexed by `HeapKind`: this
// one (`KindOps`) holds what needs only the interpreter's context (equality,
// order, the arithmetic rows, membership), and the machine's (`KindMachine`,
// src/interp/vm/kind_table.h) holds what needs the machine (truth,
// iteration and its advance, repr, item access, the host exchange,
// attributes and methods). The types layer builds both once and installs
// them through `types::install_kinds`, which `install_builtins` calls, so
// every embedder that can run a program has them before its first run. The
// machine's switches keep their inlined rows for the hot kinds (str, bytes,
// list, tuple, dict, set, int) and consult the table only where they would
// otherwise decline, so a kind moved behind the table costs one load and one
// indirect call on its own operations and nothing on anyone else's.
//
// An empty entry means "no such behaviour": the caller goes on as it did for
// a kind without a row.
#pragma once

#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/numeric_cmp.h"
#include "interp/ops/step.h"
#include "interp/value/interns.h"

namespace jeq::interp {

struct KindOps {
  // left == right with a left object of this kind, any right value.
  EqResult (*eq)(InterpContext& ctx, HeapId left, const Value& right) = nullptr;
  // The order of two objects of this kind (the sequence comparisons), the
  // call depth level already counted by the caller.
  Result<PyOrdering, RunError> (*order)(InterpContext& ctx, HeapId left, HeapId right) = nullptr;
  // left + right and left * right with a left object of this kind.
  StepResult (*add)(Heap& heap, const Interns& interns, HeapId left, const Value& right) = nullptr;
  StepResult (*mul)(Heap& heap, HeapId left, const Value& right) = nullptr;
  // The in-place step of +=: true when the object took the right operand.
  Result<bool, RunError> (*iadd)(InterpContext& ctx, HeapId left, const Value& right) = nullptr;
  // item in object.
  Result<bool, RunError> (*contains)(InterpContext& ctx, HeapId object, const Value& item) = nullptr;
  // The kind is an iterator: iter() gives it back, `in` searches by
  // advancing it, and it has no methods.
  bool iterator = false;
  // left - right, left / right and left // right with a left object of
  // this kind; the reflected forms are not asked of the row.
  StepResult (*sub)(Heap& heap, HeapId left, const Value& right) = nullptr;
  StepResult (*truediv)(Heap& heap, HeapId left, const Value& right) = nullptr;
  StepResult (*floordiv)(Heap& heap, HeapId left, const Value& right) = nullptr;
  // -object, +object and abs(object).
  StepResult (*neg)(Heap& heap, HeapId object) = nullptr;
  StepResult (*pos)(Heap& heap, HeapId object) = nullptr;
  Result<Value, RunError> (*abs)(Heap& heap, HeapId object) = nullptr;
  // The order of an object of this kind with any right value, asked before
  // the sequence order (Incomparable for a right value it cannot order).
  PyOrdering (*compare)(Heap& heap, HeapId left, const Value& right) = nullptr;
};

// Installs the table, `kHeapKindCount` rows (kept for the life of the
// process; installing the same table again is harmless).
void install_kind_ops(const KindOps* rows);
// The row of a kind; none installed is fatal.
const KindOps& kind_ops(HeapKind kind);

}  // namespace jeq::interp
