/*
 * Checks finished bytecode before it is used, and stops with a fatal error where it is malformed.
 * instruction_starts decodes the bytes from the front and marks the instruction boundaries; the
 * Bytecode constructor holds jump targets against those marks, and check_handlers does the same
 * for exception handlers.
 */
#include "interp/compile/code.h"

#include <string>

#include "base/fatal.h"
#include "interp/compile/opcode.h"

namespace jeq::interp {
namespace {

// Whether each offset of `bytes`, and the end, starts an instruction; fatal
// where the bytes are no run of whole instructions.
std::vector<bool> instruction_starts(std::span<const uint8_t> bytes) {
  std::vector<bool> starts(bytes.size() + 1, false);
  size_t at = 0;
  DecodedInstruction d;
  while (at < bytes.size()) {
    starts[at] = true;
    // The opcode is checked before the decoder sees it.
    if (bytes[at] >= kOpcodeCount) fatal("invalid opcode in bytecode at offset " + std::to_string(at));
    if (!decode_instruction(bytes, static_cast<uint32_t>(at), d)) {
      fatal("bytecode ends inside the instruction at offset " + std::to_string(at));
    }
    at += d.size;
  }
  starts[bytes.size()] = true;
  return starts;
}

}  // namespace

Bytecode::Bytecode(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
  const std::span<const uint8_t> code(bytes_.data(), bytes_.size());
  // Marked in a pass of its own, because a forward jump points at code that the loop below has not
  // reached yet.
  const std::vector<bool> starts = instruction_starts(code);
  DecodedInstruction d;
  for (size_t at = 0; at < code.size(); at += d.size) {
    (void)decode_instruction(code, static_cast<uint32_t>(at), d);
    if (d.operand.layout != OperandLayout::Offset) continue;
    // Relative to the end of the jump: at offset 10 with size 3 and operand 37, the target is 50.
    const int64_t target = static_cast<int64_t>(at + d.size) + d.operand.a;
    if (target < 0 || static_cast<uint64_t>(target) > code.size()) {
      fatal("the jump at offset " + std::to_string(at) + " lands outside the code");
    }
    if (!starts[static_cast<size_t>(target)]) {
      fatal("the jump at offset " + std::to_string(at) + " lands inside an instruction");
    }
  }
  // Appended after the checks, so the end bytes never count as a jump target of their own. The
  // insertion can move the buffer, after which `code` must not be read.
  bytes_.insert(bytes_.end(), kEndBytes, kCodeEnd);
}

void check_handlers(const Code& code) {
  if (code.exception_table.empty()) return;
  const std::vector<bool> starts = instruction_starts(code.bytecode.view());
  for (const ExceptionTableEntry& e : code.exception_table) {
    // The bound is tested first because it guards the index into `starts`.
    if (e.handler > code.bytecode.size() || !starts[e.handler]) {
      fatal("the exception handler at offset " + std::to_string(e.handler) + " is no instruction's start");
    }
  }
}

}  // namespace jeq::interp
