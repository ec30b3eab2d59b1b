/*
 * Turns program text into a runnable program and can print the result as a listing. Compilation is
 * a chain in which the first failure returns an exception report: size and input-name checks,
 * parsing, scope analysis, then bytecode emission. The stages share one interner and one module
 * namespace, so the input names must be placed in the namespace before scope analysis runs. The
 * text itself is kept until the end, because reports from parsing onward are built from it.
 */
#include "interp/compile/program.h"

#include <algorithm>
#include <utility>

#include "interp/compile/compiler.h"
#include "interp/compile/disasm.h"
#include "interp/parse/ident.h"
#include "interp/prepare/preparer.h"
#include "interp/tree/program.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

// Fills in only the type and message: the callers refuse a program before parsing, when there is
// no source position to report.
TeskException bare_report(ExcType type, std::string message) {
  TeskException e;
  e.exc_type = type;
  e.message = std::move(message);
  return e;
}

bool is_none_literal(const ExprLoc& e) {
  const auto* lit = std::get_if<expr::Literal>(&e.expr);
  return lit != nullptr && lit->value.kind == LiteralKind::None;
}

}  // namespace

// The limit is inclusive: 4294967295 bytes pass, 4294967296 are refused.
std::optional<TeskException> check_program_size(uint64_t length) {
  if (length <= kMaxProgramBytes) return std::nullopt;
  return bare_report(ExcType::SyntaxError, "program text is too large; maximum is 4294967295 bytes");
}

Result<Code, CompileError> compile_module(const Body& statements, const Interns& interns,
                                          const std::vector<StringId>& global_names, FunctionTable& functions) {
  // Must come before the builder is made, since the slot count is narrowed to 16 bits there.
  if (global_names.size() > kMaxSlots) return err(names_limit_error("module", global_names.size()));
  const size_t table_length = functions.size();
  Unit unit{CodeBuilder(interns, static_cast<uint16_t>(global_names.size()), true), {}, {}};
  unit.b.set_local_names(global_names);
  Compiler compiler(interns, functions);
  auto r = compiler.compile_body(unit, statements);
  // Every module ends with these two instructions, so a body that runs off its end returns None.
  // Each step runs only if the previous one succeeded, which leaves the first error in `r`.
  if (r.ok()) r = unit.b.emit(Opcode::LoadNone);
  if (r.ok()) r = unit.b.emit(Opcode::ReturnValue);
  if (!r.ok()) {
    // Drops the functions added by the failed body; the minimum keeps this resize from ever
    // growing the table.
    functions.resize(std::min(functions.size(), table_length));
    return err(r.error());
  }
  return std::move(unit.b).finish();
}

Result<CompiledProgram, TeskException> CompiledProgram::compile(std::string text, std::string_view script_name,
                                                                std::vector<std::string> input_names) {
  if (auto refused = check_program_size(text.size())) return err(std::move(*refused));
  for (const std::string& name : input_names) {
    if (!parse::is_valid_name(name)) {
      std::string message = "Input name ";
      write_str_repr(name, message);
      message += " not a valid identifier";
      return err(bare_report(ExcType::SyntaxError, std::move(message)));
    }
  }
  // A sizing estimate for the interner, at two quotes per string: `a = "x" + 'y'` has four quotes
  // and gives 2.
  const size_t quotes =
      static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\''; }));
  CompiledProgram program;
  program.interns = Interns::with_capacity(quotes / 2);
  auto parsed = parse_program(text, script_name, program.interns);
  if (!parsed.ok()) return err(ParseError(parsed.error()).into_exception(script_name, text));
  Body module = std::move(parsed).value();
  // Decided on the statements as written: scope analysis drops `pass`,
  // `global` and `nonlocal`, which must not make an earlier expression the
  // program's value.
  bool ends_in_value = false;
  if (!module.empty()) {
    const auto* e = std::get_if<stmt::Expr>(&module.back().v);
    ends_in_value = e != nullptr && !is_none_literal(e->value);
  }

  program.module_namespace = NamespaceMap::with_capacity(input_names.size());
  // Interned in the given order ahead of any name from scope analysis, which is what puts inputs
  // in the first slots.
  for (const std::string& name : input_names) {
    const StringId id = program.interns.intern_str(name);
    auto slot = program.module_namespace.get_or_insert(id, CodeRange{});
    if (!slot.ok()) return err(ParseError(slot.error()).into_exception(script_name, text));
  }
  input_names.clear();

  auto prepared = prepare_module(std::move(module), program.interns, program.module_namespace);
  if (!prepared.ok()) return err(ParseError(prepared.error()).into_exception(script_name, text));
  Body body = std::move(prepared).value();

  // Tested again because scope analysis may have removed or changed the last statement. A final
  // None literal stays as it is, as the module's closing instructions already return None.
  if (ends_in_value && !body.empty()) {
    Node& last = body.back();
    if (auto* e = std::get_if<stmt::Expr>(&last.v); e != nullptr && !is_none_literal(e->value)) {
      // Moved out first: assigning to `last.v` destroys the expression statement that `e` points
      // into.
      ExprLoc value = std::move(e->value);
      last.v = stmt::Return{std::move(value)};
    }
  }

  // Read after scope analysis, which receives the namespace by reference, so the count covers more
  // than the inputs.
  program.global_count = static_cast<uint32_t>(program.module_namespace.size());
  auto code = compile_module(body, program.interns, program.module_namespace.names(), program.functions);
  if (!code.ok()) return err(CompileError(code.error()).into_exception(script_name, text));
  program.module_code = std::make_shared<const Code>(std::move(code).value());
  program.source = std::move(text);
  return program;
}

std::string disassemble_program(const CompiledProgram& program) {
  std::string out = "module\n";
  if (program.module_code) out += disassemble(*program.module_code, &program.interns);
  for (size_t id = 0; id < program.functions.size(); ++id) {
    const CompiledFunction& f = program.functions[id];
    out += "\nfunction " + std::to_string(id) + " " + std::string(program.interns.get_str(f.name.name)) +
           (f.is_async ? " async" : "") + ": " + std::to_string(f.namespace_size) + " slots, " +
           std::to_string(f.defaults_count) + " defaults";
    // Writes nothing for an empty list; slots 3 and 5 under "cells" give ", cells [3, 5]".
    auto list = [&](const char* what, const std::vector<uint16_t>& v) {
      if (v.empty()) return;
      out += std::string(", ") + what + " [";
      for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
      out += "]";
    };
    list("cells", f.cell_slots);
    list("free", f.free_var_slots);
    list("sources", f.cell_sources);
    out += "\n";
    if (f.code) out += disassemble(*f.code, &program.interns);
  }
  return out;
}

}  // namespace jeq::interp
