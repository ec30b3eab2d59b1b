// Name access: the load, store and delete instructions chosen by the scope
// that scope analysis recorded in each identifier.
#include <array>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/compile/compiler.h"

namespace jeq::interp {
namespace {

// Ends the process through fatal when the slot is still empty, so load, store and delete can use
// the returned slot without testing for a missing one.
NamespaceId prepared_slot(const Identifier& id) {
  if (!id.namespace_id) fatal("Identifier not prepared with namespace_id");
  return *id.namespace_id;
}

// The names are matched by exact text in check_read_only_module_attr. Adding one here makes
// module-level and global stores to it a compile error, while function locals with the same name
// stay ordinary variables.
constexpr std::array<std::string_view, 6> kReadOnlyModuleAttrs = {
    "__doc__", "__name__", "__spec__", "__debug__", "__package__", "__annotations__",
};

}  // namespace

// Grows the table on demand: with two entries and id 5 it is resized to six, the new ones
// default-constructed. A later call with a larger id may reallocate the vector, so don't hold the
// returned reference across such a call.
CompVarState& Compiler::comp_var(uint16_t id) {
  auto& vars = unit().comp_vars;
  if (vars.size() <= id) vars.resize(size_t{id} + 1);
  return vars[id];
}

// Picks the shortest encoding for the slot: 0 to 3 need no operand, 4 to 255 take one byte, and
// 256 upwards use the wide form with two bytes.
CompileResult Compiler::emit_load_local(uint16_t slot) {
  switch (slot) {
    case 0: return b().emit(Opcode::LoadLocal0);
    case 1: return b().emit(Opcode::LoadLocal1);
    case 2: return b().emit(Opcode::LoadLocal2);
    case 3: return b().emit(Opcode::LoadLocal3);
    default: break;
  }
  if (slot <= 255) return b().emit(Opcode::LoadLocal, Operand::u8(static_cast<uint8_t>(slot)));
  return b().emit(Opcode::LoadLocalW, Operand::u16(slot));
}

CompileResult Compiler::compile_load(const Identifier& id) {
  const NamespaceId s = prepared_slot(id);
  switch (id.scope) {
    case NameScope::Local:
      b().name_slot(s, id.name);
      // At module level a local is a global, so it shares the slot-indexed global instruction
      // instead of the frame-local ones.
      if (b().is_module()) return b().emit(Opcode::LoadGlobal, Operand::u16(s));
      return emit_load_local(s);
    case NameScope::Global:
      if (b().is_module()) b().name_slot(s, id.name);
      return b().emit(Opcode::LoadGlobal, Operand::u16(s));
    case NameScope::Cell: b().name_slot(s, id.name); return b().emit(Opcode::LoadCell, Operand::u16(s));
    case NameScope::CompVar: {
      const auto& vars = unit().comp_vars;
      // Loads must not grow the table, so the bound is tested here instead of calling comp_var. A
      // slot past the end is handled like an entry that is neither on the stack nor in a cell.
      if (s < vars.size()) {
        const CompVarState& v = vars[s];
        if (v.kind == CompVarState::OnStack) return emit_load_local(v.slot);
        if (v.kind == CompVarState::InCell) return b().emit(Opcode::LoadCell, Operand::u16(v.slot));
      }
      // No storage is live for the variable at this point, so the load turns into an instruction
      // that raises when executed; compilation itself succeeds.
      JEQ_TRY_ASSIGN(auto name, b().name_id_at(id.name, id.position));
      return b().emit(Opcode::RaiseUnboundLocal, Operand::u16(name));
    }
  }
  return {};
}

// Compares the interned text, not the id, and reports a match as a compile error at the
// identifier's position. Nothing is emitted here, so callers run it before their store
// instruction.
CompileResult Compiler::check_read_only_module_attr(const Identifier& id) const {
  const std::string_view text = interns_.get_str(id.name);
  for (std::string_view attr : kReadOnlyModuleAttrs) {
    if (text == attr) {
      return err(CompileError{ExcType::NotImplementedError,
                              "cannot reassign read-only module attribute '" + std::string(text) + "'", id.position});
    }
  }
  return {};
}

CompileResult Compiler::compile_store(const Identifier& id) {
  const NamespaceId s = prepared_slot(id);
  switch (id.scope) {
    case NameScope::Local:
      if (b().is_module()) {
        JEQ_TRY(check_read_only_module_attr(id));
        b().name_slot(s, id.name);
        return b().emit(Opcode::StoreGlobal, Operand::u16(s));
      }
      b().name_slot(s, id.name);
      // Slot 255 is the last that fits the one-byte operand; slot 256 takes the wide form.
      if (s < 256) return b().emit(Opcode::StoreLocal, Operand::u8(static_cast<uint8_t>(s)));
      return b().emit(Opcode::StoreLocalW, Operand::u16(s));
    case NameScope::Global:
      JEQ_TRY(check_read_only_module_attr(id));
      return b().emit(Opcode::StoreGlobal, Operand::u16(s));
    case NameScope::Cell: return b().emit(Opcode::StoreCell, Operand::u16(s));
    case NameScope::CompVar:
      fatal(
          "internal error: entered unreachable code: compile_store called with NameScope::CompVar — comp targets "
          "are stored via compile_comp_target_unpack");
  }
  return {};
}

CompileResult Compiler::compile_delete(const Identifier& id) {
  const NamespaceId s = prepared_slot(id);
  switch (id.scope) {
    case NameScope::Local:
      if (b().is_module()) return b().emit(Opcode::DeleteGlobal, Operand::u16(s));
      // The delete emitted below has a one-byte operand and no wide form is used, so slot 256 and
      // above are rejected instead of being truncated to another variable's slot.
      if (s >= 256) {
        return err(syntax_at("cannot delete local variable in function with more than 256 locals (slot " +
                                 std::to_string(s) + ")",
                             id.position));
      }
      return b().emit(Opcode::DeleteLocal, Operand::u8(static_cast<uint8_t>(s)));
    case NameScope::Global: return b().emit(Opcode::DeleteGlobal, Operand::u16(s));
    case NameScope::Cell: return b().emit(Opcode::DeleteCell, Operand::u16(s));
    case NameScope::CompVar:
      fatal("internal error: entered unreachable code: no syntax exists to `del` a comprehension variable");
  }
  return {};
}

// Does nothing for a handler without a name. Storing None first makes sure the name is bound when
// the delete runs, even if the handler body has already deleted it.
CompileResult Compiler::compile_clear_exception_name(const std::optional<Identifier>& name) {
  if (!name) return {};
  JEQ_TRY(b().emit(Opcode::LoadNone));
  JEQ_TRY(compile_store(*name));
  return compile_delete(*name);
}

}  // namespace jeq::interp
