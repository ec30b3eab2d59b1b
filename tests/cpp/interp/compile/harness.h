// Compiles programs and shows their code as compact instruction lists:
// "LoadSmallInt 1", "Jump @12" (absolute target), "LoadConst Str('k')",
// "CallAttr m 2" (names instead of name ids), "CallFunctionKw 1 [k]".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "interp/compile/disasm.h"
#include "interp/compile/program.h"

namespace jeq::interp::testing {

// The sentinel for "no name" must be tested before the cast, because it is not an id that the
// interns could resolve.
inline std::string name_of(const Interns& interns, int32_t id) {
  if (id == kNoMergeName) return "-";
  return std::string(interns.get_str(static_cast<StringId>(id)));
}

// Module slots are shown by name when the global names are given.
inline std::string instruction_text(const Code& code, const Interns& interns, const DecodedInstruction& ins,
                                    const std::vector<StringId>* globals = nullptr) {
  // Rendering has two stages. The first switch handles opcodes whose operands read better as names
  // or constants, and returns. The rest break out to the second switch, which prints raw numbers
  // according to the operand layout.
  const Operand& o = ins.operand;
  std::string s(opcode_name(ins.op));
  auto add = [&](const std::string& part) { s += " " + part; };
  auto ids = [&](const std::vector<uint16_t>& v) {
    std::string t = "[";
    for (size_t i = 0; i < v.size(); ++i) t += (i ? " " : "") + name_of(interns, v[i]);
    return t + "]";
  };
  switch (ins.op) {
    case Opcode::LoadConst:
      // An index beyond the constant pool prints "?" instead of reading past its end.
      add(static_cast<size_t>(o.a) < code.constants.size() ? constant_text(code.constants[o.a], &interns) : "?");
      return s;
    case Opcode::LoadAttr:
    case Opcode::StoreAttr:
    case Opcode::LoadAttrImport:
    case Opcode::DictMerge:
    case Opcode::MethodDictMerge:
    case Opcode::RaiseUnboundLocal: add(name_of(interns, o.a)); return s;
    case Opcode::CallAttr:
    case Opcode::CallAttrExtended:
      add(name_of(interns, o.a));
      add(std::to_string(o.b));
      return s;
    case Opcode::LoadGlobal:
    case Opcode::StoreGlobal:
    case Opcode::DeleteGlobal:
      // Without global names, or with a slot outside them, control leaves the first switch and the
      // plain slot number is printed by the second.
      if (globals == nullptr || static_cast<size_t>(o.a) >= globals->size()) break;
      add(name_of(interns, static_cast<int32_t>((*globals)[o.a])));
      return s;
    case Opcode::LoadGlobalCallable:
      // The first operand stays a slot number even when global names are given; the second is a
      // name id and is shown as text.
      add(std::to_string(o.a));
      add(name_of(interns, o.b));
      return s;
    case Opcode::CallFunctionKw:
      // o.b is the count of positional arguments, and the keyword names follow in brackets: one
      // positional and one keyword k give "CallFunctionKw 1 [k]".
      add(std::to_string(o.b));
      add(ids(o.kwname_ids));
      return s;
    case Opcode::CallAttrKw:
      add(name_of(interns, o.a));
      add(std::to_string(o.b));
      add(ids(o.kwname_ids));
      return s;
    default: break;
  }
  switch (o.layout) {
    case OperandLayout::None: break;
    // A jump operand is relative to the end of its own instruction, which is three bytes long. The
    // Jump at 12 with operand -10 gives 12 + 3 - 10 = 5, shown as "@5". Widening to int64_t first
    // keeps the sum signed when the operand is negative.
    case OperandLayout::Offset: add("@" + std::to_string(int64_t{ins.offset} + 3 + o.a)); break;
    case OperandLayout::U8:
    case OperandLayout::I8:
    case OperandLayout::U16: add(std::to_string(o.a)); break;
    case OperandLayout::U8U8:
    case OperandLayout::U16U8:
    case OperandLayout::U16U16:
      add(std::to_string(o.a));
      add(std::to_string(o.b));
      break;
    case OperandLayout::U16U8U8:
      add(std::to_string(o.a));
      add(std::to_string(o.b));
      add(std::to_string(o.c));
      break;
    // The keyword call layouts need no case here, since their opcodes have already returned from
    // the first switch.
    default: break;
  }
  return s;
}

inline std::vector<std::string> listing(const Code& code, const Interns& interns,
                                        const std::vector<StringId>* globals = nullptr) {
  std::vector<std::string> out;
  for (const DecodedInstruction& ins : decode_all(code)) out.push_back(instruction_text(code, interns, ins, globals));
  return out;
}

// The listing with each line prefixed by its offset, for jump goldens.
inline std::vector<std::string> listing_at(const Code& code, const Interns& interns,
                                           const std::vector<StringId>* globals = nullptr) {
  std::vector<std::string> out;
  for (const DecodedInstruction& ins : decode_all(code))
    out.push_back(std::to_string(ins.offset) + ": " + instruction_text(code, interns, ins, globals));
  return out;
}

// compile_text sets exactly one of the two members. The accessors dereference `program` without
// checking, so a test must first assert that `error` is empty.
struct Compiled {
  std::optional<CompiledProgram> program;
  std::optional<TeskException> error;

