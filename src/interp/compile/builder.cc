/*
 * Turns a stream of instructions into one finished Code, steered by the tracked operand-stack
 * depth. An unset depth means that the current position cannot be reached: emit then writes
 * nothing and still succeeds, until patch_jump lands a live label there or enter_region sets a
 * depth. A forward jump is written with a zero operand that patch_jump fills in later, while
 * emit_jump_to serves targets whose offset is already known. A Region collects byte ranges and
 * writes them as exception entries when it closes. finish comes last, as it moves the tables out.
 */
#include "interp/compile/builder.h"

#include <algorithm>
#include <string>

#include "base/fatal.h"
#include "base/result.h"

namespace jeq::interp {

CodeBuilder::CodeBuilder(const Interns& interns, uint16_t num_locals, bool is_module)
    : interns_(&interns), num_locals_(num_locals), is_module_(is_module) {}

CompileResult CodeBuilder::emit(Opcode op, Operand operand) {
  if (!depth_) return {};  // unreachable: nothing is written
  if (location_) {
    if (bytecode_.size() > kMaxOffset) return err(bytecode_too_large_error(*location_));
    // Recorded before the instruction is encoded, so the entry holds the offset of its first byte.
    location_table_.push_back(LocationEntry{static_cast<uint32_t>(bytecode_.size()), *location_});
  }
  const OperandLayout layout = operand.layout;
  if ((layout == OperandLayout::CallKw || layout == OperandLayout::CallAttrKw) &&
      operand.kwname_ids.size() > kMaxKeywords) {
    // The instruction is not written, so its location entry must go too.
    if (location_) location_table_.pop_back();
    return err(too_many_keywords_error(location_or_zero()));
  }
  encode_instruction(op, operand, bytecode_);
  const int64_t next = int64_t{*depth_} + stack_effect(op, operand);
  if (next > kMaxStack) return err(stack_too_large_error(location_or_zero()));
  depth_ = static_cast<uint16_t>(std::max<int64_t>(next, 0));
  max_depth_ = std::max(max_depth_, *depth_);
  // Nothing falls through a terminator, so what follows is dropped until the depth is set again.
  if (opcode_is_terminator(op)) depth_.reset();
  return {};
}

Result<uint16_t, CompileError> CodeBuilder::add_constant(Value v) {
  // Equal values are not merged; each call takes a new index.
  if (constants_.size() >= kMaxConstants) return err(too_many_constants_error(location_or_zero()));
  constants_.push_back(v);
  return static_cast<uint16_t>(constants_.size() - 1);
}

Result<uint16_t, CompileError> CodeBuilder::name_id(StringId id) const { return name_id_at(id, location_or_zero()); }

Result<uint16_t, CompileError> CodeBuilder::name_id_at(StringId id, CodeRange at) const {
  if (id > kMaxNameId) return err(too_many_names_error(at));
  return static_cast<uint16_t>(id);
}

Result<JumpLabel, CompileError> CodeBuilder::emit_jump(Opcode op) {
  if (!depth_) return JumpLabel{};
  JumpLabel label;
  label.emitted = true;
  label.offset = bytecode_.size();
  label.position = location_or_zero();
  const bool pops = op == Opcode::JumpIfTrue || op == Opcode::JumpIfFalse || op == Opcode::ForIter;
  // A taken jump of these kinds leaves one value fewer: from depth 3 the target starts at 2. This
  // must be worked out before emit changes the depth.
  label.target_depth = pops ? static_cast<uint16_t>(*depth_ == 0 ? 0 : *depth_ - 1) : *depth_;
  auto r = emit(op, Operand::offset(0));
  JEQ_TRY(r);
  return label;
}

CompileResult CodeBuilder::patch_jump(const JumpLabel& label) {
  // A jump that was never written cannot make its target reachable, so the depth stays unset.
  if (!label.emitted) return {};
  if (!depth_) {
    depth_ = label.target_depth;
    max_depth_ = std::max(max_depth_, label.target_depth);
  }
  // Displacements count from the end of the three-byte jump. A jump at offset 10 with its target
  // at 50 gets 50 - 13 = 37, stored low byte first as 0x25, 0x00.
  const int64_t displacement = static_cast<int64_t>(bytecode_.size()) - static_cast<int64_t>(label.offset + 3);
  if (displacement < -32768 || displacement > 32767) return err(jump_too_far_error(label.position));
  const auto d = static_cast<uint16_t>(static_cast<int16_t>(displacement));
  bytecode_[label.offset + 1] = static_cast<uint8_t>(d & 0xff);
  bytecode_[label.offset + 2] = static_cast<uint8_t>(d >> 8);
  return {};
}

CompileResult CodeBuilder::emit_jump_to(bool target_live, size_t target) {
  if (!depth_) return {};
  if (!target_live)
    fatal("internal error: entered unreachable code: emit_jump_to: cannot jump from live code to dead code");
  // The jump is not written yet, hence the 3 added to the current size: from offset 40 back to 10
  // is 10 - 43 = -33.
  const int64_t displacement = static_cast<int64_t>(target) - static_cast<int64_t>(bytecode_.size() + 3);
  if (displacement < -32768 || displacement > 32767) return err(jump_too_far_error(location_or_zero()));
  return emit(Opcode::Jump, Operand::offset(static_cast<int16_t>(displacement)));
}

void CodeBuilder::enter_region(uint16_t depth) {
  if (depth_) {
    fatal("enter_region: cannot start new code region at depth " + std::to_string(depth) +
          " while currently at live depth " + std::to_string(*depth_));
  }
  depth_ = depth;
  max_depth_ = std::max(max_depth_, depth);
}

CompileResult CodeBuilder::add_exception_entry(size_t start, size_t end, size_t handler, uint16_t stack_depth,
                                               uint16_t exc_stack_depth, uint8_t finally_flag) {
  // Checked before the casts below narrow the offsets to 32 bits.
  if (start > kMaxOffset || end > kMaxOffset || handler > kMaxOffset)
    return err(bytecode_too_large_error(location_or_zero()));
  exception_table_.push_back(ExceptionTableEntry{static_cast<uint32_t>(start), static_cast<uint32_t>(end),
                                                 static_cast<uint32_t>(handler), stack_depth, exc_stack_depth,
                                                 finally_flag});
  return {};
}

void CodeBuilder::name_slot(uint16_t slot, StringId name) {
  if (local_names_.size() <= slot) local_names_.resize(size_t{slot} + 1, 0);
  if (local_names_[slot] == 0) local_names_[slot] = name;
}

void CodeBuilder::set_local_names(const std::vector<StringId>& names) { local_names_ = names; }

Code CodeBuilder::finish() && {
  Code code;
  // The assignment builds a Bytecode, whose constructor checks the jump targets, so all labels
  // must be patched by now.
  code.bytecode = std::move(bytecode_);
  code.constants = std::move(constants_);
  code.location_table = std::move(location_table_);
  code.exception_table = std::move(exception_table_);
  code.local_names = std::move(local_names_);
  code.num_locals = num_locals_;
  code.max_stack_depth = max_depth_;
  check_handlers(code);
  return code;
}

void Region::open_at(size_t offset) {
  open = true;
  start = offset;
  ranges.clear();
}

// Harmless on a region that is not open, unlike resume. Opened at 10, suspended at 20, resumed at
// 26 and closed at 40, a region covers 10 to 20 and 26 to 40; empty ranges are dropped.
void Region::suspend(size_t current) {
  if (open && start != current) ranges.emplace_back(start, current);
  open = false;
}

void Region::resume(size_t current) {
  if (open) fatal("Region::resume on a region that is already open");
  open = true;
  start = current;
}

CompileResult Region::close(size_t end, CodeBuilder& builder, size_t handler, uint8_t finally_flag) {
  if (open && start != end) ranges.emplace_back(start, end);
  open = false;
  for (const auto& [s, e] : ranges) {
    // The ranges share one handler and the region's two depths, which open_at does not set.
    JEQ_TRY(builder.add_exception_entry(s, e, handler, stack_depth, exc_stack_depth, finally_flag));
  }
  return {};
}

}  // namespace jeq::interp
