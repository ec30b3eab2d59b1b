// collections.deque: a ring of items with an optional maxlen, and its
// iterator. Everything a deque does lives in this folder (the ring in
// ring.h); the rest of the interpreter reaches it through the deque's rows
// of the kind tables, which `deque_rows` fills.
#pragma once

#include <optional>

#include "base/result.h"
#include "interp/ops/heap_eq.h"
#include "interp/ops/numeric_cmp.h"
#include "interp/ops/step.h"
#include "interp/types/kind_rows.h"
#include "interp/vm/args.h"
#include "interp/vm/call_result.h"

namespace jeq::interp::types {

// Fills the rows of the deque and its iterator.
void deque_rows(KindRows& rows);

// The operators (operators.cc).
EqResult deque_eq(InterpContext& ctx, HeapId left, const Value& right);
Result<PyOrdering, RunError> deque_order(InterpContext& ctx, HeapId l, HeapId r);
Result<bool, RunError> deque_contains(InterpContext& ctx, HeapId id, const Value& item);
StepResult deque_add(Heap& heap, const Interns& interns, HeapId left, const Value& right);
Result<bool, RunError> deque_iadd(InterpContext& ctx, HeapId left, const Value& right);
StepResult deque_mul(Heap& heap, HeapId seq, const Value& other);

// The methods (methods.cc); the pack is consumed.
Result<CallResult, RunError> deque_call_attr(Vm& vm, HeapId deque, const AttrName& name, ArgValues args);

// deque(iterable=(), maxlen=None); the pack is consumed.
Result<Value, RunError> construct_deque(Vm& vm, ArgValues args);

}  // namespace jeq::interp::types
