// Text forms of code objects, for developers and for golden tests.
#pragma once

#include <string>
#include <vector>

#include "interp/compile/code.h"
#include "interp/compile/opcode.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// Every instruction in order. Bytes that do not decode end the list and are
// reported by `disassemble` as "<bad instruction>".
std::vector<DecodedInstruction> decode_all(const Code& code);

// One line per instruction: offset, opcode name and the operand's debug
// form, a jump followed by its target ("-> 40"); then the constants, the
// location table and the exception table. With interns, interned strings
// and slot names are shown as text.
std::string disassemble(const Code& code, const Interns* interns = nullptr);

// A constant as the disassembler shows it: "Int(128)", "Str('k')".
std::string constant_text(const Value& v, const Interns* interns);

}  // namespace jeq::interp
