// try/except/else/finally and with: straight-line code plus exception-table
// entries. A finally body is compiled once per way out of the protected body.
#include "base/fatal.h"
#include "base/result.h"
#include "interp/compile/compiler.h"

namespace jeq::interp {

// Lays out the protected body, a Jump over the handler, the exception copy of the finally body
// ending in Reraise, and last the copy for normal completion. The block stays on the unit's stack
// only while the protected part compiles.
CompileResult Compiler::compile_try(const stmt::Try& s) {
  // A try with handlers and an empty finally body is a plain try/except
  // (`finally: pass` leaves no statements behind).
  if (s.finalbody.empty() && !s.handlers.empty()) return compile_try_except(s.body, s.handlers, s.orelse);
  // The depth is empty where the builder knows none, and 0 then stands in for it.
  const uint16_t d = b().depth().value_or(0);
  FrameBlock block;
  block.kind = FrameBlock::TryFinally;
  block.finally_body = &s.finalbody;
  block.region.stack_depth = d;
  block.region.exc_stack_depth = exception_depth();
  block.region.open_at(b().offset());
  unit().blocks.push_back(std::move(block));
  // The handlers and the else body compile while the finally region is still open, so an exception
  // raised in either of them also reaches the finally body.
  if (!s.handlers.empty()) {
    JEQ_TRY(compile_try_except(s.body, s.handlers, s.orelse));
  } else {
    JEQ_TRY(compile_stmts(s.body));
  }
  FrameBlock done = pop_block(FrameBlock::TryFinally, "try/finally compilation should retain its frame block",
                              "expected a try/finally frame block");
  JEQ_TRY_ASSIGN(auto normal, b().emit_jump(Opcode::Jump));
  const size_t handler = b().offset();
  // Regions closed with 1 enter their handler at their own stack depth, here d; those closed with
  // 0 enter it one slot higher, with the exception on the stack.
  b().enter_region(d);
  {
    FrameBlock end;
    end.kind = FrameBlock::FinallyEnd;
    unit().blocks.push_back(std::move(end));
    CompileResult r;
    if (b().reachable()) {
      // The increment comes first, so copy 1024 passes and copy 1025 is refused. Each finally body
      // is compiled for at least two paths, so finally bodies nested in one another double the
      // work at every level.
      if (++b().finally_copies() > kMaxFinallyCopies) {
        r = err(finally_copies_error(b().location_or_zero()));
      } else {
        r = compile_stmts(s.finalbody);
      }
    }
    JEQ_TRY(r);
    pop_block(FrameBlock::FinallyEnd, "exception-path finally should retain its frame block",
              "expected a finally-end frame block");
  }
  JEQ_TRY(b().emit(Opcode::Reraise));
  // The normal path lands behind the exception copy. The region ends at `handler`, so an exception
  // raised in either copy does not run this finally body again.
  JEQ_TRY(b().patch_jump(normal));
  JEQ_TRY(compile_finally_copy(s.finalbody));
  return done.region.close(handler, b(), handler, 1);
}

// Tests the handlers in source order, each failed type test jumping to the next one. The else body
// lies outside the region, so these handlers do not catch what it raises.
CompileResult Compiler::compile_try_except(const Body& body, const std::vector<ExceptHandler>& handlers,
                                           const Body& orelse) {
  const uint16_t d = b().depth().value_or(0);
  FrameBlock block;
  block.kind = FrameBlock::TryExcept;
  block.region.stack_depth = d;
  block.region.exc_stack_depth = exception_depth();
  block.region.open_at(b().offset());
  unit().blocks.push_back(std::move(block));
  JEQ_TRY(compile_stmts(body));
  FrameBlock done = pop_block(FrameBlock::TryExcept, "try/except compilation should retain its frame block",
                              "expected a try/except frame block");
  JEQ_TRY_ASSIGN(auto to_else, b().emit_jump(Opcode::Jump));
  const size_t first_handler = b().offset();
  b().enter_region(static_cast<uint16_t>(d + 1));
  std::vector<JumpLabel> exits;
  for (const ExceptHandler& h : handlers) {
    JumpLabel next;
    if (h.type) {
      JEQ_TRY(compile_expr(*h.type));
      // The exception stays below the tested type: d + 2 after the type is pushed, the same after
      // CheckExcMatch, and d + 1 once JumpIfFalse has popped the result. The next handler
      // therefore finds the exception still in place.
      JEQ_TRY(b().emit(Opcode::CheckExcMatch));
      JEQ_TRY_ASSIGN(auto l, b().emit_jump(Opcode::JumpIfFalse));
      next = l;
    }
    if (h.name) {
      JEQ_TRY(compile_store(*h.name));
    } else {
      JEQ_TRY(b().emit(Opcode::Pop));
    }
    FrameBlock hb;
    hb.kind = FrameBlock::ExceptHandler;
    hb.name = &h.name;
    hb.region.stack_depth = d;
    hb.region.exc_stack_depth = exception_depth();
    hb.region.open_at(b().offset());
    unit().blocks.push_back(std::move(hb));
    JEQ_TRY(compile_stmts(h.body));
    FrameBlock handler_done = pop_block(FrameBlock::ExceptHandler, "except body should retain its frame block",
                                        "expected an except-handler frame block");
    // Taken before the name is cleared, so the handler's region covers its body but not the code
    // that leaves it.
    const size_t end = b().offset();
    JEQ_TRY(compile_clear_exception_name(h.name));
    JEQ_TRY(b().emit(Opcode::ClearException));
    JEQ_TRY_ASSIGN(auto exit, b().emit_jump(Opcode::Jump));
    exits.push_back(exit);
    // Reached when the handler body itself raises: the name is still cleared, then the new
    // exception travels on.
    const size_t cleanup = b().offset();
    b().enter_region(d);
    JEQ_TRY(compile_clear_exception_name(h.name));
    JEQ_TRY(b().emit(Opcode::Reraise));
    JEQ_TRY(handler_done.region.close(end, b(), cleanup, 1));
    if (h.type) JEQ_TRY(b().patch_jump(next));
  }
  // No handler matched, so the exception continues outwards.
  JEQ_TRY(b().emit(Opcode::Reraise));
  JEQ_TRY(b().patch_jump(to_else));
  JEQ_TRY(compile_stmts(orelse));
  for (const JumpLabel& l : exits) JEQ_TRY(b().patch_jump(l));
  return done.region.close(first_handler, b(), first_handler, 0);
}

// With depth d on entry, the context expression and BeforeWith bring the stack to d + 2, and
// storing or popping the entered value leaves d + 1 for the body. Both exits return to d.
CompileResult Compiler::compile_with(const stmt::With& s) {
  const uint16_t d = b().depth().value_or(0);
  JEQ_TRY(compile_expr(s.context));
  JEQ_TRY(b().emit(Opcode::BeforeWith));
  JEQ_TRY(b().emit(Opcode::Nop));
  FrameBlock block;
  block.kind = FrameBlock::With;
  block.region.stack_depth = static_cast<uint16_t>(d + 1);
  block.region.exc_stack_depth = exception_depth();
  // Opened after BeforeWith, so a failure there does not reach the handler, while a failure in
  // storing the target does.
  block.region.open_at(b().offset());
  unit().blocks.push_back(std::move(block));
  if (s.target) {
    JEQ_TRY(compile_unpack_target(*s.target));
  } else {
    JEQ_TRY(b().emit(Opcode::Pop));
  }
  JEQ_TRY(compile_stmts(s.body));
  FrameBlock done =
      pop_block(FrameBlock::With, "with compilation should retain its frame block", "expected a with frame block");
  const size_t end = b().offset();
  JEQ_TRY(b().emit(Opcode::WithExit));
  JEQ_TRY(b().emit(Opcode::Pop));
  JEQ_TRY_ASSIGN(auto to_end, b().emit_jump(Opcode::Jump));
  const size_t handler = b().offset();
  // From d + 2, WithExceptStart pushes a result that JumpIfTrue pops. Either branch then needs two
  // Pops to get back to d.
  b().enter_region(static_cast<uint16_t>(d + 2));
  JEQ_TRY(b().emit(Opcode::WithExceptStart));
  JEQ_TRY_ASSIGN(auto suppress, b().emit_jump(Opcode::JumpIfTrue));
  JEQ_TRY(b().emit(Opcode::Pop));
  JEQ_TRY(b().emit(Opcode::Pop));
  JEQ_TRY(b().emit(Opcode::Reraise));
  JEQ_TRY(b().patch_jump(suppress));
  JEQ_TRY(b().emit(Opcode::Pop));
  JEQ_TRY(b().emit(Opcode::Pop));
  JEQ_TRY(b().emit(Opcode::ClearException));
  JEQ_TRY(b().patch_jump(to_end));
  return done.region.close(end, b(), handler, 0);
}

}  // namespace jeq::interp
