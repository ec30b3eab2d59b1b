/*
 * Checks the bytecode of expressions, displays, f-strings and name accesses against exact
 * listings. Most cases compile source text and compare the module's instructions, where a trailing
 * expression ends up as the return value. A few build syntax nodes by hand and call compile_module
 * directly, to reach forms that the conversion from source never produces. The name tests also
 * cover which load or store form a slot number selects, and the errors for names that cannot be
 * assigned or deleted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace jeq::interp {
namespace {

using testing::compile_text;
using testing::error_of;
using Lines = std::vector<std::string>;

// The module listing of a program whose last statement is an expression
// (it becomes the module's return value).
Lines module_of(const std::string& text) {
  // An error is returned as a one-line listing, so a case that fails to compile shows its message
  // in the failed comparison.
  auto c = compile_text(text);
  if (c.error) return {"error: " + c.error->message.value_or("")};
  return c.module_listing();
}

// LoadSmallInt has a signed one-byte operand, so -128 to 127 are encoded in the instruction itself
// and everything else goes through the constant pool.
TEST(Literals, SmallIntsAndConstants) {
  EXPECT_EQ(module_of("127"), (Lines{"LoadSmallInt 127", "ReturnValue"}));
  // The conversion keeps a minus sign as an operator; a literal holding a
  // negative value compiles by the same rule.
  EXPECT_EQ(module_of("-128"), (Lines{"LoadConst Int(128)", "UnaryNeg", "ReturnValue"}));
  // In source text -128 is a minus applied to 128, so a literal that is itself negative has to be
  // built by hand. The two values lie on either side of the lower bound: -128 still fits the
  // one-byte operand and -129 does not.
  for (int64_t v : {int64_t{-128}, int64_t{-129}}) {
    Interns interns;
    FunctionTable functions;
    Body body;
    body.push_back(Node{stmt::Return{ExprLoc{expr::Literal{LiteralValue::integer(v)}, CodeRange{}}}, CodeRange{}});
    auto code = compile_module(body, interns, {}, functions);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(testing::listing(*code, interns),
              (v == -128 ? Lines{"LoadSmallInt -128", "ReturnValue"} : Lines{"LoadConst Int(-129)", "ReturnValue"}));
  }
  EXPECT_EQ(module_of("128"), (Lines{"LoadConst Int(128)", "ReturnValue"}));
  EXPECT_EQ(module_of("1.5"), (Lines{"LoadConst Float(1.5)", "ReturnValue"}));
  // An expression statement that is not the last one has its value popped, so just the final value
  // is left for ReturnValue.
  EXPECT_EQ(module_of("None\nTrue"), (Lines{"LoadNone", "Pop", "LoadTrue", "ReturnValue"}));
  EXPECT_EQ(module_of("..."), (Lines{"LoadConst Ellipsis", "ReturnValue"}));
  EXPECT_EQ(module_of("b'ab'"), (Lines{"LoadConst Bytes(b'ab')", "ReturnValue"}));
  // The value is beyond 64 bits, so it is kept as a LongInt constant holding all its digits.
  EXPECT_EQ(module_of("123456789012345678901234567890"),
            (Lines{"LoadConst LongInt(123456789012345678901234567890)", "ReturnValue"}));
}

// Equal literals each take their own pool entry. The constant limit therefore counts occurrences
// and not distinct values, and limits_test.cc relies on this when it repeats one string to fill
// the pool.
TEST(Literals, ConstantsAreNeverShared) {
  auto c = compile_text("x = 'abc'\ny = 'abc'\n");
  ASSERT_FALSE(c.error);
  EXPECT_EQ(c.module().constants.size(), 2u);
  EXPECT_EQ(c.module_listing(), (Lines{"LoadConst Str('abc')", "StoreGlobal x", "LoadConst Str('abc')", "StoreGlobal y",
                                       "LoadNone", "ReturnValue"}));
}

// b must be evaluated once yet used twice. Dup and Rot3 turn a, b into b, a, b, so the first
// compare leaves b under its result. If that is false, the jump to 19 keeps it, and Rot2 with Pop
// discards the spare b beneath. If it is true, it is popped and b is compared with c, after which
// the jump to 21 skips the clean-up.
TEST(Expressions, ComparisonChain) {
  auto c = compile_text("a < b < c");
  ASSERT_FALSE(c.error);
  EXPECT_EQ(c.module_at(),
            (Lines{"0: LoadGlobal a", "3: LoadGlobal b", "6: Dup", "7: Rot3", "8: CompareLt", "9: JumpIfFalseOrPop @19",
                   "12: LoadGlobal c", "15: CompareLt", "16: Jump @21", "19: Rot2", "20: Pop", "21: ReturnValue"}));
}

TEST(Expressions, ShortCircuitAndConditional) {
  EXPECT_EQ(module_of("a and b"), (Lines{"LoadGlobal a", "JumpIfFalseOrPop @9", "LoadGlobal b", "ReturnValue"}));
  // Both jumps go straight to the common end at 15 instead of hopping through each other. The
  // value that decides the result stays on the stack, since the jump pops it just when evaluation
  // continues.
  EXPECT_EQ(module_of("a or b or c"), (Lines{"LoadGlobal a", "JumpIfTrueOrPop @15", "LoadGlobal b",
                                             "JumpIfTrueOrPop @15", "LoadGlobal c", "ReturnValue"}));
  // Jump targets are byte offsets even in a listing without offsets. Each load and jump here takes
  // three bytes, so the else branch starts at 12 and the return is at 15.
  EXPECT_EQ(module_of("a if t else b"),
            (Lines{"LoadGlobal t", "JumpIfFalse @12", "LoadGlobal a", "Jump @15", "LoadGlobal b", "ReturnValue"}));
}

TEST(Expressions, OperatorsUseTheirOwnTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+", "BinaryAdd"},       {"-", "BinarySub"},         {"*", "BinaryMul"},  {"@", "BinaryMatMul"},
      {"/", "BinaryDiv"},       {"%", "BinaryMod"},         {"**", "BinaryPow"}, {"<<", "BinaryLShift"},
      {">>", "BinaryRShift"},   {"|", "BinaryOr"},          {"^", "BinaryXor"},  {"&", "BinaryAnd"},
      {"//", "BinaryFloorDiv"}, {"==", "CompareEq"},        {"!=", "CompareNe"}, {"<=", "CompareLe"},
      {">", "CompareGt"},       {">=", "CompareGe"},        {"is", "CompareIs"}, {"is not", "CompareIsNot"},
      {"in", "CompareIn"},      {"not in", "CompareNotIn"},
  };
  // The spaces around the operator are needed for the word operators: `a is not b` would otherwise
  // run together into one name.
  for (const auto& [op, opcode] : cases)
    EXPECT_EQ(module_of("a " + op + " b"), (Lines{"LoadGlobal a", "LoadGlobal b", opcode, "ReturnValue"})) << op;
  // Unary operators are emitted from the inside out, so the opcodes appear in the reverse of their
  // source order.
  EXPECT_EQ(module_of("not -+~a"),
            (Lines{"LoadGlobal a", "UnaryInvert", "UnaryPos", "UnaryNeg", "UnaryNot", "ReturnValue"}));
}

// A display without unpacking pushes all its items and builds once. With a star the final size is
// unknown at compile time, so the collection starts empty and grows item by item. The operand 0
// means that it lies directly below the value being added. A tuple is gathered in a list and
// converted at the end.
TEST(Displays, FastPathsAndUnpacking) {
  EXPECT_EQ(module_of("(1, *a, 2)"),
            (Lines{"BuildList 0", "LoadSmallInt 1", "ListAppend 0", "LoadGlobal a", "ListExtend", "LoadSmallInt 2",
                   "ListAppend 0", "ListToTuple", "ReturnValue"}));
  EXPECT_EQ(module_of("{**m, 'k': v}"), (Lines{"BuildDict 0", "LoadGlobal m", "DictUpdate 0", "LoadConst Str('k')",
                                               "LoadGlobal v", "DictSetItem 0", "ReturnValue"}));
  EXPECT_EQ(module_of("{1, *s}"),
            (Lines{"BuildSet 0", "LoadSmallInt 1", "SetAdd 0", "LoadGlobal s", "SetExtend 0", "ReturnValue"}));
  EXPECT_EQ(module_of("[1, 2]"), (Lines{"LoadSmallInt 1", "LoadSmallInt 2", "BuildList 2", "ReturnValue"}));
  // BuildDict counts pairs, not values: one key and one value on the stack make BuildDict 1.
  EXPECT_EQ(module_of("{1: 2}"), (Lines{"LoadSmallInt 1", "LoadSmallInt 2", "BuildDict 1", "ReturnValue"}));
  EXPECT_EQ(module_of("()"), (Lines{"BuildTuple 0", "ReturnValue"}));
}

// BuildSlice takes three values every time, so each bound left out is pushed as None, including
// the step in x[1:2].
TEST(Expressions, SubscriptsSlicesAndAttributes) {
  EXPECT_EQ(module_of("x[1:2]"), (Lines{"LoadGlobal x", "LoadSmallInt 1", "LoadSmallInt 2", "LoadNone", "BuildSlice",
                                        "BinarySubscr", "ReturnValue"}));
  EXPECT_EQ(module_of("x[::3]"), (Lines{"LoadGlobal x", "LoadNone", "LoadNone", "LoadSmallInt 3", "BuildSlice",
                                        "BinarySubscr", "ReturnValue"}));
  EXPECT_EQ(module_of("o.attr"), (Lines{"LoadGlobal o", "LoadAttr attr", "ReturnValue"}));
  // The store consumes a value, so Dup leaves a second copy as the result of the whole expression.
  EXPECT_EQ(module_of("(y := 5)"), (Lines{"LoadSmallInt 5", "Dup", "StoreGlobal y", "ReturnValue"}));
}

// The FormatValue operand combines a conversion with flags. The values here show 0 for no
// conversion, 2 for !r and 3 for !a. Adding 4 means that a format spec was pushed after the value,
// and a further 8 goes with a spec loaded as an integer constant. So !a with a computed spec is 3
// + 4 = 7, and a constant spec alone is 4 + 8 = 12.
TEST(FStrings, PartsAndFlags) {
  EXPECT_EQ(module_of("f'{x=}'"),
            (Lines{"LoadConst Str('x=')", "LoadGlobal x", "FormatValue 2", "BuildFString 2", "ReturnValue"}));
  // A bare `=` formats with repr, giving 2, but with a spec the conversion falls back to none,
  // giving 12.
  EXPECT_EQ(module_of("f'{x=:>4}'"), (Lines{"LoadConst Str('x=')", "LoadGlobal x", "LoadConst Int(66080)",
                                            "FormatValue 12", "BuildFString 2", "ReturnValue"}));
  EXPECT_EQ(module_of("f'{x!r}'"), (Lines{"LoadGlobal x", "FormatValue 2", "BuildFString 1", "ReturnValue"}));
  // A spec made of one field needs no joining: its formatted value is used directly. The next case
  // has a field and a text part, so BuildFString 2 joins them before the outer FormatValue.
  EXPECT_EQ(module_of("f'{x!a:{w}}'"),
            (Lines{"LoadGlobal x", "LoadGlobal w", "FormatValue 0", "FormatValue 7", "BuildFString 1", "ReturnValue"}));
  EXPECT_EQ(module_of("f'{x:{w}d}'"), (Lines{"LoadGlobal x", "LoadGlobal w", "FormatValue 0", "LoadConst Str('d')",
                                             "BuildFString 2", "FormatValue 4", "BuildFString 1", "ReturnValue"}));
  // The conversion turns an f-string without fields into a plain string;
  // the nodes themselves compile part by part.
  EXPECT_EQ(module_of("f'ab'"), (Lines{"LoadConst Str('ab')", "ReturnValue"}));
  Interns interns;
  FunctionTable functions;
  // Takes the parts by value and moves them into the node. The interns are shared with the test
  // body, so the id stored in a part still resolves when the listing is printed.
  auto returned = [&](std::vector<FStringPart> parts) {
    Body body;
    body.push_back(Node{stmt::Return{ExprLoc{expr::FString{std::move(parts)}, CodeRange{}}}, CodeRange{}});
    auto code = compile_module(body, interns, {}, functions);
    return code.ok() ? testing::listing(*code, interns) : Lines{"error"};
  };
  std::vector<FStringPart> one(1);
  one[0].text = interns.intern_str("ab");
  EXPECT_EQ(returned(std::move(one)), (Lines{"LoadConst Str('ab')", "BuildFString 1", "ReturnValue"}));
  // Without parts nothing is pushed, and BuildFString 0 alone has to supply the empty result.
  EXPECT_EQ(returned({}), (Lines{"BuildFString 0", "ReturnValue"}));
}

TEST(Names, LocalSlotForms) {
  std::string params;
  // Each parameter's number equals its slot, so p256 is slot 256, the first that no longer fits in
  // one byte.
  for (int i = 0; i < 257; ++i) params += (i ? ", p" : "p") + std::to_string(i);
  auto c = compile_text("def f(" + params + "):\n    return p3, p4, p256\n");
  ASSERT_FALSE(c.error) << c.error->message.value_or("");
  // Slot 3 still has a one-byte opcode of its own, slot 4 needs a u8 operand, and slot 256 needs
  // the wide form with a u16 operand.
  EXPECT_EQ(c.function_listing(0),
            (Lines{"LoadLocal3", "LoadLocal 4", "LoadLocalW 256", "BuildTuple 3", "ReturnValue"}));
  // 255 is the last slot that StoreLocal can address; the next one switches to StoreLocalW.
  auto s = compile_text("def f(" + params + "):\n    p255 = 1\n    p256 = 2\n");
  ASSERT_FALSE(s.error);
  EXPECT_EQ(s.function_listing(0), (Lines{"LoadSmallInt 1", "StoreLocal 255", "LoadSmallInt 2", "StoreLocalW 256",
                                          "LoadNone", "ReturnValue"}));
}

// The table is indexed by slot and filled as slots are read or written. The unused parameter a
// keeps the default 0 in entry 0, so a zero there need not be a real name.
TEST(Names, SlotNamesRecordTheFirstName) {
  auto c = compile_text("def f(a, b):\n    c = b\n    return c\n");
  ASSERT_FALSE(c.error);
  const Code& f = c.function(0);
  ASSERT_EQ(f.local_names.size(), 3u);  // a is never touched
  EXPECT_EQ(f.local_names[0], 0u);
  EXPECT_EQ(c.program->interns.get_str(f.local_names[1]), "b");
  EXPECT_EQ(c.program->interns.get_str(f.local_names[2]), "c");
  auto m = compile_text("x = 1", {"tool"});
  ASSERT_FALSE(m.error);
  // Module code differs: each global slot has its name, even the input `tool`, which the program
  // never touches.
  ASSERT_EQ(m.module().local_names.size(), 2u);  // one per global slot
  EXPECT_EQ(m.program->interns.get_str(m.module().local_names[0]), "tool");
}

// Assigning these names is refused at module level and through a `global` declaration. An ordinary
// assignment inside a function creates a local of that name and compiles, and so does reading one.
TEST(Names, ReadOnlyModuleAttributes) {
  for (const char* attr : {"__doc__", "__name__", "__spec__", "__debug__", "__package__", "__annotations__"}) {
    EXPECT_EQ(error_of(std::string(attr) + " = 1\n"),
              std::string("NotImplementedError: cannot reassign read-only module attribute '") + attr + "'");
  }
  EXPECT_EQ(error_of("def f():\n    global __name__\n    __name__ = 'x'\n"),
            "NotImplementedError: cannot reassign read-only module attribute '__name__'");
  EXPECT_EQ(error_of("def f():\n    __name__ = 'x'\n    return __name__\n"), "ok");
  EXPECT_EQ(error_of("print(__name__)\n"), "ok");
}

TEST(Names, ExceptionNameClearing) {
  auto m = compile_text("try:\n    pass\nexcept E as e:\n    pass\n");
  ASSERT_FALSE(m.error);
  const Lines module = m.module_listing();
  // The normal exit and the clean-up both store None and delete the name.
  size_t deletes = 0;
  // rfind with start position 0 can match at the beginning of the line alone, so this is a prefix
  // test. Its bool result adds 0 or 1.
  for (const auto& line : module) deletes += line.rfind("DeleteGlobal", 0) == 0;
  EXPECT_EQ(deletes, 2u);
  std::string body;
  // v0 to v299 fill slots 0 to 299, so e lands in slot 300. DeleteLocal has a u8 operand, and
  // clearing e at the end of the handler needs that delete.
  for (int i = 0; i < 300; ++i) body += "    v" + std::to_string(i) + " = 0\n";
  EXPECT_EQ(error_of("def f():\n" + body + "    try:\n        pass\n    except E as e:\n        pass\n"),
            "SyntaxError: cannot delete local variable in function with more than 256 locals (slot 300)");
}

}  // namespace
}  // namespace jeq::interp