  const Code& module() const { return *program->module_code; }
  // An id outside the function table throws from at().
  const Code& function(size_t id) const { return *program->functions.at(id).code; }
  // The pointer refers to names owned by `program`, so it must not outlive this object.
  const std::vector<StringId>* globals() const { return &program->module_namespace.names(); }
  std::vector<std::string> module_listing() const { return listing(module(), program->interns, globals()); }
  std::vector<std::string> module_at() const { return listing_at(module(), program->interns, globals()); }
  std::vector<std::string> function_listing(size_t id) const {
    return listing(function(id), program->interns, globals());
  }
  std::vector<std::string> named_at(std::string_view name) const {
    return listing_at(named(name), program->interns, globals());
  }
  // The function whose name is `name` (the last one of that name).
  const Code& named(std::string_view name) const {
    // Counts down because later definitions have higher indexes. The test `i-- > 0` compares
    // before decrementing, so index 0 is still visited and an empty table ends the loop at once,
    // without the unsigned counter wrapping into the body.
    for (size_t i = program->functions.size(); i-- > 0;)
      if (program->interns.get_str(program->functions[i].name.name) == name) return function(i);
    // Marks the test as failed but does not stop it. A reference still has to be returned, so the
    // module's code stands in, and the following comparison runs on valid data.
    ADD_FAILURE() << "no function " << name;
    return module();
  }
  std::vector<std::string> named_listing(std::string_view name) const {
    return listing(named(name), program->interns, globals());
  }
};

// `inputs` are the names of globals that exist before the program runs. They take the first global
// slots: compiling "x = 1" with the input "tool" puts tool in slot 0 and x in slot 1.
inline Compiled compile_text(std::string text, std::vector<std::string> inputs = {}) {
  Compiled c;
  auto r = CompiledProgram::compile(std::move(text), "main.py", std::move(inputs));
  if (r.ok()) {
    c.program.emplace(std::move(r).value());
  } else {
    // The error is reached through a const reference, so it is copied member by member, with
    // `data` duplicated through its clone().
    const TeskException& e = r.error();
    TeskException copy;
    copy.exc_type = e.exc_type;
    copy.message = e.message;
    copy.data = e.data.clone();
    copy.traceback = e.traceback;
    c.error = std::move(copy);
  }
  return c;
}

// "SyntaxError: message" of a failed compilation, or "ok".
inline std::string error_of(std::string text, std::vector<std::string> inputs = {}) {
  // Both outcomes become one string, so a limit test can compare success and failure in the same
  // way. An error without a message gives just the type name and ": ".
  Compiled c = compile_text(std::move(text), std::move(inputs));
  if (!c.error) return "ok";
  return std::string(exc_type_name(c.error->exc_type)) + ": " + c.error->message.value_or("");
}

}  // namespace jeq::interp::testing
