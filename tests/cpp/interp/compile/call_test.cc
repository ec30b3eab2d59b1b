/*
 * Compiles short calls and compares the instruction listing, or the error, with what is expected;
 * the calls themselves are not run. In the general form the callee is pushed first, then the
 * arguments from left to right, then one call instruction. Stars switch to a form that gathers
 * positional arguments into a tuple and keywords into a dict. The last test checks the argument
 * limits through the error text alone.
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

// A compile error becomes a one-line listing, so an unexpected failure shows its message in the
// comparison.
Lines module_of(const std::string& text) {
  auto c = compile_text(text);
  if (c.error) return {"error: " + c.error->message.value_or("")};
  return c.module_listing();
}

// A plain call of len, int or iter has no callee load; the last number is the argument count. A
// star or a keyword turns this off: the builtin is then loaded as a constant and called like any
// other value. ValueError takes that general path even for one plain argument.
TEST(Calls, BuiltinFastPaths) {
  EXPECT_EQ(module_of("len(x)"), (Lines{"LoadGlobal x", "CallBuiltinFunction 14 1", "ReturnValue"}));
  EXPECT_EQ(module_of("len(*a)"), (Lines{"LoadConst Builtin(Function(Len))", "BuildList 0", "LoadGlobal a",
                                         "ListExtend", "ListToTuple", "CallFunctionExtended 0", "ReturnValue"}));
  EXPECT_EQ(module_of("int('5')"), (Lines{"LoadConst Str('5')", "CallBuiltinType 1 1", "ReturnValue"}));
  EXPECT_EQ(module_of("iter(x)"), (Lines{"LoadGlobal x", "CallBuiltinType 12 1", "ReturnValue"}));
  EXPECT_EQ(module_of("sorted(a, key=k)"), (Lines{"LoadConst Builtin(Function(Sorted))", "LoadGlobal a", "LoadGlobal k",
                                                  "CallFunctionKw 1 [key]", "ReturnValue"}));
  auto c = compile_text("ValueError(x)");
  ASSERT_FALSE(c.error);
  const Lines lines = c.module_listing();
  ASSERT_EQ(lines.size(), 4u);
  // Searching backwards from position 0 tests for a prefix; the rest of the constant's text is
  // left open.
  EXPECT_EQ(lines[0].rfind("LoadConst Builtin(", 0), 0u) << lines[0];
  EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), (Lines{"LoadGlobal x", "CallFunction 1", "ReturnValue"}));
}

// BuildList takes the positional arguments before the first star, so `f(1, *a)` starts with
// BuildList 1. The call's final operand is 1 when a keyword dict was pushed and 0 when not.
// DictMerge carries the callee's name, or "-" when the callee is an expression such as `g()`. With
// only `**`, an empty tuple is still built, since the call expects one below the dict.
TEST(Calls, ExtendedAndGeneralized) {
  EXPECT_EQ(module_of("f(*a, **m)"),
            (Lines{"LoadGlobal f", "BuildList 0", "LoadGlobal a", "ListExtend", "ListToTuple", "BuildDict 0",
                   "LoadGlobal m", "DictMerge f", "CallFunctionExtended 1", "ReturnValue"}));
  EXPECT_EQ(module_of("g()(**m)"), (Lines{"LoadGlobal g", "CallFunction 0", "BuildList 0", "ListToTuple", "BuildDict 0",
                                          "LoadGlobal m", "DictMerge -", "CallFunctionExtended 1", "ReturnValue"}));
  EXPECT_EQ(module_of("f(1, *a, k=2, **m)"),
            (Lines{"LoadGlobal f", "LoadSmallInt 1", "BuildList 1", "LoadGlobal a", "ListExtend", "ListToTuple",
                   "LoadConst Str('k')", "LoadSmallInt 2", "BuildDict 1", "LoadGlobal m", "DictMerge f",
                   "CallFunctionExtended 1", "ReturnValue"}));
  EXPECT_EQ(module_of("o.m(*a)"), (Lines{"LoadGlobal o", "BuildList 0", "LoadGlobal a", "ListExtend", "ListToTuple",
                                         "CallAttrExtended m 0", "ReturnValue"}));
  EXPECT_EQ(module_of("o.m(**k)"), (Lines{"LoadGlobal o", "BuildList 0", "ListToTuple", "BuildDict 0", "LoadGlobal k",
                                          "MethodDictMerge m", "CallAttrExtended m 1", "ReturnValue"}));
}

TEST(Calls, GeneralizedCallMergesEveryKeyword) {
  // A positional argument after a star, and a keyword after `**`.
  auto lines = module_of("f(*a, b, **m, k=1)");
  // Once a star has been seen, `b` is appended to the list singly. The keyword after `**m` becomes
  // a one-entry dict of its own and is merged into the first, just as `m` was.
  EXPECT_EQ(lines, (Lines{"LoadGlobal f", "BuildList 0", "LoadGlobal a", "ListExtend", "LoadGlobal b", "ListAppend 0",
                          "ListToTuple", "BuildDict 0", "LoadGlobal m", "DictMerge f", "LoadConst Str('k')",
                          "LoadSmallInt 1", "BuildDict 1", "DictMerge f", "CallFunctionExtended 1", "ReturnValue"}));
}

// Keyword names travel in the instruction and only their values are pushed. The count covers
// positional arguments alone: `o.m(1, 2, 3, k=1)` pushes four values but says 3.
TEST(Calls, MethodsAndKeywords) {
  EXPECT_EQ(module_of("o.m(1, 2)"),
            (Lines{"LoadGlobal o", "LoadSmallInt 1", "LoadSmallInt 2", "CallAttr m 2", "ReturnValue"}));
  EXPECT_EQ(module_of("o.m(k=1)"), (Lines{"LoadGlobal o", "LoadSmallInt 1", "CallAttrKw m 0 [k]", "ReturnValue"}));
  EXPECT_EQ(module_of("o.m(1, 2, 3, k=1)"), (Lines{"LoadGlobal o", "LoadSmallInt 1", "LoadSmallInt 2", "LoadSmallInt 3",
                                                   "LoadSmallInt 1", "CallAttrKw m 3 [k]", "ReturnValue"}));
  EXPECT_EQ(module_of("f(a, k=1)"),
            (Lines{"LoadGlobal f", "LoadGlobal a", "LoadSmallInt 1", "CallFunctionKw 1 [k]", "ReturnValue"}));
}

// Inside `g`, the module's `f` is loaded by an instruction that also carries its name, while the
// parameter `h` comes from local slot 1. Each call is a statement, so its result is popped, and
// the function ends by returning None.
TEST(Calls, CalleeLoadsByScope) {
  auto c = compile_text("def f(): pass\ndef g(a, h):\n    f(a, k=1)\n    h(a)\n");
  ASSERT_FALSE(c.error);
  EXPECT_EQ(c.named_listing("g"),
            (Lines{"LoadGlobalCallable 0 f", "LoadLocal0", "LoadSmallInt 1", "CallFunctionKw 1 [k]", "Pop",
                   "LoadLocal1", "LoadLocal0", "CallFunction 1", "Pop", "LoadNone", "ReturnValue"}));
}

// (source, message) for each argument limit, at and one past it.
TEST(Calls, ArgumentLimits) {
  // `list("k", 2)` gives "k0=0, k1=0". The numbering keeps the names distinct, as a repeated
  // keyword is a syntax error in Python.
  auto list = [](const char* prefix, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s += (i ? ", " : "") + std::string(prefix) + std::to_string(i) + (prefix[0] ? "=0" : "");
    return s;
  };
  auto positional = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i ? ", 0" : "0";
    return s;
  };
  struct Case {
    std::string source;
    std::string message;
  };
  // The limit is 255 for each kind of argument, and it holds for len despite its shorter call
  // form. When both kinds are present, too many positional ones are reported as such; a method
  // call without keywords just says "arguments". With a star the arguments go into a list, so 256
  // of them compile.
  const std::vector<Case> cases = {
      {"f(" + positional(255) + ")", "ok"},
      {"f(" + positional(256) + ")", "SyntaxError: more than 255 positional arguments in function call"},
      {"len(" + positional(256) + ")", "SyntaxError: more than 255 positional arguments in function call"},
      {"f(" + list("k", 255) + ")", "ok"},
      {"f(" + list("k", 256) + ")", "SyntaxError: more than 255 keyword arguments in function call"},
      {"f(" + positional(256) + ", k=1)", "SyntaxError: more than 255 positional arguments in function call"},
      {"o.m(" + positional(255) + ")", "ok"},
      {"o.m(" + positional(256) + ")", "SyntaxError: more than 255 arguments in method call"},
      {"o.m(" + list("k", 256) + ")", "SyntaxError: more than 255 keyword arguments in method call"},
      {"o.m(" + positional(256) + ", k=1)", "SyntaxError: more than 255 positional arguments in method call"},
      {"o.m(" + positional(256) + ", *a)", "ok"},
  };
  // The source is cut to 40 characters to keep a failure readable, as the longest cases run to
  // over a thousand.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.source), c.message) << c.source.substr(0, 40);
}

}  // namespace
}  // namespace jeq::interp
