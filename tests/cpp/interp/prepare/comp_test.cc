// Comprehension scopes and their variables.
#include <gtest/gtest.h>

#include <utility>

#include "harness.h"

namespace jeq::interp::testing {
namespace {

TEST(ComprehensionTest, Indexes) {
  const std::pair<const char*, const char*> cases[] = {
      // Every target is bound before any condition.
      {"[y for x in a if y for y in b]", "Expr (ListComp y:V1 for x:V0 in a:G0 if y:V1 for y:V1 in b:G1 captured=[])"},
      {"[[y for y in x] for x in s]",
       "Expr (ListComp (ListComp y:V1 for y:V1 in x:V0 captured=[]) for x:V0 in s:G0 captured=[])"},
      // Only the innermost scope is searched when an index is given.
      {"[[x for x in x] for x in s]",
       "Expr (ListComp (ListComp x:V1 for x:V1 in x:V0 captured=[]) for x:V0 in s:G0 captured=[])"},
      // The counter is restored: siblings reuse index 0.
      {"[a for a in s]\n{b for b in s}",
       "Expr (ListComp a:V0 for a:V0 in s:G0 captured=[])\nExpr (SetComp b:V0 for b:V0 in s:G0 captured=[])"},
      {"[lambda: x for x in s]",
       "Expr (ListComp (Lambda <lambda>:L0 size=1 sig(kind=3) free=[0<v0] {Return x:C0}) for x:V0 in s:G0 "
       "captured=[0])"},
      {"[x for x in s]", "Expr (ListComp x:V0 for x:V0 in s:G0 captured=[])"},
      {"(x for x in s)", "Expr (ListComp x:V0 for x:V0 in s:G0 captured=[])"},
      {"{k: v for k, v in s}", "Expr (DictComp k:V0: v:V1 for [k:V0 v:V1] in s:G0 captured=[])"},
      // A name bound twice in one comprehension keeps one index.
      {"[x for x in a for x in b]", "Expr (ListComp x:V0 for x:V0 in a:G0 for x:V0 in b:G1 captured=[])"},
      // The `:=` target has its module slot before the scope exists.
      {"[y := x for x in s]", "Expr (ListComp (Named y:G0 x:V0) for x:V0 in s:G1 captured=[])"},
      // A `:=` in an iterable is refused even where it binds no iteration
      // variable.
      {"[i for i in (j := s)]",
       "error 0: assignment expression cannot be used in a comprehension iterable expression @13:19"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(prep(src), want) << src;
}

TEST(ComprehensionTest, InsideFunctions) {
  EXPECT_EQ(prep("def f():\n    [y := g(x) for x in s]\n    return y"),
            "FunctionDef f:G0 size=1 sig(kind=3)\n"
            "  Expr (ListComp (Named y:L0 (Call g:G2 One x:V0)) for x:V0 in s:G1 captured=[])\n"
            "  Return y:L0");
  // The first iterable reads the function's `x`; the element the variable.
  EXPECT_EQ(prep("def f(x):\n    return [x for x in x]"),
            "FunctionDef f:G0 size=1 sig(args=[x] kind=3)\n  Return (ListComp x:V0 for x:V0 in x:L0 captured=[])");
  // A lambda inside a comprehension captures both the function's local and
  // the comprehension's variable.
  EXPECT_EQ(prep("def f(k):\n    return [lambda: (k, v) for v in s]"),
            "FunctionDef f:G0 size=2 sig(args=[k] kind=3) cells=[1=p0]\n"
            "  Return (ListComp (Lambda <lambda>:L0 size=2 sig(kind=3) free=[0<1 1<v0] {Return (Tuple k:C0 v:C1)}) "
            "for v:V0 in s:G1 captured=[0])");
  // Indexes of a nested comprehension sit above the enclosing one's; the
  // inner lambda captures the outer variable.
  EXPECT_EQ(prep("[[lambda: a for b in s] for a in t]"),
            "Expr (ListComp (ListComp (Lambda <lambda>:L0 size=1 sig(kind=3) free=[0<v0] {Return a:C0}) for "
            "b:V1 in s:G1 captured=[]) for a:V0 in t:G0 captured=[0])");
}

}  // namespace
}  // namespace jeq::interp::testing
