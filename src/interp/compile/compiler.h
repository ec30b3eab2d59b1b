// The compiler from the prepared tree to code objects. One Compiler serves a
// whole program; it works on one code object at a time (a Unit: the builder
// with its frame-block stack and comprehension-variable table) and switches
// to a fresh Unit for every def, lambda and class body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "interp/compile/builder.h"
#include "interp/compile/function.h"
#include "interp/tree/node.h"

namespace jeq::interp {

// A construct enclosing the current offset that a jump out of it unwinds.
struct FrameBlock {
  enum Kind : uint8_t { WhileLoop, ForLoop, TryExcept, TryFinally, ExceptHandler, FinallyEnd, With, PendingValue };
  Kind kind = WhileLoop;
  // Loops.
  bool start_live = true;
  size_t start = 0;
  uint16_t depth = 0;
  std::vector<JumpLabel> breaks;
  // TryExcept, TryFinally, ExceptHandler, With.
  Region region;
  const Body* finally_body = nullptr;               // TryFinally
  const std::optional<Identifier>* name = nullptr;  // ExceptHandler

  bool is_loop() const { return kind == WhileLoop || kind == ForLoop; }
  bool has_region() const { return kind == TryExcept || kind == TryFinally || kind == ExceptHandler || kind == With; }
};

// Where a comprehension variable lives at the current point of the code.
struct CompVarState {
  enum Kind : uint16_t { CellPending = 0, OnStack = 1, InCell = 2, Unbound = 3 };
  Kind kind = Unbound;
  uint16_t slot = 0;
};

struct Unit {
  CodeBuilder b;
  std::vector<FrameBlock> blocks;
  std::vector<CompVarState> comp_vars;
};

class Compiler {
 public:
  Compiler(const Interns& interns, FunctionTable& functions) : interns_(interns), functions_(functions) {}

  // Compiles the statements into the unit's builder.
  CompileResult compile_body(Unit& unit, const Body& statements);

  // ---- statements
  CompileResult compile_stmts(const Body& statements);
  CompileResult compile_stmt(const Node& n);
  CompileResult compile_if(const stmt::If& s);
  CompileResult compile_while(const stmt::While& s);
  CompileResult compile_for(const stmt::For& s);
  CompileResult compile_break(const Node& n);
  CompileResult compile_continue(const Node& n);
  CompileResult compile_return(const stmt::Return& s);
  CompileResult compile_assert(const stmt::Assert& s);
  CompileResult compile_import(const stmt::Import& s, CodeRange at);
  CompileResult compile_import_from(const stmt::ImportFrom& s, CodeRange at);
  CompileResult compile_unpack(const std::vector<UnpackTarget>& targets, CodeRange position);
  CompileResult compile_unpack_target(const UnpackTarget& target);
  CompileResult compile_assign_target(const AssignTarget& target);
  Result<std::vector<FrameBlock>, CompileError> emit_unwind(size_t count, bool keep_value);
  void restore_frame_blocks(std::vector<FrameBlock> popped);
  CompileResult compile_finally_copy(const Body& body);
  FrameBlock pop_block(FrameBlock::Kind kind, const char* missing, const char* wrong);
  uint16_t exception_depth() const;

  // ---- try and with
  CompileResult compile_try(const stmt::Try& s);
  CompileResult compile_try_except(const Body& body, const std::vector<ExceptHandler>& handlers, const Body& orelse);
  CompileResult compile_with(const stmt::With& s);

  // ---- definitions
  CompileResult compile_function(const PreparedFunction& f, std::string_view kind_word);
  CompileResult compile_function_def(const stmt::FunctionDef& def);
  CompileResult compile_class_def(const stmt::ClassDef& def, CodeRange position);

