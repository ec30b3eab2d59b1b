// A compiled code object: the module's or one function's instructions with
// their constants, source locations and exception handlers. Immutable once
// built; function code objects are shared through the function table.
#pragma once

#include <cstdint>
#include <vector>

#include "interp/value/ids.h"
#include "interp/value/run_error.h"
#include "interp/value/value.h"

namespace jeq::interp {

// The source range an instruction belongs to.
struct LocationEntry {
  uint32_t offset = 0;
  CodeRange range;
  friend bool operator==(const LocationEntry&, const LocationEntry&) = default;
};

// A protected range [start, end) and its handler. The first entry covering a
// failing offset wins; inner ranges come first.
struct ExceptionTableEntry {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t handler = 0;
  uint16_t stack_depth = 0;      // operand stack cut to this depth above the locals
  uint16_t exc_stack_depth = 0;  // exceptions of the frame being handled that stay
  uint8_t finally_flag = 0;      // 1: a finally handler, the exception is not pushed
  friend bool operator==(const ExceptionTableEntry&, const ExceptionTableEntry&) = default;
};

struct Code {
  std::vector<uint8_t> bytecode;
  std::vector<Value> constants;  // at most 65536, never de-duplicated
  std::vector<LocationEntry> location_table;
  std::vector<ExceptionTableEntry> exception_table;
  // The name recorded for each slot (0 for none); ends at the highest slot
  // the code touches, so it may be shorter than num_locals.
  std::vector<StringId> local_names;
  uint16_t num_locals = 0;
  uint16_t max_stack_depth = 0;
};

}  // namespace jeq::interp
