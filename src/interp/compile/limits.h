// The limits of the bytecode format and the errors that refuse a program
// exceeding one. Every such refusal is a SyntaxError at a source position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "interp/parse/front_error.h"

namespace jeq::interp {

inline constexpr uint32_t kMaxSlots = 65535;
// The highest offset, not a size: offsets 0 to 4294967295 make 4294967296 bytes, the figure in the
// error text.
inline constexpr uint64_t kMaxOffset = 4294967295u;
inline constexpr uint32_t kMaxStack = 65535;
// encode_instruction writes the keyword count as one byte and treats a longer list as fatal, so a
// call must be refused before it gets there.
inline constexpr uint32_t kMaxKeywords = 255;
// A count, one more than the highest 16-bit index, whereas kMaxNameId below is itself the highest
// id and so allows 65536 strings.
inline constexpr uint32_t kMaxConstants = 65536;
inline constexpr uint32_t kMaxNameId = 65535;
inline constexpr uint32_t kMaxUnpackTargets = 255;
inline constexpr uint32_t kMaxDefaults = 255;
inline constexpr uint32_t kMaxElements = 65535;
inline constexpr uint32_t kMaxFunctionId = 65535;
// Bounds code growth rather than an operand's width, since finally bodies are duplicated inline.
// compile_try counts against it per builder.
inline constexpr uint32_t kMaxFinallyCopies = 1024;
inline constexpr uint32_t kMaxArgs = 255;
inline constexpr uint32_t kMaxComprehensionClauses = 255;

// Builds the error for all the helpers below. Their texts spell the limits out as literals, so
// changing a constant means changing its message too.
inline CompileError syntax_at(std::string message, CodeRange at) {
  return CompileError{ExcType::SyntaxError, std::move(message), at};
}
inline CompileError inplace_matmul_unsupported(CodeRange at) {
  return syntax_at("matrix multiplication augmented assignment (@=) is not yet supported", at);
}

// Carries an empty range, as the count belongs to a whole unit and not to one place in the source.
inline CompileError names_limit_error(std::string_view unit, uint64_t count) {
  return syntax_at(std::string(unit) + " uses too many distinct names (" + std::to_string(count) +
                       "); the bytecode format supports up to 65535",
                   CodeRange{});
}
inline CompileError bytecode_too_large_error(CodeRange at) {
  return syntax_at("function bytecode too large; maximum is 4294967296 bytes", at);
}
inline CompileError stack_too_large_error(CodeRange at) {
  return syntax_at("function too large: required stack exceeds u16::MAX", at);
}
inline CompileError too_many_keywords_error(CodeRange at) {
  return syntax_at("call has too many keyword arguments; maximum is 255 per call", at);
}
inline CompileError too_many_constants_error(CodeRange at) {
  return syntax_at("function has too many constants; maximum is 65536 per function", at);
}
inline CompileError too_many_names_error(CodeRange at) {
  return syntax_at("module has too many distinct names; the bytecode format supports up to 65536 interned strings", at);
}
inline CompileError jump_too_far_error(CodeRange at) {
  // Jump operands are signed 16-bit values, so a jump reaches from -32768 to 32767 bytes, counted
  // from the end of the jump instruction.
  return syntax_at("function too large: jump offset exceeds i16 range", at);
}
inline CompileError unpack_targets_error(uint64_t count, CodeRange at) {
  return syntax_at("too many targets in tuple unpacking (" + std::to_string(count) + "); maximum is 255", at);
}
// `what` is "default parameter values" or "closure variables".
inline CompileError more_than_255_error(std::string_view what, uint64_t count, CodeRange at) {
  return syntax_at("more than 255 " + std::string(what) + " (" + std::to_string(count) + ")", at);
}
inline CompileError collection_literal_error(uint64_t count, CodeRange at) {
  return syntax_at("collection literal has too many elements (" + std::to_string(count) + "); maximum is 65535", at);
}
inline CompileError too_many_functions_error(uint64_t count, CodeRange at) {
  return syntax_at("module defines too many functions/lambdas (" + std::to_string(count) + "); maximum is 65535", at);
}
inline CompileError finally_copies_error(CodeRange at) {
  return syntax_at("too many inline finally copies; maximum is 1024", at);
}

}  // namespace jeq::interp
