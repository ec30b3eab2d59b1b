/*
 * Checks how assignments, loop targets and imports turn into tree nodes, and which targets are
 * refused. Each source goes through the harness, which gives back a one-line dump or an error with
 * its kind, message and byte range, and that text is compared whole or by its beginning.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace jeq::interp::testing {
namespace {

TEST(TargetsTest, AssignmentTargets) {
  // Error ranges are half-open byte offsets: `*b.c` in `a, *b.c = t` is 3:7. The limit of one star
  // counts per nesting level, so `a, (b, *c), *d` passes while `(a, *b, *c), d` fails on the inner
  // tuple. An empty target is accepted at the top but refused inside another. Annotations leave no
  // node, so a bare `x: int` becomes Pass.
  const std::pair<const char*, const char*> cases[] = {
      {"f() = 1", "error 0: Expected name, got function call @0:3"},
      {"*a = t", "error 0: Expected name, got starred expression @0:2"},
      {"x = 1 = 2", "error 0: Expected name, got number literal @4:5"},
      {"(a.b := 1)", "error 0: Expected name, got attribute @1:4"},
      {"a, *b.c = t", "error 0: starred assignment target must be a name @3:7"},
      {"a, b.c = t", "error 0: invalid unpacking target: attribute @3:6"},
      {"for a.b in x: pass", "error 0: invalid unpacking target: attribute @4:7"},
      {"a, () = t", "error 0: empty tuple in unpack target @3:5"},
      {"a, [] = t", "error 0: empty list in unpack target @3:5"},
      {"for a, *b, *c in t: pass", "error 0: multiple starred expressions in assignment @4:13"},
      {"a, *b, *c = t", "error 0: multiple starred expressions in assignment @0:9"},
      {"x = [*a, *b] = t", "error 0: multiple starred expressions in assignment @4:12"},
      {"(a, *b, *c), d = x", "error 0: multiple starred expressions in assignment @0:11"},
      {"a, (b, *c), *d = x", "UnpackAssign [a [b *c] *d] = (Name x)"},
      {"() = t", "UnpackAssign [] = (Name t)"},
      {"[] = t", "UnpackAssign [] = (Name t)"},
      {"x, = t", "UnpackAssign [x] = (Name t)"},
      {"{**d for d in ds}", "error 0: dict unpacking is not allowed in dict comprehension @0:17"},
      {"a = 1", "Assign a = (Literal Int 1)"},
      {"a = b = 1", "ChainAssign a b = (Literal Int 1)"},
      {"a[i] = o.x = p, q = v",
       "ChainAssign [Subscript (Name a) (Name i)] [Attr (Name o) .x] [Unpack [p q]] = (Name v)"},
      {"o.x = 1", "AttrAssign (Name o) .x = (Literal Int 1)"},
      {"o[1] = 2", "SubscriptAssign (Name o) (Literal Int 1) = (Literal Int 2)"},
      {"x += 1", "AugAssign 0 x (Literal Int 1)"},
      {"x @= 1", "AugAssign 3 x (Literal Int 1)"},
      {"o.a //= 2", "AttrAugAssign 12 (Name o) .a (Literal Int 2)"},
      {"[a] += 1", "error 0: Expected name, got list @0:3"},
      {"x: int", "Pass"},
      {"x: undefined_name(1j) = 1", "Assign x = (Literal Int 1)"},
      {"o.a: int = 1", "AttrAssign (Name o) .a = (Literal Int 1)"},
      {"a, *b, *c: int = t", "error 0: multiple starred expressions in assignment @0:9"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(one(src), want) << src;
}

TEST(TargetsTest, PositionsOfTargets) {
  EXPECT_EQ(one("a, (b, c) = t", true), "@0:13 UnpackAssign [a @0:1 [b @4:5 c @7:8] @3:9] @0:9 = (Name t @12:13)");
  EXPECT_EQ(one("o[1] += f()", true),
            "@0:11 SubscriptAugAssign 0 (Name o @0:1) (Literal Int 1 @2:3) @0:4 (Call f @8:9 Empty @8:11)");
  // The name's range 5:6 leaves out the star, while the tuple's 4:7 covers both star and comma.
  // The 30 characters compared end just after these.
  EXPECT_EQ(one("for *a, in t: pass", true).substr(0, 30), "@0:18 For [*a @5:6] @4:7 in (N");
}

// The value of an augmented assignment is converted before its target, so
// a failure in the value wins.
TEST(TargetsTest, AugmentedValueFirst) {
  EXPECT_EQ(one("f()[0] += (yield)"), "error 1: yield expressions @11:16");
  EXPECT_EQ(one("x[0] += f()"), "SubscriptAugAssign 0 (Name x) (Literal Int 0) (Call f Empty)");
}

TEST(TargetsTest, Imports) {
  // Without `as`, the whole dotted name is also the bound name. An alias carries the range of the
  // full statement, not of its own text.
  EXPECT_EQ(one("import os.path", true), "@0:14 Import os.path as os.path @0:14");
  EXPECT_EQ(one("import a.b as c, d", true), "@0:18 Import a.b as c @0:18 d as d @0:18");
  EXPECT_EQ(one("from m import x, y as z", true), "@0:23 ImportFrom m x as x @0:23 y as z @0:23");
  // Comparing seven characters fixes only the error kind, leaving message and range free.
  EXPECT_EQ(one("from m import (x, *)").substr(0, 7), "error 0");
}

}  // namespace
}  // namespace jeq::interp::testing
