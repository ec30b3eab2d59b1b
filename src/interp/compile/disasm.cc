/*
 * Turns a code object into readable text by decoding its bytecode from offset 0 and then printing
 * its side tables. The instruction loop works on the list from decode_all, which stops at the
 * first bytes that do not decode, so the disassembler compares the end of the last instruction
 * with the bytecode size to notice a bad tail. Interns are optional throughout: without them names
 * appear as numbers and interned constants in their debug form.
 */
#include "interp/compile/disasm.h"

#include <cstdio>

namespace jeq::interp {
namespace {

std::string pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Right-aligns the number; one wider than `width` is kept whole.
std::string num(uint64_t v, size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// The text quoted with single quotes, control bytes and quotes escaped.
std::string quoted(std::string_view text) {
  std::string s = "'";
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
  // the `c < 0x20` test.
  for (unsigned char c : text) {
    if (c == '\'' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      s += buf;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "'";
}

std::string name_text(StringId id, const Interns* interns) {
  if (interns == nullptr) return "#" + std::to_string(id);
  return std::string(interns->get_str(id));
}

}  // namespace

std::vector<DecodedInstruction> decode_all(const Code& code) {
  std::vector<DecodedInstruction> out;
  uint32_t offset = 0;
  DecodedInstruction ins;
  while (offset < code.bytecode.size() && decode_instruction(code.bytecode.view(), offset, ins)) {
    offset += ins.size;
    // Moving from `ins` is fine because a successful decode assigns every field that is used
    // again.
    out.push_back(std::move(ins));
  }
  return out;
}

std::string constant_text(const Value& v, const Interns* interns) {
  switch (v.kind()) {
    case ValueKind::Int: return "Int(" + std::to_string(v.as_int()) + ")";
    case ValueKind::InternString:
      // Without interns, the cases for interned values break out of the switch and end in
      // value_debug.
      if (interns != nullptr) return "Str(" + quoted(interns->get_str(v.as_string_id())) + ")";
      break;
    case ValueKind::InternBytes:
      if (interns != nullptr) return "Bytes(b" + quoted(interns->bytes(v.as_bytes_id()).bytes) + ")";
      break;
    case ValueKind::InternLongInt:
      if (interns != nullptr) return "LongInt(" + interns->long_int(v.as_long_int_id()).value.to_decimal() + ")";
      break;
    default: break;
  }
  return value_debug(v);
}

std::string disassemble(const Code& code, const Interns* interns) {
  std::string out;
  out += "code: " + std::to_string(code.bytecode.size()) + " bytes, " + std::to_string(code.num_locals) +
         " locals, max stack " + std::to_string(code.max_stack_depth) + "\n";
  uint32_t end = 0;
  for (const DecodedInstruction& ins : decode_all(code)) {
    std::string line = num(ins.offset, 6) + "  " + pad(std::string(opcode_name(ins.op)), 22);
    if (ins.operand.layout != OperandLayout::None) line += operand_debug(ins.operand);
    // A jump is relative to the end of its three bytes, one for the opcode and two for the offset:
    // at 10 with operand -13 the target is 0. The 64-bit sum keeps a target below zero from
    // wrapping.
    if (opcode_is_jump(ins.op)) line += "  -> " + std::to_string(int64_t{ins.offset} + 3 + ins.operand.a);
    out += line + "\n";
    end = ins.offset + ins.size;
  }
  // `end` stays 0 if nothing decoded, so the marker then points at the first byte.
  if (end < code.bytecode.size()) out += num(end, 6) + "  <bad instruction>\n";
  if (!code.constants.empty()) {
    out += "constants:\n";
    for (size_t i = 0; i < code.constants.size(); ++i)
      out += num(i, 6) + "  " + constant_text(code.constants[i], interns) + "\n";
  }
  if (!code.local_names.empty()) {
    out += "slots:\n";
    for (size_t i = 0; i < code.local_names.size(); ++i) {
      // Id 0 marks a slot without a name; the index of the others is still their real slot number.
      if (code.local_names[i] == 0) continue;
      out += num(i, 6) + "  " + name_text(code.local_names[i], interns) + "\n";
    }
  }
  if (!code.location_table.empty()) {
    out += "locations:\n";
    for (const LocationEntry& e : code.location_table)
      out += num(e.offset, 6) + "  bytes " + std::to_string(e.range.start_byte) + ".." +
             std::to_string(e.range.end_byte) + "\n";
  }
  if (!code.exception_table.empty()) {
    out += "exceptions:\n";
    for (const ExceptionTableEntry& e : code.exception_table)
      out += "  " + std::to_string(e.start) + ".." + std::to_string(e.end) + " -> " + std::to_string(e.handler) +
             "  depth " + std::to_string(e.stack_depth) + "  exc depth " + std::to_string(e.exc_stack_depth) +
             (e.finally_flag ? "  finally" : "") + "\n";
  }
  return out;
}

}  // namespace jeq::interp
