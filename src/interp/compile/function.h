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

// How a call binds its arguments: a simple function (no cells, free
// variables, keyword-only or star parameters, nor defaults) takes exactly
// `positional_count` positional arguments; every other one is General.
// The compiler leaves it empty; the virtual machine fills it for every
// function before the program's first run, so a running program is never
// written to.
struct CallShape {
  enum Kind : uint8_t { Simple, SimpleAsync, General } kind = General;
  size_t positional_count = 0;
};

struct CompiledFunction {
  // Per captured variable: the defining scope's slot (or comprehension
  // variable) whose cell MakeClosure takes.
  std::vector<uint16_t> cell_sources;
  std::vector<uint16_t> free_var_slots;              // receive the captured cells, in capture order
  std::vector<uint16_t> cell_slots;                  // hold fresh cells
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
