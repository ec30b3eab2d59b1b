/*
 * Pins the code and exception tables compiled for try and with statements, and the code for
 * function and class definitions. An exception table entry begins with the start and end of a
 * protected range and the offset of its handler, so the tests read the table together with the
 * offsets in the listing. The definition tests rely on the order in which functions receive their
 * ids: a nested function is numbered before the one that contains it. Limits are tested with
 * generated programs on both sides of the boundary.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "interp/prepare/preparer.h"
#include "interp/tree/program.h"

namespace jeq::interp {
namespace {

using testing::compile_text;
using testing::error_of;
using Lines = std::vector<std::string>;

// Compares the start of each line only, so instructions are counted whatever their operands are.
size_t count_prefix(const Lines& lines, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(Try, BareHandlerLayout) {
  auto c = compile_text("try:\n    pass\nexcept:\n    pass\n");
  ASSERT_FALSE(c.error);
  EXPECT_EQ(c.module_at(), (Lines{"0: Jump @9", "3: Pop", "4: ClearException", "5: Jump @9", "8: Reraise",
                                  "9: LoadNone", "10: ReturnValue"}));
  ASSERT_EQ(c.module().exception_table.size(), 1u);
  // The range 0 to 3 covers just the jump that the empty body leaves, and the handler starts right
  // where the range ends. The Reraise at 8 is emitted although a bare handler jumps past it.
  EXPECT_EQ(c.module().exception_table[0], (ExceptionTableEntry{0, 3, 3, 0, 0, 0}));
}

TEST(Try, TypedHandlersAndNames) {
  auto c = compile_text("def f(g):\n    try:\n        g()\n    except E as e:\n        return e\n");
  ASSERT_FALSE(c.error);
  const Code& f = c.named("f");
  Lines ops;
  // The slot number of a global is masked, because the test is about the order of instructions and
  // not the numbering of names.
  for (auto l : testing::listing(f, c.program->interns))
    ops.push_back(l.rfind("LoadGlobal ", 0) == 0 ? "LoadGlobal ?" : l);
  // A failed match falls to the final Reraise; the return clears the
  // exception, then the name, on its way out.
  const Lines expected = {"LoadLocal0",    "CallFunction 0",  "Pop",           "Jump @31",    "LoadGlobal ?",
                          "CheckExcMatch", "JumpIfFalse @30", "StoreLocal 1",  "LoadLocal1",  "ClearException",
                          "LoadNone",      "StoreLocal 1",    "DeleteLocal 1", "ReturnValue", "LoadNone",
                          "StoreLocal 1",  "DeleteLocal 1",   "Reraise",       "Reraise",     "LoadNone",
                          "ReturnValue"};
  EXPECT_EQ(ops, expected);
  ASSERT_EQ(f.exception_table.size(), 2u);
  // The handler body is only LoadLocal1, at 16. If it raises, control goes to 24, where e is
  // unbound before the exception goes on. Storing None first means the delete finds a bound name
  // even if the body has already deleted e.
  EXPECT_EQ(f.exception_table[0], (ExceptionTableEntry{16, 17, 24, 0, 0, 1}));
  EXPECT_EQ(f.exception_table[1], (ExceptionTableEntry{0, 7, 7, 0, 0, 0}));
}
// With inner ranges first, a search from the front of the table meets the innermost handler before
// an outer one that also covers the offset.
TEST(Try, InnerEntriesPrecedeOuterOnes) {
  auto c = compile_text("try:\n    try:\n        a()\n    except:\n        b()\nexcept:\n    pass\n");
  ASSERT_FALSE(c.error);
  const auto& table = c.module().exception_table;
  // The inner handler's body, the inner try body, then the outer try body
  // (the outer bare handler's body is empty and gets no entry).
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].finally_flag, 1);
  EXPECT_EQ(table[1].start, 0u);
  EXPECT_EQ(table[2].start, 0u);
  EXPECT_LT(table[1].end, table[2].end);
  EXPECT_LT(table[1].handler, table[2].handler);
}

TEST(Try, FinallyCopies) {
  auto c = compile_text(
      "def g(a, b):\n    try:\n        if a:\n            return 1\n        elif b:\n"
      "            return 2\n        else:\n            return 3\n    finally:\n        h()\n");
  ASSERT_FALSE(c.error);
  // Three returns and the exception path: the normal path is unreachable.
  EXPECT_EQ(count_prefix(c.named_listing("g"), "LoadGlobalCallable"), 4u);
  auto five = compile_text(
      "def g(a, b, c):\n    try:\n        if a:\n            return 1\n        elif b:\n"
      "            return 2\n        elif c:\n            return 3\n    finally:\n        h()\n");
  ASSERT_FALSE(five.error);
  // Without an else the body can also run off its end, so the copies are three returns, the normal
  // path and the exception path.
  EXPECT_EQ(count_prefix(five.named_listing("g"), "LoadGlobalCallable"), 5u);

  auto returns = [](int n) {
    std::string s = "def g(a):\n    try:\n";
    for (int i = 0; i < n; ++i) s += "        if a:\n            return 1\n";
    return s + "    finally:\n        pass\n";
  };
  // The limit counts the normal and exception paths too: 1022 returns make 1024 copies and fit,
  // while 1023 make 1025 and are refused.
  EXPECT_EQ(error_of(returns(1022)), "ok");
  EXPECT_EQ(error_of(returns(1023)), "SyntaxError: too many inline finally copies; maximum is 1024");
}

TEST(Try, BreakInExceptionPathFinallyClearsTheException) {
  auto c = compile_text(
      "def g(xs):\n    for x in xs:\n        try:\n            pass\n        finally:\n"
      "            break\n");
  ASSERT_FALSE(c.error);
  const Lines lines = c.named_listing("g");
  // The exception-path copy leaves its FinallyEnd block before the jump.
  EXPECT_EQ(count_prefix(lines, "ClearException"), 1u);
}

TEST(With, Layout) {
  auto c = compile_text("with m:\n    pass\n");
  ASSERT_FALSE(c.error);
  EXPECT_EQ(c.module_at(),
            (Lines{"0: LoadGlobal m", "3: BeforeWith", "4: Nop", "5: Pop", "6: WithExit", "7: Pop", "8: Jump @21",
                   "11: WithExceptStart", "12: JumpIfTrue @18", "15: Pop", "16: Pop", "17: Reraise", "18: Pop",
                   "19: Pop", "20: ClearException", "21: LoadNone", "22: ReturnValue"}));
  ASSERT_EQ(c.module().exception_table.size(), 1u);
  // The range covers only the body, here the Pop at 5 that drops the entered value. WithExit at 6
  // lies outside it, so an exception raised by the exit is not handed to the same exit again. From
  // 11 on, a true result from the exit clears the exception and continues at 21, and a false one
  // reraises it.
  EXPECT_EQ(c.module().exception_table[0], (ExceptionTableEntry{5, 6, 11, 1, 0, 0}));
}

TEST(Definitions, DecoratorsApplyInnermostFirst) {
  auto c = compile_text("@a\n@b\ndef f():\n    pass\n");
  ASSERT_FALSE(c.error);
  const Lines lines = c.module_listing();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("LoadGlobal", 0), 0u);
  // Both decorators are loaded before the function is made, so each call finds its decorator
  // beneath its argument. lines[5] is compared with itself, which leaves that instruction
  // unchecked.
  EXPECT_EQ(Lines(lines.begin() + 2, lines.end()),
            (Lines{"MakeFunction 0 0", "CallFunction 1", "CallFunction 1", lines[5], "LoadNone", "ReturnValue"}));
  // The first call carries b's position, the second a's.
  const auto& locs = c.module().location_table;
  // In the text "@a\n@b\n" the name a is byte 1 and b is byte 4.
  EXPECT_EQ(locs[3].range.start_byte, 4u);
  EXPECT_EQ(locs[4].range.start_byte, 1u);
}

TEST(Definitions, ClosuresAndDefaults) {
  auto c = compile_text("def outer(p=5):\n    x = 1\n    def inner():\n        return x\n    return inner\n");
  ASSERT_FALSE(c.error);
  // inner is finished first and has id 0, so outer is function 1. The cell's slot is read from the
  // function instead of being written out, which keeps the test independent of how slots are laid
  // out.
  const CompiledFunction& outer = c.program->functions[1];
  ASSERT_EQ(outer.cell_slots.size(), 1u);
  const uint16_t cell = outer.cell_slots[0];
  const Lines lines = c.function_listing(1);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "LoadSmallInt 1");
  EXPECT_EQ(lines[1], "StoreCell " + std::to_string(cell));
  // The operands are function 0, no defaults and one captured cell. MakeFunction 1 1 below is
  // function 1 with one default, whose value 5 the module pushes when the def runs.
  EXPECT_EQ(lines[3], "MakeClosure 0 0 1");
  EXPECT_EQ(c.function_listing(0),
            (Lines{"LoadCell " + std::to_string(c.program->functions[0].free_var_slots[0]), "ReturnValue"}));
  EXPECT_EQ(c.module_listing(),
            (Lines{"LoadSmallInt 5", "MakeFunction 1 1", "StoreGlobal outer", "LoadNone", "ReturnValue"}));
  EXPECT_EQ(c.program->functions[1].defaults_count, 1u);
}

TEST(Definitions, ClassEpilogue) {
  auto c = compile_text("class C:\n    x = 1\n    def m(self):\n        pass\n    def n(self):\n        pass\n");
  ASSERT_FALSE(c.error);
  ASSERT_EQ(c.program->functions.size(), 3u);  // m, n, then the class body
  const Lines body = c.function_listing(2);
  ASSERT_GE(body.size(), 15u);
  // The last 15 instructions are the name and the empty tuple of bases (2), five key and value
  // pairs (10), then BuildDict, the call and the return (3). The call takes three arguments: name,
  // bases and dict.
  const Lines tail(body.end() - 15, body.end());
  auto loads = [&](size_t i) { return tail[i]; };
  EXPECT_EQ(tail[0], "LoadConst Str('C')");
  EXPECT_EQ(tail[1], "BuildTuple 0");
  EXPECT_EQ(tail[2], "LoadConst Str('__doc__')");
  EXPECT_EQ(tail[4], "LoadConst Str('x')");
  EXPECT_EQ(tail[6], "LoadConst Str('m')");
  EXPECT_EQ(tail[8], "LoadConst Str('n')");
  EXPECT_EQ(tail[10], "LoadConst Str('__annotations__')");
  for (size_t i : {3u, 5u, 7u, 9u, 11u}) EXPECT_EQ(loads(i).rfind("LoadLocal", 0), 0u) << loads(i);
  EXPECT_EQ(Lines(tail.begin() + 12, tail.end()), (Lines{"BuildDict 5", "CallBuiltinFunction 30 3", "ReturnValue"}));
  // The class body is itself a function without parameters. The module calls it once and stores
  // the class it returns.
  EXPECT_EQ(c.module_listing(),
            (Lines{"MakeFunction 2 0", "CallFunction 0", "StoreGlobal C", "LoadNone", "ReturnValue"}));
}

TEST(Definitions, Limits) {
  // Builds "a0=0, a1=0, ..." with n parameters, each with a default.
  auto defaults = [](int n) {
    std::string s = "def f(";
    for (int i = 0; i < n; ++i) s += (i ? ", a" : "a") + std::to_string(i) + "=0";
    return s + "):\n    pass\n";
  };
  EXPECT_EQ(error_of(defaults(255)), "ok");
  EXPECT_EQ(error_of(defaults(256)), "SyntaxError: more than 255 default parameter values (256)");
}

TEST(Definitions, FunctionIdsAndTableCutBack) {
  Interns interns;
  auto body = parse_program("def f():\n    g = lambda: 0\n", "main.py", interns);
  ASSERT_TRUE(body.ok());
  NamespaceMap names;
  auto prepared = prepare_module(std::move(body).value(), interns, names);
  ASSERT_TRUE(prepared.ok());
  // The table starts with this many entries already in it, which brings the id limit within reach
  // of a program with two functions. The same prepared module is compiled in both rounds.
  for (size_t filled : {size_t{65534}, size_t{65535}}) {
    FunctionTable table(filled);
    auto code = compile_module(*prepared, interns, names.names(), table);
    if (filled == 65534) {
      ASSERT_TRUE(code.ok());
      EXPECT_EQ(table.size(), 65536u);  // the lambda got 65534, f 65535
      EXPECT_EQ(testing::listing(*code, interns)[0], "MakeFunction 65535 0");
    } else {
      ASSERT_FALSE(code.ok());
      // 65535 entries plus the lambda and f make 65537. The lambda still fits as id 65535 and f
      // does not, so the failure comes after the table has grown, and the cut back to its old size
      // has something to remove.
      EXPECT_EQ(code.error().message, "module defines too many functions/lambdas (65537); maximum is 65535");
      EXPECT_EQ(table.size(), filled);  // cut back
    }
  }
}

}  // namespace
}  // namespace jeq::interp