  // ---- expressions and names
  CompileResult compile_expr(const ExprLoc& e);
  // A list, tuple or set display (`build` is BuildList, BuildTuple or BuildSet).
  CompileResult compile_display(const std::vector<SequenceItem>& items, Opcode build, const char* fast_path_fault,
                                CodeRange at);
  CompileResult compile_load(const Identifier& id);
  CompileResult compile_store(const Identifier& id);
  CompileResult compile_delete(const Identifier& id);
  CompileResult emit_load_local(uint16_t slot);
  CompileResult compile_clear_exception_name(const std::optional<Identifier>& name);
  CompileResult check_read_only_module_attr(const Identifier& id) const;
  Result<uint16_t, CompileError> compile_fstring_parts(const std::vector<FStringPart>& parts);
  Result<uint16_t, CompileError> attr_name_id(const AttrName& attr, CodeRange at, const char* fatal_text) const;
  CompileResult emit_constant(Value v);

  // ---- calls
  CompileResult compile_call(const Callee& callee, const ArgExprs& args, CodeRange at);
  CompileResult compile_attr_call(const AttrName& attr, const ArgExprs& args, CodeRange at);
  CompileResult compile_indirect_call_args(const ArgExprs& args, CodeRange at);
  // The positional forms (none, one, two, many): their count once compiled,
  // none for the other forms (nothing compiled).
  Result<std::optional<uint8_t>, CompileError> compile_simple_args(const ArgExprs& args, const char* too_many,
                                                                   CodeRange at);
  // Each keyword's value in order; the keyword name ids.
  Result<std::vector<uint16_t>, CompileError> compile_kwarg_values(const std::vector<Kwarg>& kwargs, CodeRange at);
  CompileResult compile_general_call_args(const args::GeneralizedCall& g, std::optional<uint16_t> method,
                                          uint16_t merge_name, CodeRange at);
  uint16_t callee_name_id(const Callee& callee) const;

  // ---- comprehensions
  CompileResult compile_list_comp(const expr::ListComp& c, CodeRange at);
  CompileResult compile_set_comp(const expr::SetComp& c, CodeRange at);
  CompileResult compile_dict_comp(const expr::DictComp& c, CodeRange at);

  Unit& unit() { return *unit_; }
  CodeBuilder& b() { return unit_->b; }
  const Interns& interns() const { return interns_; }
  FunctionTable& functions() { return functions_; }

 private:
  struct CompElement {
    Opcode add = Opcode::ListAppend;  // ListAppend, SetAdd or DictSetItem
    const ExprLoc* first = nullptr;   // the element, or the key
    const ExprLoc* second = nullptr;  // the value of a dict comprehension
  };
  CompileResult compile_comprehension(const std::vector<Comprehension>& clauses, const std::vector<uint16_t>& captured,
                                      Opcode build, const CompElement& element);
  CompileResult compile_comp_generator(const std::vector<Comprehension>& clauses, size_t i, uint16_t base,
                                       const CompElement& element);
  CompileResult build_comprehension_cells(const std::vector<uint16_t>& captured, CodeRange element_range);
  Result<std::vector<uint16_t>, CompileError> compile_comp_target_unpack(const UnpackTarget& target);
  CompVarState& comp_var(uint16_t id);
  CompileResult compile_call_args(const ArgExprs& args, std::optional<uint16_t> method, uint16_t merge_name,
                                  CodeRange at);
  CompileResult compile_extended_args(const args::ArgsKargs& a, std::optional<uint16_t> method, uint16_t merge_name,
                                      CodeRange at);
  CompileResult compile_class_epilogue(const stmt::ClassDef& def, CodeRange position);
  CompileResult finish_function(Unit& child, const PreparedFunction& f, const Identifier& name);

  const Interns& interns_;
  FunctionTable& functions_;
  Unit* unit_ = nullptr;
};

// The binary opcode of a tree operator 0-12, and the in-place one.
Opcode binary_opcode(Operator op);
std::optional<Opcode> inplace_opcode(Operator op);  // none for @
inline Opcode compare_opcode(CmpOperator op) {
  return static_cast<Opcode>(static_cast<uint8_t>(Opcode::CompareEq) + static_cast<uint8_t>(op));
}

}  // namespace jeq::interp
