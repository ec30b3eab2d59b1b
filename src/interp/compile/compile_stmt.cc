// Statements and control flow: the statement loop, loops, break, continue
// and return with the unwinding they need, assignments, assert and imports.
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/compile/compiler.h"

namespace jeq::interp {
namespace {

// Merges several lambdas into one callable by inheriting from each and exposing their call
// operators, which lets std::visit choose the lambda that matches the active alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// The deduction guide lets callers write Overloaded{...} without naming the lambda types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A return value whose evaluation ends in a call or an await, looking through
// the right of and/or and the else branch of a conditional.
bool ends_in_call(const ExprLoc& e) {
  if (std::holds_alternative<expr::Call>(e.expr) || std::holds_alternative<expr::AttrCall>(e.expr) ||
      std::holds_alternative<expr::IndirectCall>(e.expr) || std::holds_alternative<expr::Await>(e.expr))
    return true;
  if (const auto* op = std::get_if<expr::Op>(&e.expr)) {
    // Only the right operand can be the last thing evaluated before the result is known on the
    // longer path, so for `x and f()` the answer comes from `f()`.
    if (op->op == Operator::And || op->op == Operator::Or) return ends_in_call(*op->right);
    return false;
  }
  if (const auto* c = std::get_if<expr::IfElse>(&e.expr)) return ends_in_call(*c->orelse);
  return false;
}

}  // namespace

// Indexes the table by the enumerator's numeric value, so the entries must stay in the same order
// as Operator. The bounds test catches And and Or, which short-circuit and therefore have no
// two-operand opcode.
Opcode binary_opcode(Operator op) {
  static constexpr Opcode kTable[] = {
      Opcode::BinaryAdd, Opcode::BinarySub, Opcode::BinaryMul,      Opcode::BinaryMatMul, Opcode::BinaryDiv,
      Opcode::BinaryMod, Opcode::BinaryPow, Opcode::BinaryLShift,   Opcode::BinaryRShift, Opcode::BinaryOr,
      Opcode::BinaryXor, Opcode::BinaryAnd, Opcode::BinaryFloorDiv,
  };
  const auto i = static_cast<size_t>(op);
  if (i >= std::size(kTable)) fatal("internal error: entered unreachable code: And/Or are not binary opcodes");
  return kTable[i];
}

// Same index order as the table in binary_opcode. The Nop only fills the MatMult position to keep
// later entries aligned; the early return means it is never handed out, and callers turn the empty
// result into a compile error.
std::optional<Opcode> inplace_opcode(Operator op) {
  static constexpr Opcode kTable[] = {
      Opcode::InplaceAdd, Opcode::InplaceSub, Opcode::InplaceMul,      Opcode::Nop,           Opcode::InplaceDiv,
      Opcode::InplaceMod, Opcode::InplacePow, Opcode::InplaceLShift,   Opcode::InplaceRShift, Opcode::InplaceOr,
      Opcode::InplaceXor, Opcode::InplaceAnd, Opcode::InplaceFloorDiv,
  };
  if (op == Operator::MatMult) return std::nullopt;
  const auto i = static_cast<size_t>(op);
  if (i >= std::size(kTable))
    fatal("internal error: entered unreachable code: And/Or operators cannot be used in augmented assignment");
  return kTable[i];
}

// Makes the given unit current while its statements are compiled. The result is held in a variable
// so that the previous unit is put back on failure as well as on success, which is what lets
// bodies nest.
CompileResult Compiler::compile_body(Unit& unit, const Body& statements) {
  Unit* saved = unit_;
  unit_ = &unit;
  auto r = compile_stmts(statements);
  unit_ = saved;
  return r;
}

CompileResult Compiler::compile_stmts(const Body& statements) {
  for (const Node& n : statements) {
    // Once a return, break or similar has ended the flow, the remaining statements are dropped.
    // They emit no code, and errors that compile_stmt would raise for them don't surface either.
    if (!b().reachable()) break;
    JEQ_TRY(compile_stmt(n));
  }
  return {};
}

CompileResult Compiler::compile_stmt(const Node& n) {
  // Sets the statement's position as the default for what follows. Compiling a subexpression may
  // move it, so branches that need a particular position set it again just before the instruction
  // concerned.
  b().set_location(n.position);
  return std::visit(
      Overloaded{
          [&](const stmt::Pass&) -> CompileResult { return {}; },
          [&](const stmt::Global&) -> CompileResult { return {}; },
          [&](const stmt::Nonlocal&) -> CompileResult { return {}; },
          [&](const stmt::Expr& s) -> CompileResult {
            JEQ_TRY(compile_expr(s.value));
            // An expression statement has no use for its value, and leaving it would unbalance the
            // stack for the next statement.
            return b().emit(Opcode::Pop);
          },
          [&](const stmt::Assign& s) -> CompileResult {
            JEQ_TRY(compile_expr(s.value));
            return compile_store(s.target);
          },
          [&](const stmt::UnpackAssign& s) -> CompileResult {
            JEQ_TRY(compile_expr(s.value));
            return compile_unpack(s.targets, s.targets_position);
          },
          [&](const stmt::ChainAssign& s) -> CompileResult {
            JEQ_TRY(compile_expr(s.value));
            for (size_t i = 0; i < s.targets.size(); ++i) {
              // Each store consumes one copy of the value, so all targets but the last duplicate
              // it first. For `a = b = v` there is one Dup: a takes the copy and b takes the
              // original.
              if (i + 1 < s.targets.size()) JEQ_TRY(b().emit(Opcode::Dup));
              JEQ_TRY(compile_assign_target(s.targets[i]));
            }
            return {};
          },
          [&](const stmt::AugAssign& s) -> CompileResult {
            const auto op = inplace_opcode(s.op);
            // The operator is checked before anything is emitted, so an unsupported one fails
            // without leaving half a statement behind.
            if (!op) return err(inplace_matmul_unsupported(n.position));
            JEQ_TRY(compile_load(s.target));
            JEQ_TRY(compile_expr(s.value));
            JEQ_TRY(b().emit(*op));
            return compile_store(s.target);
          },
          [&](const stmt::SubscriptAugAssign& s) -> CompileResult {
            const auto op = inplace_opcode(s.op);
            if (!op) return err(inplace_matmul_unsupported(n.position));
            JEQ_TRY(compile_expr(s.object));
            JEQ_TRY(compile_expr(s.index));
            // Keeps one object and index pair for the final store while BinarySubscr consumes the
            // other. The object and index expressions are thus evaluated once, even though the
            // element is both read and written.
            JEQ_TRY(b().emit(Opcode::Dup2));
            b().set_location(s.target_position);
            JEQ_TRY(b().emit(Opcode::BinarySubscr));
            JEQ_TRY(compile_expr(s.value));
            JEQ_TRY(b().emit(*op));
            // The stack is object, index, result here. Rot3 moves the result below the pair,
            // giving result, object, index: the order that a plain subscript assignment builds for
            // StoreSubscr.
            JEQ_TRY(b().emit(Opcode::Rot3));
            b().set_location(s.target_position);
            return b().emit(Opcode::StoreSubscr);
          },
          [&](const stmt::SubscriptAssign& s) -> CompileResult {
            JEQ_TRY(compile_expr(s.value));
            JEQ_TRY(compile_expr(s.object));
            JEQ_TRY(compile_expr(s.index));
            b().set_location(s.target_position);
            return b().emit(Opcode::StoreSubscr);
          },
          [&](const stmt::AttrAugAssign& s) -> CompileResult {
            const auto op = inplace_opcode(s.op);
            if (!op) return err(inplace_matmul_unsupported(n.position));
            JEQ_TRY_ASSIGN(auto name, attr_name_id(s.attr, n.position, "LoadAttr requires interned attr name"));
            JEQ_TRY(compile_expr(s.object));
            // One copy of the object feeds LoadAttr and the other waits for StoreAttr, so an
            // object expression with side effects runs once.
            JEQ_TRY(b().emit(Opcode::Dup));
            b().set_location(s.target_position);
            JEQ_TRY(b().emit(Opcode::LoadAttr, Operand::u16(name)));
            JEQ_TRY(compile_expr(s.value));
            JEQ_TRY(b().emit(*op));
            // Turns object, result into result, object, the order in which a plain attribute
            // assignment pushes them before StoreAttr.
            JEQ_TRY(b().emit(Opcode::Rot2));
            b().set_location(s.target_position);
            return b().emit(Opcode::StoreAttr, Operand::u16(name));
          },
          [&](const stmt::AttrAssign& s) -> CompileResult {
            if (!std::holds_alternative<StringId>(s.attr))
              return err(syntax_at("internal error: attribute name in AST must be interned", s.target_position));
            JEQ_TRY_ASSIGN(auto name, attr_name_id(s.attr, n.position, "LoadAttr requires interned attr name"));
            // The value is evaluated before the object that receives it, matching Python's
            // right-hand-side-first order.
            JEQ_TRY(compile_expr(s.value));
            JEQ_TRY(compile_expr(s.object));
            b().set_location(s.target_position);
            return b().emit(Opcode::StoreAttr, Operand::u16(name));
          },
          [&](const stmt::Return& s) -> CompileResult { return compile_return(s); },
          [&](const stmt::Raise& s) -> CompileResult {
            if (!s.exc) return b().emit(Opcode::Reraise);
            JEQ_TRY(compile_expr(*s.exc));
            // Compiling the operand may have moved the location, so it is set back to make the
            // raise point at the whole statement.
            b().set_location(n.position);
            return b().emit(Opcode::Raise);
          },
          [&](const stmt::Assert& s) -> CompileResult { return compile_assert(s); },
          [&](const stmt::If& s) -> CompileResult { return compile_if(s); },
          [&](const stmt::While& s) -> CompileResult { return compile_while(s); },
          [&](const stmt::For& s) -> CompileResult { return compile_for(s); },
          [&](const stmt::Break&) -> CompileResult { return compile_break(n); },
          [&](const stmt::Continue&) -> CompileResult { return compile_continue(n); },
          [&](const stmt::Import& s) -> CompileResult { return compile_import(s, n.position); },
          [&](const stmt::ImportFrom& s) -> CompileResult { return compile_import_from(s, n.position); },
          [&](const stmt::Try& s) -> CompileResult { return compile_try(s); },
          [&](const stmt::With& s) -> CompileResult { return compile_with(s); },
          [&](const stmt::FunctionDef& s) -> CompileResult { return compile_function_def(s); },
          [&](const stmt::ClassDef& s) -> CompileResult { return compile_class_def(s, n.position); },
      },
      n.v);
}

CompileResult Compiler::compile_if(const stmt::If& s) {
  JEQ_TRY(compile_expr(s.test));
  JEQ_TRY_ASSIGN(auto to_else, b().emit_jump(Opcode::JumpIfFalse));
  JEQ_TRY(compile_stmts(s.body));
  // Without an else branch the false jump lands right after the body, and no jump over an else is
  // needed.
  if (s.orelse.empty()) return b().patch_jump(to_else);
  JEQ_TRY_ASSIGN(auto to_end, b().emit_jump(Opcode::Jump));
  JEQ_TRY(b().patch_jump(to_else));
  JEQ_TRY(compile_stmts(s.orelse));
  return b().patch_jump(to_end);
}

// Removes the innermost block and insists on its kind. An empty stack or a different kind means
// pushes and pops were not paired, which is a compiler bug and not a user error, hence fatal.
FrameBlock Compiler::pop_block(FrameBlock::Kind kind, const char* missing, const char* wrong) {
  if (unit().blocks.empty()) fatal(missing);
  FrameBlock block = std::move(unit().blocks.back());
  unit().blocks.pop_back();
  if (block.kind != kind) fatal(wrong);
  return block;
}

CompileResult Compiler::compile_while(const stmt::While& s) {
  FrameBlock loop;
  loop.kind = FrameBlock::WhileLoop;
  // The start is taken before the test is compiled, so the back jump and every continue evaluate
  // the test again.
  loop.start = b().offset();
  loop.start_live = true;
  loop.depth = b().depth().value_or(0);
  unit().blocks.push_back(std::move(loop));
  JEQ_TRY(compile_expr(s.test));
  JEQ_TRY_ASSIGN(auto exit, b().emit_jump(Opcode::JumpIfFalse));
  JEQ_TRY(compile_stmts(s.body));
  {
    // The block is looked up again after the body because nested statements push onto the same
    // vector and may have reallocated it.
    const FrameBlock& top = unit().blocks.back();
    JEQ_TRY(b().emit_jump_to(top.start_live, top.start));
  }
  JEQ_TRY(b().patch_jump(exit));
  // The block is popped before the else body, so a break written there belongs to an enclosing
  // loop. The collected breaks are patched after the else body, so leaving by break skips it.
  FrameBlock done = pop_block(FrameBlock::WhileLoop, "while-loop compilation should retain its frame block",
                              "expected a while-loop frame block");
  JEQ_TRY(compile_stmts(s.orelse));
  for (const JumpLabel& l : done.breaks) JEQ_TRY(b().patch_jump(l));
  return {};
}

CompileResult Compiler::compile_for(const stmt::For& s) {
  JEQ_TRY(compile_expr(s.iter));
  // The iterator stays on the stack for the whole loop. That is why emit_unwind must drop a value
  // for a ForLoop block but not for a WhileLoop.
  JEQ_TRY(b().emit(Opcode::GetIter));
  FrameBlock loop;
  loop.kind = FrameBlock::ForLoop;
  // Recorded after GetIter, so the back jump reaches ForIter with the same iterator instead of
  // creating a new one.
  loop.start = b().offset();
  // Evaluating the iterable may already have ended the flow, so the flag is read from the builder
  // and not assumed true.
  loop.start_live = b().reachable();
  loop.depth = b().depth().value_or(0);
  unit().blocks.push_back(std::move(loop));
  JEQ_TRY_ASSIGN(auto exit, b().emit_jump(Opcode::ForIter));
  JEQ_TRY(compile_unpack_target(s.target));
  JEQ_TRY(compile_stmts(s.body));
  {
    const FrameBlock& top = unit().blocks.back();
    JEQ_TRY(b().emit_jump_to(top.start_live, top.start));
  }
  JEQ_TRY(b().patch_jump(exit));
  FrameBlock done = pop_block(FrameBlock::ForLoop, "for-loop compilation should retain its frame block",
                              "expected a for-loop frame block");
  JEQ_TRY(compile_stmts(s.orelse));
  for (const JumpLabel& l : done.breaks) JEQ_TRY(b().patch_jump(l));
  return {};
}

CompileResult Compiler::compile_break(const Node& n) {
  auto& blocks = unit().blocks;
  size_t idx = blocks.size();
  while (idx > 0 && !blocks[idx - 1].is_loop()) --idx;
  if (idx == 0) return err(syntax_at("'break' outside loop", n.position));
  const size_t loop = idx - 1;
  // The count includes the loop itself, so breaking out of a for loop also discards its iterator.
  // With blocks [ForLoop, TryFinally] the loop index is 0 and two blocks are unwound.
  JEQ_TRY_ASSIGN(auto popped, emit_unwind(blocks.size() - loop, false));
  auto label = b().emit_jump(Opcode::Jump);
  // Restoring comes after the jump is emitted, so the regions resume past it, and before the label
  // is checked, so the block stack is whole again even when the jump failed.
  restore_frame_blocks(std::move(popped));
  JEQ_TRY(label);
  if (loop >= blocks.size() || !blocks[loop].is_loop())
    fatal("internal error: entered unreachable code: innermost_loop_idx returned a non-loop block");
  // The target is not known yet; compile_while or compile_for patches the label after the loop's
  // else body.
  blocks[loop].breaks.push_back(*label);
  return {};
}

CompileResult Compiler::compile_continue(const Node& n) {
  auto& blocks = unit().blocks;
  size_t idx = blocks.size();
  while (idx > 0 && !blocks[idx - 1].is_loop()) --idx;
  if (idx == 0) return err(syntax_at("'continue' not properly in loop", n.position));
  const size_t loop = idx - 1;
  // Both values are copied out before unwinding, which can compile finally bodies that push onto
  // the block vector.
  const bool start_live = blocks[loop].start_live;
  const size_t start = blocks[loop].start;
  // One block fewer than for break: the loop stays active and a for loop keeps its iterator. With
  // blocks [ForLoop, TryFinally] only the finally block is unwound.
  JEQ_TRY_ASSIGN(auto popped, emit_unwind(blocks.size() - loop - 1, false));
  auto r = b().emit_jump_to(start_live, start);
  restore_frame_blocks(std::move(popped));
  return r;
}

CompileResult Compiler::compile_return(const stmt::Return& s) {
  if (s.value) {
    JEQ_TRY(compile_expr(*s.value));
  } else {
    JEQ_TRY(b().emit(Opcode::LoadNone));
  }
  // If evaluating the value has already ended the flow, there is nothing to return and no cleanup
  // code is generated.
  if (!b().reachable()) return {};
  // emit_unwind suspends regions at the current offset, which would otherwise come directly after
  // the call or await. The Nop moves that boundary one instruction further on, and a single one
  // serves all enclosing regions, hence the break.
  if (s.value && ends_in_call(*s.value)) {
    for (const FrameBlock& fb : unit().blocks) {
      if (fb.has_region()) {
        JEQ_TRY(b().emit(Opcode::Nop));
        break;
      }
    }
  }
  JEQ_TRY_ASSIGN(auto popped, emit_unwind(unit().blocks.size(), true));
  auto r = b().emit(Opcode::ReturnValue);
  restore_frame_blocks(std::move(popped));
  return r;
}

// Emits the cleanup for the innermost count blocks, working outwards, and hands them back
// innermost first for restore_frame_blocks. With keep_value a return value sits on top of the
// stack and must survive each step. On error the popped blocks are not put back, so callers have
// to pass the error on.
Result<std::vector<FrameBlock>, CompileError> Compiler::emit_unwind(size_t count, bool keep_value) {
  std::vector<FrameBlock> popped;
  for (size_t i = 0; i < count; ++i) {
    if (unit().blocks.empty()) fatal("emit_unwind: fblock stack underflow");
    // The block leaves the stack before its cleanup is compiled. A return inside a finally body
    // then unwinds the blocks further out instead of meeting the same finally again.
    FrameBlock block = std::move(unit().blocks.back());
    unit().blocks.pop_back();
    CompileResult r;
    switch (block.kind) {
      case FrameBlock::WhileLoop: break;
      case FrameBlock::ForLoop:
      case FrameBlock::PendingValue:
        // The value to drop lies under the return value, so the two are swapped before the Pop.
        if (keep_value) r = b().emit(Opcode::Rot2);
        if (r.ok()) r = b().emit(Opcode::Pop);
        break;
      case FrameBlock::TryExcept: block.region.suspend(b().offset()); break;
      case FrameBlock::TryFinally:
        // Suspending first keeps the inlined finally body outside the region it belongs to, so an
        // exception raised by this copy is not sent back to the same try.
        block.region.suspend(b().offset());
        if (keep_value) {
          // Tells statements in the finally body that a return value is waiting on the stack. If
          // that body returns a value of its own, its unwind meets this block and drops the old
          // value with Rot2 and Pop.
          FrameBlock pending;
          pending.kind = FrameBlock::PendingValue;
          unit().blocks.push_back(std::move(pending));
          r = compile_finally_copy(*block.finally_body);
          if (r.ok())
            pop_block(FrameBlock::PendingValue, "return unwind should retain its pending value block",
                      "expected a pending-value frame block");
        } else {
          r = compile_finally_copy(*block.finally_body);
        }
        break;
      case FrameBlock::ExceptHandler:
        block.region.suspend(b().offset());
        r = b().emit(Opcode::ClearException);
        // Leaving a handler early must unbind the `as` name just as reaching its end would; an
        // unnamed handler emits nothing here.
        if (r.ok()) r = compile_clear_exception_name(*block.name);
        break;
      case FrameBlock::FinallyEnd: r = b().emit(Opcode::ClearException); break;
      case FrameBlock::With:
        // The region is suspended ahead of WithExit, so an exception raised while exiting is not
        // routed back into the same with block.
        block.region.suspend(b().offset());
        if (keep_value) r = b().emit(Opcode::Rot2);
        if (r.ok()) r = b().emit(Opcode::WithExit);
        if (r.ok()) r = b().emit(Opcode::Pop);
        break;
    }
    // The block is saved for restoring before the result is tested, so the list stays in step with
    // what was removed.
    popped.push_back(std::move(block));
    JEQ_TRY(r);
  }
  return popped;
}

// Cleanup applies to the one path that left early; code after it in the source still sits inside
// the blocks. They are pushed back outermost first, undoing the innermost-first order of
// emit_unwind, and their regions resume at the current offset, leaving the cleanup and the jump or
// return uncovered.
void Compiler::restore_frame_blocks(std::vector<FrameBlock> popped) {
  const size_t here = b().offset();
  for (size_t i = popped.size(); i-- > 0;) {
    FrameBlock& block = popped[i];
    if (block.has_region()) block.region.resume(here);
    unit().blocks.push_back(std::move(block));
  }
}

// Each early exit through a finally gets its own copy of the body, and nested finally blocks
// multiply them, so the running count is capped to bound code size. A copy that could not be
// reached is neither counted nor compiled.
CompileResult Compiler::compile_finally_copy(const Body& body) {
  if (!b().reachable()) return {};
  if (++b().finally_copies() > kMaxFinallyCopies) return err(finally_copies_error(b().location_or_zero()));
  return compile_stmts(body);
}

// Counts the handlers being executed, not the try blocks around the code. Blocks taken off by
// emit_unwind don't count while a finally copy is compiled, so the depth there matches what is
// still active.
uint16_t Compiler::exception_depth() const {
  size_t n = 0;
  for (const FrameBlock& fb : unit_->blocks)
    if (fb.kind == FrameBlock::ExceptHandler || fb.kind == FrameBlock::FinallyEnd) ++n;
  if (n > 65535) fatal("except/finally nesting exceeds u16");
  return static_cast<uint16_t>(n);
}

CompileResult Compiler::compile_assert(const stmt::Assert& s) {
  const CodeRange at = s.test.position;
  if (const auto* cmp = std::get_if<expr::CmpOp>(&s.test.expr)) {
    const auto k = static_cast<uint8_t>(cmp->op);
    // One byte carries both facts: the kAssertCompare bit says that two operands are on the stack,
    // and the remaining value names the comparison.
    const auto flags = static_cast<uint8_t>(kAssertCompare | k);
    JEQ_TRY(compile_expr(*cmp->left));
    JEQ_TRY(compile_expr(*cmp->right));
    if (!s.msg) {
      b().set_location(at);
      return b().emit(Opcode::Assert, Operand::u8(flags));
    }
    // The comparison consumes the copies and leaves the originals for AssertFailed, so the
    // operands are evaluated once and are still there when the message has been computed.
    JEQ_TRY(b().emit(Opcode::Dup2));
    JEQ_TRY(b().emit(compare_opcode(cmp->op)));
    JEQ_TRY_ASSIGN(auto ok, b().emit_jump(Opcode::JumpIfTrue));
    JEQ_TRY(compile_expr(*s.msg));
    b().set_location(at);
    JEQ_TRY(b().emit(Opcode::AssertFailed, Operand::u8(flags)));
    JEQ_TRY(b().patch_jump(ok));
    // On the success path the two original operands are still on the stack and have to be removed.
    JEQ_TRY(b().emit(Opcode::Pop));
    return b().emit(Opcode::Pop);
  }
  JEQ_TRY(compile_expr(s.test));
  if (!s.msg) {
    b().set_location(at);
    return b().emit(Opcode::Assert, Operand::u8(0));
  }
  // A false value stays on the stack for AssertFailed and a true one is popped, so the success
  // path reaches the end with nothing left over. The message is evaluated on failure only.
  JEQ_TRY_ASSIGN(auto fail, b().emit_jump(Opcode::JumpIfFalseOrPop));
  JEQ_TRY_ASSIGN(auto ok, b().emit_jump(Opcode::Jump));
  JEQ_TRY(b().patch_jump(fail));
  JEQ_TRY(compile_expr(*s.msg));
  b().set_location(at);
  JEQ_TRY(b().emit(Opcode::AssertFailed, Operand::u8(0)));
  return b().patch_jump(ok);
}

// Handles one level of targets. The star is located first because it decides the instruction: `a,
// *b, c, d` gives before 1 and after 2, while a list without a star passes its plain length.
CompileResult Compiler::compile_unpack(const std::vector<UnpackTarget>& targets, CodeRange position) {
  b().set_location(position);
  std::optional<size_t> star;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].kind != UnpackTarget::Starred) continue;
    if (star) return err(syntax_at("multiple starred expressions in assignment", position));
    star = i;
  }
  if (star) {
    const size_t before = *star;
    const size_t after = targets.size() - before - 1;
    // Both counts are stored in single bytes, so each side of the star is checked separately
    // before the narrowing casts.
    if (before > kMaxUnpackTargets) return err(unpack_targets_error(before, position));
    if (after > kMaxUnpackTargets) return err(unpack_targets_error(after, position));
    JEQ_TRY(b().emit(Opcode::UnpackEx, Operand::u8u8(static_cast<uint8_t>(before), static_cast<uint8_t>(after))));
  } else {
    if (targets.size() > kMaxUnpackTargets) return err(unpack_targets_error(targets.size(), position));
    JEQ_TRY(b().emit(Opcode::UnpackSequence, Operand::u8(static_cast<uint8_t>(targets.size()))));
  }
  // Targets are stored from left to right, each taking the value on top of the stack; a nested
  // target unpacks that value in place before the next one is handled.
  for (const UnpackTarget& t : targets) JEQ_TRY(compile_unpack_target(t));
  return {};
}

