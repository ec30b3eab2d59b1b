// Definitions: every def, lambda and class body becomes a code object of its
// own and an entry of the function table; the enclosing code creates the
// function object with MakeFunction or MakeClosure.
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/compile/compiler.h"

namespace jeq::interp {
namespace {

// Compiles each body into a child Unit while unit_ points at it, then returns to the parent, where
// finish_function stores the record in functions_ and emits the code that creates the function
// object. A class body takes the same path as a function called once without arguments, whose
// epilogue builds and returns the class. Decorators are evaluated before the definition and
// applied after it, ahead of the store to the name. These limits are checked first because the
// counts are later narrowed into operands.
CompileResult check_function_limits(const PreparedFunction& f, std::string_view kind_word) {
  if (f.defaults.size() > kMaxDefaults)
    return err(more_than_255_error("default parameter values", f.defaults.size(), f.name.position));
  if (f.free_var_slots.size() > kMaxDefaults)
    return err(more_than_255_error("closure variables", f.free_var_slots.size(), f.name.position));
  if (f.namespace_size > kMaxSlots) return err(names_limit_error(kind_word, f.namespace_size));
  return {};
}

}  // namespace

// Appends the finished child's record and emits the function object's
// creation into the current (parent) unit.
CompileResult Compiler::finish_function(Unit& child, const PreparedFunction& f, const Identifier& name) {
  CompiledFunction record;
  record.cell_sources.reserve(f.free_var_sources.size());
  for (const FreeVarSource& s : f.free_var_sources) record.cell_sources.push_back(s.slot);
  record.free_var_slots.assign(f.free_var_slots.begin(), f.free_var_slots.end());
  record.cell_slots.assign(f.cell_slots.begin(), f.cell_slots.end());
  record.cell_params = f.cell_param_indices;
  record.signature = f.signature.clone();
  record.name = f.name;
  record.code = std::make_shared<const Code>(std::move(child.b).finish());
  record.namespace_size = static_cast<size_t>(f.namespace_size);
  record.defaults_count = f.defaults.size();
  record.is_async = f.is_async;
  functions_.push_back(std::move(record));
  // Taken before the defaults are compiled: a lambda among them appends a record of its own, after
  // which the size would give the wrong id. Functions nested in the body were appended earlier and
  // have lower ids.
  const size_t id = functions_.size() - 1;

  // Defaults are compiled in the enclosing unit, so they are evaluated when the definition runs.
  // Their values lie below the cells that a closure adds.
  for (const ExprLoc& d : f.defaults) JEQ_TRY(compile_expr(d));
  if (id > kMaxFunctionId) return err(too_many_functions_error(id + 1, name.position));
  const auto defaults = static_cast<uint8_t>(f.defaults.size());
  if (f.free_var_sources.empty())
    return b().emit(Opcode::MakeFunction, Operand::u16u8(static_cast<uint16_t>(id), defaults));
  for (const FreeVarSource& s : f.free_var_sources) {
    uint16_t slot = s.slot;
    // For a comprehension variable the source's slot is an index into comp_vars, not a frame slot,
    // and has to be exchanged for the place of its cell. A variable held as a plain stack value
    // has no cell to share and is fatal here.
    if (s.from_comp_var) {
      const auto& vars = unit().comp_vars;
      if (s.slot >= vars.size() ||
          (vars[s.slot].kind != CompVarState::CellPending && vars[s.slot].kind != CompVarState::InCell))
        fatal("captured comprehension cell must be active while building closure");
      slot = vars[s.slot].slot;
    }
    JEQ_TRY(emit_load_local(slot));
  }
  return b().emit(Opcode::MakeClosure, Operand::u16u8u8(static_cast<uint16_t>(id), defaults,
                                                        static_cast<uint8_t>(f.free_var_sources.size())));
}

CompileResult Compiler::compile_function(const PreparedFunction& f, std::string_view kind_word) {
  JEQ_TRY(check_function_limits(f, kind_word));
  Unit child{CodeBuilder(interns_, static_cast<uint16_t>(f.namespace_size), false), {}, {}};
  {
    Unit* parent = unit_;
    unit_ = &child;
    // The outcome is held in `r` rather than returned at once, so that unit_ is restored on
    // failure too; otherwise it would keep pointing at the local child.
    auto r = compile_stmts(f.body);
    // A body that runs off its end returns None.
    if (r.ok()) r = b().emit(Opcode::LoadNone);
    if (r.ok()) r = b().emit(Opcode::ReturnValue);
    unit_ = parent;
    JEQ_TRY(r);
  }
  return finish_function(child, f, f.name);
}

CompileResult Compiler::compile_function_def(const stmt::FunctionDef& def) {
  if (!def.prepared) fatal("internal error: entered unreachable code: FunctionDef without its prepared function");
  for (const ExprLoc& d : def.decorators) JEQ_TRY(compile_expr(d));
  JEQ_TRY(compile_function(*def.prepared, "function"));
  // The decorators lie on the stack in source order beneath the function, so the last one is
  // applied first. With @a above @b on f, the first call is b(f) and the second passes its result
  // to a.
  for (size_t i = def.decorators.size(); i-- > 0;) {
    b().set_location(def.decorators[i].position);
    JEQ_TRY(b().emit(Opcode::CallFunction, Operand::u8(1)));
  }
  return compile_store(def.prepared->name);
}

// Ends the class body with type(name, (), {...}): the name, an empty tuple and a dict make the
// three arguments. It must run while the child is current, because the body's names are loaded
// from the child's own slots.
CompileResult Compiler::compile_class_epilogue(const stmt::ClassDef& def, CodeRange position) {
  b().set_location(position);
  JEQ_TRY(emit_constant(Value::intern_string(def.name.name)));
  JEQ_TRY(b().emit(Opcode::BuildTuple, Operand::u16(0)));
  for (const Identifier& name : def.body_names) {
    // Set again for each name, as compile_load may have moved the location.
    b().set_location(position);
    JEQ_TRY(emit_constant(Value::intern_string(name.name)));
    JEQ_TRY(compile_load(name));
  }
  if (def.body_names.size() > kMaxElements) return err(collection_literal_error(def.body_names.size(), position));
  b().set_location(position);
  JEQ_TRY(b().emit(Opcode::BuildDict, Operand::u16(static_cast<uint16_t>(def.body_names.size()))));
  JEQ_TRY(b().emit(Opcode::CallBuiltinFunction, Operand::u8u8(static_cast<uint8_t>(BuiltinFunctionKind::Type), 3)));
  return b().emit(Opcode::ReturnValue);
}

CompileResult Compiler::compile_class_def(const stmt::ClassDef& def, CodeRange position) {
  if (!def.prepared) fatal("internal error: entered unreachable code: ClassDef without its prepared function");
  const PreparedFunction& f = *def.prepared;
  for (const ExprLoc& d : def.decorators) JEQ_TRY(compile_expr(d));
  JEQ_TRY(check_function_limits(f, "class body"));
  Unit child{CodeBuilder(interns_, static_cast<uint16_t>(f.namespace_size), false), {}, {}};
  {
    Unit* parent = unit_;
    unit_ = &child;
    auto r = compile_stmts(f.body);
    if (r.ok()) r = compile_class_epilogue(def, position);
    unit_ = parent;
    JEQ_TRY(r);
  }
  JEQ_TRY(finish_function(child, f, def.name));
  b().set_location(position);
  // The body's function is called at once with no arguments, which leaves the class on the stack
  // for the decorators and the store.
  JEQ_TRY(b().emit(Opcode::CallFunction, Operand::u8(0)));
  for (size_t i = def.decorators.size(); i-- > 0;) {
    b().set_location(def.decorators[i].position);
    JEQ_TRY(b().emit(Opcode::CallFunction, Operand::u8(1)));
  }
  return compile_store(def.name);
}

}  // namespace jeq::interp
