// Assembles one code object: encodes instructions, records their source
// ranges, tracks the operand-stack depth, drops code that can never run,
// patches jumps and turns protected regions into exception-table entries.
// Every limit of the format is refused here with its SyntaxError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "interp/compile/code.h"
#include "interp/compile/limits.h"
#include "interp/compile/opcode.h"
#include "interp/value/interns.h"

namespace jeq::interp {

using CompileResult = Result<void, CompileError>;

// A forward jump whose displacement is written when its target is reached.
struct JumpLabel {
  bool emitted = false;  // false: the jump fell into unreachable code
  size_t offset = 0;
  CodeRange position;
  uint16_t target_depth = 0;
};

class CodeBuilder;

// Code protected by one handler; suspended around code it must not cover,
// so it may span several ranges.
struct Region {
  bool open = false;
  size_t start = 0;
  std::vector<std::pair<size_t, size_t>> ranges;
  uint16_t stack_depth = 0;
  uint16_t exc_stack_depth = 0;

  void open_at(size_t offset);
  void suspend(size_t current);
  void resume(size_t current);
  CompileResult close(size_t end, CodeBuilder& builder, size_t handler, uint8_t finally_flag);
};

class CodeBuilder {
 public:
  CodeBuilder(const Interns& interns, uint16_t num_locals, bool is_module);

  void set_location(CodeRange range) { location_ = range; }
  std::optional<CodeRange> location() const { return location_; }
  CodeRange location_or_zero() const { return location_.value_or(CodeRange{}); }

  CompileResult emit(Opcode op, Operand operand = Operand::none());
  Result<uint16_t, CompileError> add_constant(Value v);
  Result<uint16_t, CompileError> name_id(StringId id) const;
  Result<uint16_t, CompileError> name_id_at(StringId id, CodeRange at) const;

  Result<JumpLabel, CompileError> emit_jump(Opcode op);
  CompileResult patch_jump(const JumpLabel& label);
  CompileResult emit_jump_to(bool target_live, size_t target);
  void enter_region(uint16_t depth);
  CompileResult add_exception_entry(size_t start, size_t end, size_t handler, uint16_t stack_depth,
                                    uint16_t exc_stack_depth, uint8_t finally_flag);

  // Records the name of a slot the first time the slot is named.
  void name_slot(uint16_t slot, StringId name);
  // Pre-fills the slot names (module code: one per global slot).
  void set_local_names(const std::vector<StringId>& names);

  Code finish() &&;

  size_t offset() const { return bytecode_.size(); }
  bool reachable() const { return depth_.has_value(); }
  std::optional<uint16_t> depth() const { return depth_; }
  uint16_t max_depth() const { return max_depth_; }
  uint16_t num_locals() const { return num_locals_; }
  bool is_module() const { return is_module_; }
  const Interns& interns() const { return *interns_; }
  uint32_t& finally_copies() { return finally_copies_; }
  const std::vector<uint8_t>& bytecode() const { return bytecode_; }
  const std::vector<LocationEntry>& location_table() const { return location_table_; }
  const std::vector<ExceptionTableEntry>& exception_table() const { return exception_table_; }
  size_t constant_count() const { return constants_.size(); }

 private:
  const Interns* interns_;
  std::vector<uint8_t> bytecode_;
  std::vector<Value> constants_;
  std::vector<LocationEntry> location_table_;
  std::vector<ExceptionTableEntry> exception_table_;
  std::vector<StringId> local_names_;  // 0 for a slot without a name
  std::optional<CodeRange> location_;
  std::optional<uint16_t> depth_ = 0;
  uint16_t max_depth_ = 0;
  uint32_t finally_copies_ = 0;
  uint16_t num_locals_ = 0;
  bool is_module_ = false;
};

}  // namespace jeq::interp