// Starred targets take the same path as plain names, since the unpack instruction has already
// gathered their items into one value.
CompileResult Compiler::compile_unpack_target(const UnpackTarget& target) {
  if (target.kind == UnpackTarget::Nested) return compile_unpack(target.items, target.position);
  return compile_store(target.id);
}

// Expects the value to be on the stack already. Subscript and attribute targets push their object,
// and index if there is one, above it, which gives the operand order used by the plain assignments
// in compile_stmt.
CompileResult Compiler::compile_assign_target(const AssignTarget& target) {
  return std::visit(Overloaded{
                        [&](const target::Name& t) -> CompileResult { return compile_store(t.id); },
                        [&](const target::Subscript& t) -> CompileResult {
                          JEQ_TRY(compile_expr(t.object));
                          JEQ_TRY(compile_expr(t.index));
                          b().set_location(t.position);
                          return b().emit(Opcode::StoreSubscr);
                        },
                        [&](const target::Attr& t) -> CompileResult {
                          if (!std::holds_alternative<StringId>(t.attr))
                            return err(syntax_at("internal error: attribute name in AST must be interned", t.position));
                          JEQ_TRY_ASSIGN(auto name,
                                         attr_name_id(t.attr, t.position, "LoadAttr requires interned attr name"));
                          JEQ_TRY(compile_expr(t.object));
                          b().set_location(t.position);
                          return b().emit(Opcode::StoreAttr, Operand::u16(name));
                        },
                        [&](const target::Unpack& t) -> CompileResult { return compile_unpack(t.targets, t.position); },
                    },
                    target);
}

