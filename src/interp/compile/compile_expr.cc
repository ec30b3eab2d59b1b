// Expressions: literals, operators, short-circuits, comparison chains,
// displays, subscripts, f-strings and conditional expressions.
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/compile/compiler.h"
#include "interp/prepare/prepared.h"

namespace jeq::interp {
namespace {

// Lowers an expression tree to stack code in which each expression leaves one value for its
// parent. compile_expr visits the node's variant and calls itself for the operands, then emits the
// instruction that consumes them; displays, calls, comprehensions and f-strings go through helpers
// that call back into it. Branching forms emit forward jumps and patch them once the target is
// reached, keeping the stack equally deep on both ways. The builder's current location is shared
// state that operands overwrite, so many cases set it again before their own instruction.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// The deduction guide lets Overloaded be built straight from a list of lambdas, whose types cannot
// be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A single unpacked item is enough to move the whole display to the item-by-item form.
bool has_unpack(const std::vector<SequenceItem>& items) {
  for (const SequenceItem& i : items)
    if (i.kind == SequenceItem::Unpack) return true;
  return false;
}

}  // namespace

// Each call adds an entry, so a literal used twice takes two places in the constant table. When
// the table refuses the value, the error returns before a load is emitted.
CompileResult Compiler::emit_constant(Value v) {
  JEQ_TRY_ASSIGN(auto index, b().add_constant(v));
  return b().emit(Opcode::LoadConst, Operand::u16(index));
}

Result<uint16_t, CompileError> Compiler::attr_name_id(const AttrName& attr, CodeRange at,
                                                      const char* fatal_text) const {
  const StringId* id = std::get_if<StringId>(&attr);
  // Any other alternative of the name is fatal, with the text of the calling form; only the id's
  // own limits come back as a compile error at `at`.
  if (id == nullptr) fatal(fatal_text);
  return unit_->b.name_id_at(*id, at);
}

// [1, 2] loads both values and ends in BuildList 2. (1, *a) has no count known beforehand and
// becomes BuildList 0, 1, ListAppend 0, a, ListExtend, ListToTuple.
CompileResult Compiler::compile_display(const std::vector<SequenceItem>& items, Opcode build,
                                        const char* fast_path_fault, CodeRange at) {
  if (!has_unpack(items)) {
    for (const SequenceItem& i : items) {
      if (i.kind != SequenceItem::Value) fatal(fast_path_fault);
      JEQ_TRY(compile_expr(i.expr));
    }
    // Tested before the cast to 16 bits, which would make 0 of 65536 items.
    if (items.size() > kMaxElements) return err(collection_literal_error(items.size(), at));
    return b().emit(build, Operand::u16(static_cast<uint16_t>(items.size())));
  }
  // With unpacking the display grows item by item from an empty one; a
  // tuple is gathered in a list and converted at the end.
  const bool set = build == Opcode::BuildSet;
  JEQ_TRY(b().emit(set ? Opcode::BuildSet : Opcode::BuildList, Operand::u16(0)));
  for (const SequenceItem& i : items) {
    JEQ_TRY(compile_expr(i.expr));
    const bool unpack = i.kind == SequenceItem::Unpack;
    if (set) {
      // The 0 says that the container lies directly beneath the item; comprehensions pass a larger
      // distance to the same add instructions.
      JEQ_TRY(b().emit(unpack ? Opcode::SetExtend : Opcode::SetAdd, Operand::u8(0)));
    } else if (unpack) {
      JEQ_TRY(b().emit(Opcode::ListExtend));
    } else {
      JEQ_TRY(b().emit(Opcode::ListAppend, Operand::u8(0)));
    }
  }
  if (build == Opcode::BuildTuple) return b().emit(Opcode::ListToTuple);
  return {};
}

CompileResult Compiler::compile_expr(const ExprLoc& e) {
  b().set_location(e.position);
  const CodeRange at = e.position;
  // The operand, then one instruction located at the whole expression.
  auto one_operand = [&](const ExprLoc& operand, Opcode op) -> CompileResult {
    JEQ_TRY(compile_expr(operand));
    // The operand left its own position behind, and without this a failing operator would be
    // reported there.
    b().set_location(at);
    return b().emit(op);
  };
  return std::visit(
      Overloaded{
          [&](const expr::Literal& x) -> CompileResult {
            const LiteralValue& v = x.value;
            switch (v.kind) {
              case LiteralKind::Ellipsis: return emit_constant(Value::ellipsis());
              case LiteralKind::None: return b().emit(Opcode::LoadNone);
              case LiteralKind::Bool: return b().emit(v.int_value ? Opcode::LoadTrue : Opcode::LoadFalse);
              case LiteralKind::Int:
                // This range fits the one signed operand byte and uses no constant entry; 128
                // already goes to the constant table.
                if (v.int_value >= -128 && v.int_value <= 127)
                  return b().emit(Opcode::LoadSmallInt, Operand::i8(static_cast<int8_t>(v.int_value)));
                return emit_constant(Value::integer(v.int_value));
              case LiteralKind::Float: return emit_constant(Value::floating(v.float_value));
              case LiteralKind::Str: return emit_constant(Value::intern_string(v.id));
              case LiteralKind::Bytes: return emit_constant(Value::intern_bytes(v.id));
              case LiteralKind::LongInt: return emit_constant(Value::intern_long_int(v.id));
              case LiteralKind::Marker: return emit_constant(Value::marker(Marker{static_cast<StaticString>(v.id)}));
            }
            return {};
          },
          [&](const expr::Builtin& x) -> CompileResult { return emit_constant(x.value); },
          [&](const expr::Name& x) -> CompileResult { return compile_load(x.id); },
          [&](const expr::Call& x) -> CompileResult { return compile_call(x.callee, *x.args, at); },
          [&](const expr::AttrCall& x) -> CompileResult {
            // The object is pushed before the arguments, the order in which the call instruction
            // finds them.
            JEQ_TRY(compile_expr(*x.object));
            return compile_attr_call(x.attr, *x.args, at);
          },
          [&](const expr::IndirectCall& x) -> CompileResult {
            JEQ_TRY(compile_expr(*x.callee));
            return compile_indirect_call_args(*x.args, at);
          },
          [&](const expr::AttrGet& x) -> CompileResult {
            JEQ_TRY(compile_expr(*x.object));
            b().set_location(at);
            JEQ_TRY_ASSIGN(auto name, attr_name_id(x.attr, at, "LoadAttr requires interned attr name"));
            return b().emit(Opcode::LoadAttr, Operand::u16(name));
          },
          [&](const expr::Op& x) -> CompileResult {
            JEQ_TRY(compile_expr(*x.left));
            if (x.op == Operator::And || x.op == Operator::Or) {
              // For `a and b`, a false left value is kept and the right side skipped; a true one
              // is popped and replaced by the right value. `or` is the mirror image. One value
              // remains on both ways.
              JEQ_TRY_ASSIGN(auto skip,
                             b().emit_jump(x.op == Operator::And ? Opcode::JumpIfFalseOrPop : Opcode::JumpIfTrueOrPop));
              JEQ_TRY(compile_expr(*x.right));
              return b().patch_jump(skip);
            }
            JEQ_TRY(compile_expr(*x.right));
            b().set_location(at);
            return b().emit(binary_opcode(x.op));
          },
          [&](const expr::CmpOp& x) -> CompileResult {
            JEQ_TRY(compile_expr(*x.left));
            JEQ_TRY(compile_expr(*x.right));
            b().set_location(at);
            return b().emit(compare_opcode(x.op));
          },
          [&](const expr::ChainCmp& x) -> CompileResult {
            JEQ_TRY(compile_expr(*x.left));
            std::vector<JumpLabel> failed;
            const size_t n = x.comparisons.size();
            for (size_t i = 0; i < n; ++i) {
              JEQ_TRY(compile_expr(x.comparisons[i].second));
              if (i + 1 < n) {
                // The middle operand is needed twice but evaluated once. In a < b < c the stack
                // goes from a, b through Dup to a, b, b and through Rot3 to b, a, b, so the
                // comparison leaves b under its result.
                JEQ_TRY(b().emit(Opcode::Dup));
                JEQ_TRY(b().emit(Opcode::Rot3));
              }
              b().set_location(at);
              JEQ_TRY(b().emit(compare_opcode(x.comparisons[i].first)));
              if (i + 1 < n) {
                // On true the result is popped and the kept operand becomes the left side of the
                // next comparison. On false the result stays, with that operand still beneath it.
                JEQ_TRY_ASSIGN(auto l, b().emit_jump(Opcode::JumpIfFalseOrPop));
                failed.push_back(l);
              }
            }
            // The last comparison kept no copy, so the path through all of them has the bare
            // result and must jump over the cleanup.
            JEQ_TRY_ASSIGN(auto end, b().emit_jump(Opcode::Jump));
            for (const JumpLabel& l : failed) JEQ_TRY(b().patch_jump(l));
            // Only the failed comparisons arrive here. Rot2 brings the leftover operand to the top
            // and Pop drops it, which makes the depth equal to the other path's.
            JEQ_TRY(b().emit(Opcode::Rot2));
            JEQ_TRY(b().emit(Opcode::Pop));
            return b().patch_jump(end);
          },
          [&](const expr::List& x) -> CompileResult {
            return compile_display(x.items, Opcode::BuildList,
                                   "internal error: entered unreachable code: list fast path: only Value items", at);
          },
          [&](const expr::Tuple& x) -> CompileResult {
            return compile_display(x.items, Opcode::BuildTuple,
                                   "internal error: entered unreachable code: tuple fast path: only Value items", at);
          },
          [&](const expr::Set& x) -> CompileResult {
            return compile_display(x.items, Opcode::BuildSet,
                                   "internal error: entered unreachable code: set fast path: only Value items", at);
          },
          [&](const expr::Dict& x) -> CompileResult {
            bool unpack = false;
            for (const DictItem& i : x.items) unpack = unpack || i.is_unpack();
            if (!unpack) {
              for (const DictItem& i : x.items) {
                if (i.is_unpack()) fatal("internal error: entered unreachable code: dict fast path: only Pair items");
                // The key is evaluated before its value, and both stay on the stack until
                // BuildDict takes all pairs together.
                JEQ_TRY(compile_expr(*i.key));
                JEQ_TRY(compile_expr(i.value));
              }
              if (x.items.size() > kMaxElements) return err(collection_literal_error(x.items.size(), at));
              return b().emit(Opcode::BuildDict, Operand::u16(static_cast<uint16_t>(x.items.size())));
            }
            // One unpacked mapping switches to growing an empty dict in source order: {**a, "k":
            // 1} becomes BuildDict 0, a, DictUpdate 0, "k", 1, DictSetItem 0.
            JEQ_TRY(b().emit(Opcode::BuildDict, Operand::u16(0)));
            for (const DictItem& i : x.items) {
              if (i.is_unpack()) {
                JEQ_TRY(compile_expr(i.value));
                JEQ_TRY(b().emit(Opcode::DictUpdate, Operand::u8(0)));
              } else {
                JEQ_TRY(compile_expr(*i.key));
                JEQ_TRY(compile_expr(i.value));
                JEQ_TRY(b().emit(Opcode::DictSetItem, Operand::u8(0)));
              }
            }
            return {};
          },
          [&](const expr::Subscript& x) -> CompileResult {
            JEQ_TRY(compile_expr(*x.object));
            JEQ_TRY(compile_expr(*x.index));
            b().set_location(at);
            return b().emit(Opcode::BinarySubscr);
          },
          [&](const expr::Slice& x) -> CompileResult {
            // BuildSlice has no count, so an absent part is filled with None: the slice in a[1:]
            // pushes 1, None, None.
            for (const ExprBox* part : {&x.lower, &x.upper, &x.step}) {
              if (*part) {
                JEQ_TRY(compile_expr(**part));
              } else {
                JEQ_TRY(b().emit(Opcode::LoadNone));
              }
            }
            return b().emit(Opcode::BuildSlice);
          },
          [&](const expr::Not& x) { return one_operand(*x.operand, Opcode::UnaryNot); },
          [&](const expr::Neg& x) { return one_operand(*x.operand, Opcode::UnaryNeg); },
          [&](const expr::Pos& x) { return one_operand(*x.operand, Opcode::UnaryPos); },
          [&](const expr::Invert& x) { return one_operand(*x.operand, Opcode::UnaryInvert); },
          [&](const expr::Await& x) { return one_operand(*x.value, Opcode::Await); },
          [&](const expr::FString& x) -> CompileResult {
            // The count is of values pushed, not of parts, and an f-string without parts still
            // builds its text with a count of 0.
            JEQ_TRY_ASSIGN(auto n, compile_fstring_parts(x.parts));
            return b().emit(Opcode::BuildFString, Operand::u16(n));
          },
          [&](const expr::IfElse& x) -> CompileResult {
            JEQ_TRY(compile_expr(*x.test));
            JEQ_TRY_ASSIGN(auto to_else, b().emit_jump(Opcode::JumpIfFalse));
            JEQ_TRY(compile_expr(*x.body));
            JEQ_TRY_ASSIGN(auto to_end, b().emit_jump(Opcode::Jump));
            // The else branch starts behind the jump that ends the true branch, so exactly one of
            // them runs and leaves its value.
            JEQ_TRY(b().patch_jump(to_else));
            JEQ_TRY(compile_expr(*x.orelse));
            return b().patch_jump(to_end);
          },
          [&](const expr::ListComp& x) -> CompileResult { return compile_list_comp(x, at); },
          [&](const expr::SetComp& x) -> CompileResult { return compile_set_comp(x, at); },
          [&](const expr::DictComp& x) -> CompileResult { return compile_dict_comp(x, at); },
          [&](const expr::LambdaRaw&) -> CompileResult {
            fatal("internal error: entered unreachable code: Expr::LambdaRaw should not exist after prepare phase");
          },
          [&](const expr::Lambda& x) -> CompileResult {
            if (!x.function)
              fatal("internal error: entered unreachable code: Expr::Lambda without its prepared function");
            // No store follows, unlike a def: the new function object itself is the value of the
            // expression.
            return compile_function(*x.function, "lambda");
          },
          [&](const expr::Named& x) -> CompileResult {
            JEQ_TRY(compile_expr(*x.value));
            // The store takes one copy and the other remains as the expression's value.
            JEQ_TRY(b().emit(Opcode::Dup));
            return compile_store(x.target);
          },
      },
      e.expr);
}

// Returns how many values the parts left on the stack, which can exceed the number of parts:
// f"a{x=}" has two parts but pushes "a", the prefix and the formatted x, so the count is 3.
Result<uint16_t, CompileError> Compiler::compile_fstring_parts(const std::vector<FStringPart>& parts) {
  size_t count = 0;
  for (const FStringPart& part : parts) {
    if (part.kind == FStringPart::Text) {
      JEQ_TRY(emit_constant(Value::intern_string(part.text)));
      ++count;
      continue;
    }
    if (part.debug_prefix) {
      JEQ_TRY(emit_constant(Value::intern_string(*part.debug_prefix)));
      ++count;
    }
    if (!part.expr) fatal("internal error: entered unreachable code: f-string interpolation without expression");
    JEQ_TRY(compile_expr(*part.expr));
    uint8_t conversion = part.conversion & 3;
    // A debug part with neither a conversion nor a format spec gets conversion 2. With a spec
    // present the conversion stays 0.
    if (conversion == 0 && part.debug_prefix && part.format_spec.kind == FStringFormatSpec::None) conversion = 2;
    uint8_t flags = conversion;
    switch (part.format_spec.kind) {
      case FStringFormatSpec::None: break;
      case FStringFormatSpec::Static:
        // The packed spec goes on the stack as an integer above the value, and the two flags tell
        // FormatValue to take it from there in that form.
        JEQ_TRY(emit_constant(Value::integer(static_cast<int64_t>(part.format_spec.bits))));
        flags |= kFormatHasSpec | kFormatStaticSpec;
        break;
      case FStringFormatSpec::Dynamic: {
        // A spec with parts of its own is compiled by recursion, above the value to be formatted.
        // FormatValue takes a single spec value, so several parts are joined first; one part
        // already is one value.
        JEQ_TRY_ASSIGN(auto m, compile_fstring_parts(part.format_spec.parts));
        if (m > 1) JEQ_TRY(b().emit(Opcode::BuildFString, Operand::u16(m)));
        flags |= kFormatHasSpec;
        break;
      }
    }
    // The value and its spec, if any, are replaced by one formatted result, so the interpolation
    // counts once whatever its spec needed.
    JEQ_TRY(b().emit(Opcode::FormatValue, Operand::u8(flags)));
    ++count;
  }
  // Every part leaves a value on the stack, so the depth limit refuses an
  // f-string of more parts long before the count could be truncated.
  if (count > 65535 && b().reachable()) fatal("f-string part count exceeds u16");
  return static_cast<uint16_t>(count);
}

}  // namespace jeq::interp
