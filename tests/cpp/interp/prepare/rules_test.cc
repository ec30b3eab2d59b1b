// The statement pass's global and nonlocal rules, and builtin folding.
#include <gtest/gtest.h>

#include <utility>

#include "harness.h"

namespace jeq::interp::testing {
namespace {

TEST(GlobalNonlocalTest, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"def f():\n    x = 1\n    global x", "error 0: name 'x' is assigned to before global declaration @23:31"},
      {"def f():\n    x += 1\n    global x", "error 0: name 'x' is assigned to before global declaration @24:32"},
      {"def f():\n    print(x)\n    global x", "error 0: name 'x' is used prior to global declaration @26:34"},
      {"def f():\n    a = 1\n    print(b)\n    global b, a",
       "error 0: name 'b' is used prior to global declaration @36:47"},
      {"nonlocal x", "error 0: nonlocal declaration not allowed at module level @0:10"},
      {"def f():\n    nonlocal x", "error 0: no binding for nonlocal 'x' found @13:23"},
      {"def f():\n    x = 1\n    def g():\n        x = 2\n        nonlocal x",
       "error 0: name 'x' is assigned to before nonlocal declaration @54:64"},
      {"def f():\n    x = 1\n    def g():\n        print(x)\n        nonlocal x",
       "error 0: name 'x' is used prior to nonlocal declaration @57:67"},
      // A parameter can be neither global nor nonlocal, whatever comes first.
      {"def f(x):\n    global x", "error 0: name 'x' is parameter and global @14:22"},
      {"def f(a, *rest):\n    print(rest)\n    global rest", "error 0: name 'rest' is parameter and global @37:48"},
      {"def f():\n    x = 1\n    def g(x):\n        nonlocal x", "error 0: name 'x' is parameter and nonlocal @41:51"},
      {"def f(x):\n    def g(**x):\n        nonlocal x", "error 0: name 'x' is parameter and nonlocal @34:44"},
      // A class body is checked like a function body.
      {"def f():\n    x = 1\n    class C:\n        y = 1\n        global y",
       "error 1: class bodies containing "
       "anything other than methods and simple class variables @54:62"},
      // The global rule looks at the names bound and read so far in this
      // scope only, not at those of nested scopes.
      {"def f():\n    def g():\n        x = 1\n    global g",
       "error 0: name 'g' is assigned to before global "
       "declaration @40:48"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(prep(src), want) << src;
}

TEST(GlobalNonlocalTest, Accepted) {
  // Declarations leave the prepared tree; import bindings do not count as
  // bound, and module level skips the global rule.
  EXPECT_EQ(prep("pass\nglobal x"), "");
  EXPECT_EQ(prep("x = 1\nglobal x"), "Assign x:G0 = 1");
  EXPECT_EQ(prep("def f():\n    import os\n    global os"),
            "FunctionDef f:G0 size=0 sig(kind=3)\n  Import os as os:G1");
  // A global declaration holds for the whole body wherever it stands.
  EXPECT_EQ(prep("def f():\n    global x\n    x = 1\n    return x"),
            "FunctionDef f:G0 size=0 sig(kind=3)\n  Assign x:G1 = 1\n  Return x:G1");
  EXPECT_EQ(prep("def f():\n    x = 0\n    def g():\n        nonlocal x\n        x += 1\n    return g"),
            "FunctionDef f:G0 size=2 sig(kind=3) cells=[0]\n"
            "  Assign x:C0 = 0\n"
            "  FunctionDef g:L1 size=1 sig(kind=3) free=[0<0]\n"
            "    AugAssign x:C0 0= 1\n"
            "  Return g:L1");
}

TEST(BuiltinTest, ModuleLevelFolding) {
  const std::pair<const char*, const char*> cases[] = {
      {"print(len(x))", "Expr (Call builtin:print One (Call builtin:len One x:G0))"},
      {"len = 3\nlen(s)", "Assign len:G0 = 3\nExpr (Call len:G0 One s:G1)"},
      {"e = ValueError", "Assign e:G0 = builtin:ValueError"},
      {"len = len", "Assign len:G0 = builtin:len"},
      // The loop target is bound before its iterable is prepared.
      {"for list in list(items): pass", "For list:G0 in (Call list:G0 One items:G1)"},
      {"raise ValueError", "Raise (Call builtin:ValueError Empty)"},
      {"raise ValueError('m')", "Raise (Call builtin:ValueError One 'm')"},
      // Only exception classes are instantiated by `raise`.
      {"raise print", "Raise builtin:print"},
      {"x = [int, str, None]", "Assign x:G0 = (List builtin:int builtin:str None)"},
      {"y = (y := len)", "Assign y:G0 = (Named y:G0 builtin:len)"},
      // A comprehension variable is a binding, never the builtin.
      {"[len for len in s]", "Expr (ListComp len:V0 for len:V0 in s:G0 captured=[])"},
      {"def f():\n    return len\nlen(s)",
       "FunctionDef f:G0 size=0 sig(kind=3)\n  Return len:G1\nExpr (Call len:G1 One s:G2)"},
      {"import len\nlen(s)", "Import len as len:G0\nExpr (Call len:G0 One s:G1)"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(prep(src), want) << src;
}

TEST(BuiltinTest, InsideScopesBuiltinsAreGlobals) {
  EXPECT_EQ(prep("def f():\n    print(len(x))\n    raise ValueError"),
            "FunctionDef f:G0 size=0 sig(kind=3)\n"
            "  Expr (Call print:G3 One (Call len:G2 One x:G1))\n"
            "  Raise ValueError:G4");
  EXPECT_EQ(prep("f = lambda: len"), "Assign f:G1 = (Lambda <lambda>:L0 size=0 sig(kind=3) {Return len:G0})");
}

TEST(BuiltinTest, InputNamesShadowBuiltins) {
  EXPECT_EQ(prep("sum(v)", {"sum"}), "Expr (Call sum:G0 One v:G1)");
  EXPECT_EQ(prep("sum(v)"), "Expr (Call builtin:sum One v:G0)");
}

TEST(BuiltinTest, NamesReadAndBoundInOrder) {
  // Keyword and attribute names are not resolved; arguments come before
  // their callee.
  EXPECT_EQ(prep("o.attr = f(key=v)"), "AttrAssign o:G0 .attr (Call f:G2 Kwargs key=v:G1)");
  EXPECT_EQ(prep("f'{x:{width}}'"), "Expr (FString {x:G0 : {width:G1}})");
  EXPECT_EQ(prep("d = {**a, k: v}"), "Assign d:G3 = (Dict a:G0 k:G1 v:G2)");
}

}  // namespace
}  // namespace jeq::interp::testing
