// The iterators of the built-in iterables (list, tuple, str, bytes, range,
// dict and its views, set and frozenset) and of iter(callable, sentinel):
// making one from its iterable, one step of it and how many items it has
// left, and their repr. The machine reaches them through the `iter`,
// `advance`, `length_hint` and `write_repr` rows of the kind table, which
// `iterator_rows` fills; its for loops step lists, tuples, ranges, sets,
// dicts and ASCII str before any row, ranges, sets and dicts through the
// steps of ops/iterator_walk.h that the rows share.
#pragma once

#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {

// Fills the rows of the iterable kinds and of their iterators.
void iterator_rows(KindRows& rows);

// Fills the `iter` rows of the iterable kinds (make.cc).
void iterable_rows(KindRows& rows);

// The repr of an iterator: "<{type} object at 0x{id}>" (repr.cc).
bool write_iterator(ReprRun& run, HeapId id, TextSink& out);

}  // namespace jeq::interp::types
