// A compiled code object: the module's or one function's instructions with
// their constants, source locations and exception handlers. Immutable once
// built; function code objects are shared through the function table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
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

// A code object's instructions, checked whole when made: every instruction
// decodes with all its operand bytes and every jump lands on an
// instruction's start or on the code's end, else the fatal internal error
// names the broken rule (only the compiler makes code, so no input reaches
// it). The machine therefore reads operands and jumps untested. The bytes
// are held with kEndBytes more past their end, each kCodeEnd, which no
// opcode has: a fetch at the end reads one and lands on the loop's target
// for bytes that are no opcode, which tells the two apart by the offset, so
// that no fetch tests its offset; the rest keep an operand read from any
// offset up to the end inside the block. They are no part of the code:
// size(), the view and == leave them out.
class Bytecode {
 public:
  static constexpr uint8_t kCodeEnd = 0xFF;
  // As many as the longest fixed operand has bytes: its read from the
  // code's last byte stays inside.
  static constexpr size_t kEndBytes = 4;

  Bytecode() : bytes_(kEndBytes, kCodeEnd) {}
  // Implicit: the bytes convert as they are, once checked.
  Bytecode(std::vector<uint8_t> bytes);  // NOLINT

  size_t size() const { return bytes_.size() - kEndBytes; }
  // size() bytes, followed by kEndBytes of kCodeEnd.
  const uint8_t* data() const { return bytes_.data(); }
  std::span<const uint8_t> view() const { return {bytes_.data(), size()}; }
  friend bool operator==(const Bytecode& a, const std::vector<uint8_t>& b) {
    return std::equal(a.view().begin(), a.view().end(), b.begin(), b.end());
  }

 private:
  std::vector<uint8_t> bytes_;
};

struct Code {
  Bytecode bytecode;
  std::vector<Value> constants;  // at most 65536, never de-duplicated
  std::vector<LocationEntry> location_table;
  std::vector<ExceptionTableEntry> exception_table;
  // The name recorded for each slot (0 for none); ends at the highest slot
  // the code touches, so it may be shorter than num_locals.
  std::vector<StringId> local_names;
  uint16_t num_locals = 0;
  uint16_t max_stack_depth = 0;
};

// Fatal where an exception handler of `code` lies off its instructions'
// starts and its end: the machine's next fetch reads the handler's byte as
// an opcode.
void check_handlers(const Code& code);

}  // namespace jeq::interp
