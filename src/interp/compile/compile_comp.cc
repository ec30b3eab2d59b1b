// Comprehensions, compiled inline: the comprehension's variables live on the
// operand stack (addressed as local slots above the frame's locals) or, when
// a nested function captures them, in cells made before the loops start.
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/compile/compiler.h"

namespace jeq::interp {
namespace {

// One value of the simulated stack of a clause target: a target still to be
// destructured, or a comprehension variable bound to that value.
struct SimEntry {
  // Non-null marks a target not yet handled. Null marks a finished entry, and only then does
  // `leaf` hold the index of the variable bound to the value.
  const UnpackTarget* pending = nullptr;
  uint16_t leaf = 0;
};

// A nested target has a position of its own; the other kinds are located by their identifier.
CodeRange target_range(const UnpackTarget& t) { return t.kind == UnpackTarget::Nested ? t.position : t.id.position; }

}  // namespace

// The three comprehension forms differ only in the build opcode, the add opcode and the number of
// element expressions. A null second expression means one value per element; the dict form passes
// both key and value.
CompileResult Compiler::compile_list_comp(const expr::ListComp& c, CodeRange) {
  if (!c.element) fatal("internal error: entered unreachable code: list comprehension without element");
  return compile_comprehension(c.generators, c.slots, Opcode::BuildList,
                               CompElement{Opcode::ListAppend, c.element.get(), nullptr});
}

CompileResult Compiler::compile_set_comp(const expr::SetComp& c, CodeRange) {
  if (!c.element) fatal("internal error: entered unreachable code: set comprehension without element");
  return compile_comprehension(c.generators, c.slots, Opcode::BuildSet,
                               CompElement{Opcode::SetAdd, c.element.get(), nullptr});
}

CompileResult Compiler::compile_dict_comp(const expr::DictComp& c, CodeRange) {
  if (!c.key || !c.value) fatal("internal error: entered unreachable code: dict comprehension without key or value");
  return compile_comprehension(c.generators, c.slots, Opcode::BuildDict,
                               CompElement{Opcode::DictSetItem, c.key.get(), c.value.get()});
}

// Lays the stack out as container, cells, then an iterator and its variables for each clause, and
// runs the loops over it. At the end only the container is left, as the comprehension's value.
CompileResult Compiler::compile_comprehension(const std::vector<Comprehension>& clauses,
                                              const std::vector<uint16_t>& captured, Opcode build,
                                              const CompElement& element) {
  // In dead code the builder has no depth to calculate slots from, so nothing is emitted and not
  // even the clause limit is tested.
  if (!b().reachable()) return {};
  const CodeRange element_range = element.first->position;
  if (clauses.size() > kMaxComprehensionClauses) {
    return err(
        syntax_at("comprehension has too many nested clauses (" + std::to_string(clauses.size()) + "); maximum is 255",
                  element_range));
  }
  JEQ_TRY(b().emit(build, Operand::u16(0)));
  if (!b().reachable()) {
    fatal(build == Opcode::BuildList  ? "list comp: BuildList kept us live, stack_depth must be Some"
          : build == Opcode::BuildSet ? "set comp: BuildSet kept us live, stack_depth must be Some"
                                      : "dict comp: BuildDict kept us live, stack_depth must be Some");
  }
  // The depth includes the new container: on a stack that was empty, base is 1. The add
  // instruction later measures its distance from here.
  const uint16_t base = *b().depth();
  // The cells are made once, before the first loop, and each iteration stores into the same ones.
  // Closures created in different iterations therefore share a cell and see its last value.
  JEQ_TRY(build_comprehension_cells(captured, element_range));
  JEQ_TRY(compile_comp_generator(clauses, 0, base, element));
  // The cells lie directly above the container, so one Pop each uncovers it. The variables go back
  // to Unbound because their slots no longer exist.
  for (size_t i = captured.size(); i-- > 0;) {
    JEQ_TRY(b().emit(Opcode::Pop));
    comp_var(captured[i]) = CompVarState{CompVarState::Unbound, 0};
  }
  return {};
}

CompileResult Compiler::build_comprehension_cells(const std::vector<uint16_t>& captured, CodeRange element_range) {
  for (uint16_t v : captured) {
    JEQ_TRY(b().emit(Opcode::BuildCell));
    if (!b().reachable()) fatal("BuildCell keeps comprehension code live");
    const uint32_t depth = *b().depth();
    // Operand stack entries are addressed as locals that follow the frame's own. With 3 locals and
    // a depth of 2 after BuildCell, the cell is slot 3 + 2 - 1 = 4.
    const uint32_t slot = uint32_t{b().num_locals()} + depth - 1;
    if (depth == 0 || slot > 65535)
      return err(syntax_at("captured comprehension cell exceeds u16 stack offset", element_range));
    // The state stays CellPending until a clause target first stores a value, yet a closure may
    // already capture the cell by this slot.
    comp_var(v) = CompVarState{CompVarState::CellPending, static_cast<uint16_t>(slot)};
  }
  return {};
}

// Emits one clause's loop and calls itself for the next clause inside the body, so the last clause
// holds the element. The outer iterators and variables stay on the stack below the inner ones.
CompileResult Compiler::compile_comp_generator(const std::vector<Comprehension>& clauses, size_t i, uint16_t base,
                                               const CompElement& element) {
  const Comprehension& clause = clauses[i];
  JEQ_TRY(compile_expr(clause.iter));
  JEQ_TRY(b().emit(Opcode::GetIter));
  const size_t head = b().offset();
  // Noted at the loop head, since the body may change reachability before the backward jump is
  // emitted.
  const bool head_live = b().reachable();
  JEQ_TRY_ASSIGN(auto exit, b().emit_jump(Opcode::ForIter));
  JEQ_TRY_ASSIGN(auto bound, compile_comp_target_unpack(clause.target));
  std::vector<JumpLabel> next;
  for (const ExprLoc& cond : clause.ifs) {
    JEQ_TRY(compile_expr(cond));
    // A false condition leaves for the Pops below, not for the loop head: the target's values are
    // still on the stack and have to come off first.
    JEQ_TRY_ASSIGN(auto l, b().emit_jump(Opcode::JumpIfFalse));
    next.push_back(l);
  }
  if (i + 1 < clauses.size()) {
    JEQ_TRY(compile_comp_generator(clauses, i + 1, base, element));
  } else {
    JEQ_TRY(compile_expr(*element.first));
    if (element.second) JEQ_TRY(compile_expr(*element.second));
    if (b().reachable()) {
      const CodeRange at = element.first->position;
      // Counts the values between the container and the element. For [x for x in a] with base 1,
      // the iterator, x and the element bring the depth to 4, so n = 4 - 1 - 1 = 2. A dict's key
      // and value take two places, hence the 2.
      const int64_t n = int64_t{*b().depth()} - base - (element.second ? 2 : 1);
      if (n < 0) return err(syntax_at("comprehension stack-depth bookkeeping went negative", at));
      if (n > 255) return err(syntax_at("comprehension target + iterator count exceeds u8 depth operand", at));
      JEQ_TRY(b().emit(element.add, Operand::u8(static_cast<uint8_t>(n))));
    }
  }
  // Patched ahead of the Pops so that skipped and added elements clear the variables by the same
  // code.
  for (const JumpLabel& l : next) JEQ_TRY(b().patch_jump(l));
  // One Pop for each value the target left, which puts the iterator back on top for ForIter.
  for (size_t k = 0; k < bound.size(); ++k) JEQ_TRY(b().emit(Opcode::Pop));
  JEQ_TRY(b().emit_jump_to(head_live, head));
  // No Pop for the iterator follows here or in compile_comprehension; the exit through ForIter is
  // relied on to have removed it.
  JEQ_TRY(b().patch_jump(exit));
  // The names are released only after the loop, so conditions, inner clauses and the element could
  // all see them.
  for (uint16_t v : bound) comp_var(v) = CompVarState{CompVarState::Unbound, 0};
  return {};
}

// Splits the item on top of the stack into its variables without moving them to frame slots. `sim`
// mirrors the stack from the item upwards and must change with each emitted instruction, as the
// final slots are read from it. The result has one entry for each value left.
Result<std::vector<uint16_t>, CompileError> Compiler::compile_comp_target_unpack(const UnpackTarget& target) {
  std::vector<uint16_t> result;
  if (!b().reachable()) return result;
  const uint32_t h = *b().depth();
  std::vector<SimEntry> sim{SimEntry{&target, 0}};

  // Destructures the topmost pending entry until only leaves remain above it.
  auto process = [&](auto&& self) -> CompileResult {
    if (sim.empty()) fatal("internal error: entered unreachable code: process_unpack_sim called on empty sim");
    const UnpackTarget* t = sim.back().pending;
    if (t == nullptr) fatal("internal error: entered unreachable code: process_unpack_sim called with Leaf at TOS");
    if (t->kind != UnpackTarget::Nested) {
      if (!t->id.namespace_id) fatal("Identifier not prepared with namespace_id");
      // A plain name needs no instruction: the value stays where it lies and that place becomes
      // the variable.
      sim.back() = SimEntry{nullptr, *t->id.namespace_id};
      return {};
    }
    b().set_location(t->position);
    const size_t n = t->items.size();
    std::optional<size_t> star;
    for (size_t k = 0; k < n; ++k) {
      if (t->items[k].kind != UnpackTarget::Starred) continue;
      if (star) return err(syntax_at("multiple starred expressions in assignment", t->position));
      star = k;
    }
    if (star) {
      // For (a, *b, c) the star is at index 1 and after = 3 - 1 - 1 = 1: one value before the
      // starred list and one behind it.
      const size_t after = n - *star - 1;
      if (*star > kMaxUnpackTargets) return err(unpack_targets_error(*star, t->position));
      if (after > kMaxUnpackTargets) return err(unpack_targets_error(after, t->position));
      JEQ_TRY(b().emit(Opcode::UnpackEx, Operand::u8u8(static_cast<uint8_t>(*star), static_cast<uint8_t>(after))));
    } else {
      if (n > kMaxUnpackTargets) return err(unpack_targets_error(n, t->position));
      JEQ_TRY(b().emit(Opcode::UnpackSequence, Operand::u8(static_cast<uint8_t>(n))));
    }
    sim.pop_back();
    // Pushed in reverse because unpacking leaves the first item on top.
    for (size_t k = n; k-- > 0;) sim.push_back(SimEntry{&t->items[k], 0});
    for (size_t k = 0; k < n; ++k) {
      // Finds the item by its address, searching from the top; finished entries have a null
      // pointer and cannot match. Items must be on top when processed, since the unpack
      // instructions work there. For (a, b) the stack reads b, a: a is done in place, then b has
      // one entry above it and LiftToTop 1 gives a, b.
      size_t at = sim.size();
      while (at-- > 0 && sim[at].pending != &t->items[k]) {
      }
      const size_t above = sim.size() - 1 - at;
      if (above > 0) {
        if (above > 255) return err(syntax_at("comprehension nesting requires lift offset > u8", t->position));
        JEQ_TRY(b().emit(Opcode::LiftToTop, Operand::u8(static_cast<uint8_t>(above))));
        SimEntry moved = sim[at];
        sim.erase(sim.begin() + static_cast<std::ptrdiff_t>(at));
        sim.push_back(moved);
      }
      JEQ_TRY(self(self));
    }
    return {};
  };
  JEQ_TRY(process(process));

  for (size_t i = 0; i < sim.size(); ++i) {
    if (sim[i].pending != nullptr)
      fatal("internal error: entered unreachable code: process_unpack_sim left a Pending on the sim");
    if (i > 65535) fatal("comp-var index bounded by u8 unpack count");
    // h was the depth with the whole item on top, so sim[0] took that item's place at h - 1. With
    // 2 locals and h = 3, entry 1 has offset 3 and slot 5.
    const uint64_t offset = uint64_t{h} - 1 + i;
    if (offset > 65535) return err(syntax_at("comprehension operand-stack offset exceeds u16", target_range(target)));
    const uint64_t slot = uint64_t{b().num_locals()} + offset;
    if (slot > 65535)
      return err(syntax_at("comprehension comp-var slot exceeds u16 (frame_locals + offset)", target_range(target)));
    const uint16_t v = sim[i].leaf;
    CompVarState& state = comp_var(v);
    // A captured variable is read through its cell, so the value is copied there from the stack.
    // The stack copy remains and is popped with the others, which is why the variable still joins
    // the result.
    if (state.kind == CompVarState::CellPending || state.kind == CompVarState::InCell) {
      const uint16_t cell = state.slot;
      JEQ_TRY(emit_load_local(static_cast<uint16_t>(slot)));
      JEQ_TRY(b().emit(Opcode::StoreCell, Operand::u16(cell)));
      comp_var(v) = CompVarState{CompVarState::InCell, cell};
    } else {
      // In a target that repeats a name, such as (x, x), the later slot replaces the earlier one,
      // while both values stay in the result to be popped.
      state = CompVarState{CompVarState::OnStack, static_cast<uint16_t>(slot)};
    }
    result.push_back(v);
  }
  return result;
}

}  // namespace jeq::interp
