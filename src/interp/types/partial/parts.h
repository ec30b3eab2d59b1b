// The stored parts of a functools.partial as a call and the partial's
// constructor use them: copies of the function, the positional values and the
// keyword pairs, and the merge of further keywords into a keyword list by
// name text.
#pragma once

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/value/interns.h"
#include "interp/vm/args.h"

namespace jeq::interp {

struct PartialParts {
  Value function;
  ValueVec args;
  RunVec<ValuePair> keywords;
};

// New references to everything a partial stores. The copies are first
// compared with the memory limit, 16 bytes per value and 32 per keyword:
// more than the limit is the run's uncatchable MemoryError, nothing copied.
Result<PartialParts, RunError> clone_partial_parts(Heap& heap, const Partial& p);
void release_partial_parts(Heap& heap, PartialParts& parts);

// Merges keywords (consumed) into a list: a name equal as text to one in the
// list replaces its value in place (the old value and the incoming name are
// released), any other is appended. Past 8 pairs a name index serves the
// remaining lookups. Names that are no str never match. On a refused growth
// the list keeps what it had and the rest of `incoming` is released.
Result<void, RunError> merge_keywords(Heap& heap, const Interns& interns, RunVec<ValuePair>& into,
                                      KwargsValues incoming);

}  // namespace jeq::interp
