// The rows the types layer fills in the two kind tables (the design is in
// src/interp/ops/kind_ops.h), one filler per kind's folder, and the
// installer every embedder runs before its first run (through
// `install_builtins`).
#pragma once

#include <array>

#include "interp/ops/dict_flavour.h"
#include "interp/ops/kind_ops.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp::types {

struct KindRows {
  std::array<KindOps, kHeapKindCount> ops{};
  std::array<KindMachine, kHeapKindCount> machine{};
  // The operators of the dict flavours, by `DictKind::Tag`.
  std::array<DictFlavourOps, kDictFlavourCount> dict_flavours{};

  KindOps& ops_of(HeapKind k) { return ops[static_cast<size_t>(k)]; }
  KindMachine& machine_of(HeapKind k) { return machine[static_cast<size_t>(k)]; }
  DictFlavourOps& flavour_of(DictKind::Tag t) { return dict_flavours[static_cast<size_t>(t)]; }
};

// The repr rows (and the str rows where str is not the repr) of the kinds
// whose writers live in the folder the name gives, with the truth of the
// named tuple, the frozenset and the range.
void list_repr_rows(KindRows& rows);
void tuple_repr_rows(KindRows& rows);
void range_repr_rows(KindRows& rows);
void slice_repr_rows(KindRows& rows);
void dict_repr_rows(KindRows& rows);
void set_repr_rows(KindRows& rows);
void instance_repr_rows(KindRows& rows);
void dataclass_repr_rows(KindRows& rows);
void path_repr_rows(KindRows& rows);
void file_repr_rows(KindRows& rows);
void re_repr_rows(KindRows& rows);
void partial_repr_rows(KindRows& rows);
// The dict's machine rows beyond their reprs: a flavoured dict's missing
// key, the views' truth.
void dict_rows(KindRows& rows);
// The int's row: the truth of an int too large for a value.
void int_rows(KindRows& rows);
// A list's item stores past the machine's inline one.
void list_store_rows(KindRows& rows);
// A match's groups by subscript.
void re_rows(KindRows& rows);
void str_repr_rows(KindRows& rows);
void bytes_repr_rows(KindRows& rows);
// The repr rows of the machine's own kinds (functions, cells, exceptions,
// bound methods, big integers, modules, coroutines and futures).
void machine_kind_repr_rows(KindRows& rows);

// The calls of classes, bound methods, named tuple classes and the host's
// classes and functions.
void callable_rows(KindRows& rows);

// The direct entries of the common methods of lists, dicts, sets and deques.
void list_method_rows(KindRows& rows);
void dict_method_rows(KindRows& rows);
void set_method_rows(KindRows& rows);
void deque_method_rows(KindRows& rows);
// The direct entries of the str methods, for heap and interned receivers.
void str_method_rows(KindRows& rows);

// Builds the rows once and installs both tables, the machine's spec
// formatter and its repr renderer (again on later calls, which is harmless).
void install_kinds();

}  // namespace jeq::interp::types
