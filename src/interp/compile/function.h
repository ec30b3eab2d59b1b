// The program's function table: one record per def, lambda and class body,
// indexed by FunctionId, each sharing its compiled code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "interp/compile/code.h"
#include "interp/prepare/prepared.h"

namespace jeq::interp {

// How a call binds its arguments, worked out by the virtual machine on the
// first call; the compiler leaves it empty.
struct CallShape {
  uint8_t kind = 0;
};

struct CompiledFunction {
  // Per captured variable: the defining scope's slot (or comprehension
  // variable) whose cell MakeClosure takes.
  std::vector<uint16_t> cell_sources;
  std::vector<uint16_t> free_var_slots;  // receive the captured cells, in capture order
  std::vector<uint16_t> cell_slots;      // hold fresh cells
  std::vector<std::optional<uint64_t>> cell_params;  // per cell slot: the parameter it starts with
  Signature signature;
  Identifier name;
  std::shared_ptr<const Code> code;
  size_t namespace_size = 0;
  size_t defaults_count = 0;
  std::optional<CallShape> call_shape;
  bool is_async = false;
};

using FunctionTable = std::vector<CompiledFunction>;

}  // namespace jeq::interp
