/*
 * Checks how class statements, and the signatures of functions, are turned into the tree that
 * exists before scope analysis, so the names in these dumps carry no slots. Each case passes a
 * source text to `one` and compares the string it returns, which is either a dumped statement or
 * an error line with a byte range. A second argument of true adds byte ranges to the dump. The
 * cases share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace jeq::interp::testing {
namespace {

// The range shows which part a refusal blames. Bases and a clash over `__annotations__` blame the
// whole class, and a decorated method blames the def without its decorator, bytes 31 to 44. An
// assignment expression blames the whole value that holds it: for `x = [y := 1]` that is the list
// at 17 to 25. A lambda's default counts as part of the class body, so `lambda k=(y := 1): k` is
// refused too.
TEST(ClassTest, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"class C(Base): pass", "error 1: class inheritance and metaclasses @0:19"},
      {"class C(metaclass=M): pass", "error 1: class inheritance and metaclasses @0:26"},
      {"class C:\n    @staticmethod\n    def m(): pass",
       "error 1: method decorators (classmethod/staticmethod/property) @31:44"},
      {"class C:\n    x = y = 1", "error 1: complex class variable targets (only `name = <expr>` is allowed) @13:22"},
      {"class C:\n    o.a = 1", "error 1: complex class variable targets (only `name = <expr>` is allowed) @13:20"},
      {"class C:\n    o.a: int = 1",
       "error 1: complex class variable targets (only `name = <expr>` is allowed) @13:25"},
      {"class C:\n    print('x')",
       "error 1: class bodies containing anything other than methods and simple class variables @13:23"},
      {"class C:\n    f'doc'",
       "error 1: class bodies containing anything other than methods and simple class variables @13:19"},
      {"class C:\n    for x in y: pass",
       "error 1: class bodies containing anything other than methods and simple class variables @13:29"},
      {"class C:\n    __annotations__ = {}\n    x: int",
       "error 1: assigning `__annotations__` in a class body with annotated names @0:44"},
      {"class C:\n    x = [y := 1]", "error 1: assignment expressions (`:=`) in class bodies @17:25"},
      {"class C:\n    def m(self, k=(y := 1)): ...", "error 1: assignment expressions (`:=`) in class bodies @28:34"},
      {"class C:\n    def m(self, *, k=[(y := 1)]): ...",
       "error 1: assignment expressions (`:=`) in class bodies @30:40"},
      {"class C:\n    x = lambda k=(y := 1): k", "error 1: assignment expressions (`:=`) in class bodies @17:37"},
      // Decorators are checked before bases.
      {"@(yield)\nclass C(B): pass", "error 1: yield expressions @2:7"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(one(src), want) << src;
}

// A class body gains a `__doc__` assignment at the front and an `__annotations__` one at the end,
// even when the source has neither; `pass` itself adds nothing.
TEST(ClassTest, AcceptedShapes) {
  EXPECT_EQ(one("class C(): pass"),
            "ClassDef C names=[__doc__ __annotations__]\n  Assign __doc__ = (Literal None)\n"
            "  Assign __annotations__ = (Dict)");
  // A leading string becomes the value of `__doc__` instead of a statement. An annotated
  // assignment is split in two: the value is assigned in place and the annotation goes into the
  // closing dict.
  EXPECT_EQ(one("class C:\n    'doc'\n    x: int = 1\n    def m(self): ...\n"),
            "ClassDef C names=[__doc__ x m __annotations__]\n"
            "  Assign __doc__ = (Literal Str 'doc')\n"
            "  Assign x = (Literal Int 1)\n"
            "  FunctionDef m (posonly=[] params=[self] var_args=- kwonly=[] var_kwargs=-)\n"
            "    Expr (Literal Ellipsis)\n"
            "  Assign __annotations__ = (Dict (Literal Str 'x'):(Literal Str 'int'))");
  // Annotations are stored as text and not converted. A quoted one keeps its quotes inside that
  // text, and adjacent strings are joined first, so 'a' 'b' becomes "'ab'". A bare annotation
  // binds nothing, hence no x, y or z among the names.
  EXPECT_EQ(one("class C:\n    x: 'List[int]'\n    y: a.b[c, 'd'] | None\n    z: 'a' 'b'\n"),
            "ClassDef C names=[__doc__ __annotations__]\n"
            "  Assign __doc__ = (Literal None)\n"
            "  Assign __annotations__ = (Dict (Literal Str 'x'):(Literal Str \"'List[int]'\") "
            "(Literal Str 'y'):(Literal Str \"a.b[c, 'd'] | None\") (Literal Str 'z'):(Literal Str \"'ab'\"))");
  // The assignment expression is allowed here because it sits in the lambda's body, not in a
  // default. `pass`, a string that is not first, `...` and an attribute annotation without a value
  // all leave no statement.
  EXPECT_EQ(one("class C:\n    x = lambda: (y := 1)\n    pass\n    'not a doc'\n    ...\n    o.a: int"),
            "ClassDef C names=[__doc__ x __annotations__]\n"
            "  Assign __doc__ = (Literal None)\n"
            "  Assign x = (LambdaRaw <lambda> (posonly=[] params=[] var_args=- kwonly=[] var_kwargs=-) "
            "(Named y (Literal Int 1)))\n"
            "  Assign __annotations__ = (Dict)");
  // When the source assigns `__annotations__` itself, no second assignment is added at the end.
  // The name list follows the assignments one for one, so x appears twice.
  EXPECT_EQ(one("class C:\n    __annotations__ = {}\n    x = 1\n    x = 2"),
            "ClassDef C names=[__doc__ __annotations__ x x]\n"
            "  Assign __doc__ = (Literal None)\n"
            "  Assign __annotations__ = (Dict)\n"
            "  Assign x = (Literal Int 1)\n"
            "  Assign x = (Literal Int 2)");
  // Assignment expressions are fine in a function at module level.
  EXPECT_EQ(one("def m(self, k=(y := 1)): ...").substr(0, 14), "FunctionDef m ");
}

// Nodes with no source text of their own borrow a range: `__doc__` takes that of the class name,
// `__annotations__` that of the class. The class range starts at its keyword and leaves decorators
// out: "@dataclass" and its newline are 11 bytes, so it begins at 11.
TEST(ClassTest, Positions) {
  EXPECT_EQ(one("@dataclass\nclass C: pass", true),
            "@11:24 ClassDef C @17:18 names=[__doc__ @17:18 __annotations__ @11:24] @(Name dataclass @1:10)\n"
            "  @17:18 Assign __doc__ @17:18 = (Literal None @17:18)\n"
            "  @11:24 Assign __annotations__ @11:24 = (Dict @11:24)");
  // A class keyword inside a decorator does not count.
  EXPECT_EQ(one("@d(lambda: [x for x in y])\n@e\nclass  K: pass", true).substr(0, 25), "@30:44 ClassDef K @37:38 ");
  // The key has the range of the annotated name and the value that of the annotation, quotes
  // included: bytes 16 to 21 for 'int'.
  EXPECT_EQ(one("class C:\n    x: 'int'", true),
            "@0:21 ClassDef C @6:7 names=[__doc__ @6:7 __annotations__ @0:21]\n"
            "  @6:7 Assign __doc__ @6:7 = (Literal None @6:7)\n"
            "  @0:21 Assign __annotations__ @0:21 = (Dict (Literal Str 'x' @13:14):(Literal Str \"'int'\" @16:21) "
            "@0:21)");
}

TEST(ClassTest, Functions) {
  EXPECT_EQ(one("def f(a, /, b=1, *args, c, d=2, **kw): ..."),
            "FunctionDef f (posonly=[a] params=[b=(Literal Int 1)] var_args=args "
            "kwonly=[c d=(Literal Int 2)] var_kwargs=kw)\n  Expr (Literal Ellipsis)");
  // Only the default is at fault here. The next case puts such literals in the annotations and
  // passes, since parameter and return annotations are dropped without conversion.
  EXPECT_EQ(one("def f(x: int = 0j.y) -> str: pass").substr(0, 14), "error 1: compl");
  EXPECT_EQ(one("def f(x: 1j, *a: 1j, **k: 1j) -> 1j: pass"),
            "FunctionDef f (posonly=[] params=[x] var_args=a kwonly=[] var_kwargs=k)\n  Pass");
  // Decorators are dumped in source order, and the type parameter list leaves no trace.
  EXPECT_EQ(one("@a.b\n@c()\nasync def f[T](): return 1"),
            "AsyncFunctionDef f (posonly=[] params=[] var_args=- kwonly=[] var_kwargs=-) "
            "@(AttrGet (Name a) .b) @(Call c Empty)\n  Return (Literal Int 1)");
  // Each default stays with its own parameter on both sides of the `/`.
  EXPECT_EQ(one("def f(a=1, b=2, /, c=3): pass"),
            "FunctionDef f (posonly=[a=(Literal Int 1) b=(Literal Int 2)] params=[c=(Literal Int 3)] var_args=- "
            "kwonly=[] var_kwargs=-)\n  Pass");
}

}  // namespace
}  // namespace jeq::interp::testing