CompileResult Compiler::compile_import(const stmt::Import& s, CodeRange at) {
  for (const ImportName& name : s.names) {
    b().set_location(at);
    const int number = load_module_number(interns_.get_str(name.module));
    // A negative number means the module is not known. The import is compiled to an instruction
    // that raises, so the error appears when the statement runs and does not reject the whole
    // program.
    if (number < 0) {
      JEQ_TRY_ASSIGN(auto index, b().add_constant(Value::intern_string(name.module)));
      JEQ_TRY(b().emit(Opcode::RaiseImportError, Operand::u16(index)));
      continue;
    }
    JEQ_TRY(b().emit(Opcode::LoadModule, Operand::u8(static_cast<uint8_t>(number))));
    JEQ_TRY(compile_store(name.binding));
  }
  return {};
}

CompileResult Compiler::compile_import_from(const stmt::ImportFrom& s, CodeRange at) {
  b().set_location(at);
  const int number = load_module_number(interns_.get_str(s.module));
  if (number < 0) {
    JEQ_TRY_ASSIGN(auto index, b().add_constant(Value::intern_string(s.module)));
    return b().emit(Opcode::RaiseImportError, Operand::u16(index));
  }
  JEQ_TRY(b().emit(Opcode::LoadModule, Operand::u8(static_cast<uint8_t>(number))));
  for (size_t i = 0; i < s.names.size(); ++i) {
    // LoadAttrImport consumes a module reference, so every name but the last works on a duplicate.
    // Importing three names emits two Dups, and the last name uses up the original.
    if (i + 1 < s.names.size()) JEQ_TRY(b().emit(Opcode::Dup));
    JEQ_TRY_ASSIGN(auto id, b().name_id_at(s.names[i].name, at));
    b().set_location(at);
    JEQ_TRY(b().emit(Opcode::LoadAttrImport, Operand::u16(id)));
    JEQ_TRY(compile_store(s.names[i].binding));
  }
  return {};
}

}  // namespace jeq::interp
