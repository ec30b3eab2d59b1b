// The rows the types layer fills in the two kind tables (the design is in
// src/interp/ops/kind_ops.h), one filler per kind's folder, and the
// installer every embedder runs before its first run (through
// `install_builtins`).
#pragma once

#include <array>

#include "interp/ops/kind_ops.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp::types {

struct KindRows {
  std::array<KindOps, kHeapKindCount> ops{};
  std::array<KindMachine, kHeapKindCount> machine{};

  KindOps& ops_of(HeapKind k) { return ops[static_cast<size_t>(k)]; }
  KindMachine& machine_of(HeapKind k) { return machine[static_cast<size_t>(k)]; }
};

// Builds the rows once and installs both tables and the machine's spec
// formatter (again on later calls, which is harmless).
void install_kinds();

}  // namespace jeq::interp::types
