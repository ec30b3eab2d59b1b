// Scopes, parameters, closures and class bodies.
#include <gtest/gtest.h>

#include <utility>

#include "harness.h"

namespace jeq::interp::testing {
namespace {

// The reference points into the prepared tree, so the run that owns the body must stay alive in a
// named variable. A statement that is not a def makes std::get throw.
const PreparedFunction& def_at(const Body& body, size_t i) {
  return *std::get<stmt::FunctionDef>(body.at(i).v).prepared;
}

// In the dumps a letter gives the scope and a number the slot: G for the module, L for a local, C
// for a cell. `cells=[1=p0]` is a cell in slot 1 filled from parameter 0, and `free=[0<1]` is a
// free variable in slot 0 taken from slot 1 of the enclosing function. So `def f(x): return
// lambda: x` has size 2 for one name: the parameter keeps slot 0 and its cell gets slot 1. A
// captured name that is no parameter needs just the one slot.
TEST(ScopeTest, Resolution) {
  const std::pair<const char*, const char*> cases[] = {
      {"x = 1\ndef f():\n    print(x)",
       "Assign x:G0 = 1\nFunctionDef f:G1 size=0 sig(kind=3)\n  Expr (Call print:G2 One x:G0)"},
      {"def f():\n    global x\n    x = 1", "FunctionDef f:G0 size=0 sig(kind=3)\n  Assign x:G1 = 1"},
      // A captured local is a cell at its binding and at every use.
      {"def f():\n    x = 1\n    print(x)\n    return lambda: x",
       "FunctionDef f:G0 size=1 sig(kind=3) cells=[0]\n"
       "  Assign x:C0 = 1\n"
       "  Expr (Call print:G1 One x:C0)\n"
       "  Return (Lambda <lambda>:L0 size=1 sig(kind=3) free=[0<0] {Return x:C0})"},
      {"def f(x): return lambda: x",
       "FunctionDef f:G0 size=2 sig(args=[x] kind=3) cells=[1=p0]\n"
       "  Return (Lambda <lambda>:L0 size=1 sig(kind=3) free=[0<1] {Return x:C0})"},
      // In a class body, a read before the class binds the name is global.
      {"def f():\n    x = 1\n    class C:\n        y = x\n        x = 2",
       "FunctionDef f:G0 size=2 sig(kind=3)\n"
       "  Assign x:L0 = 1\n"
       "  ClassDef C:L1 members=[__doc__:L0 y:L1 x:L2 __annotations__:L3] body=C:L0 size=4 sig(kind=3)\n"
       "    Assign __doc__:L0 = None\n"
       "    Assign y:L1 = x:G1\n"
       "    Assign x:L2 = 2\n"
       "    Assign __annotations__:L3 = (Dict)"},
      {"class C:\n    g = f\n    def f(self): pass\n    h = f",
       "ClassDef C:G0 members=[__doc__:L0 g:L1 f:L2 h:L3 __annotations__:L4] body=C:L0 size=5 sig(kind=3)\n"
       "  Assign __doc__:L0 = None\n"
       "  Assign g:L1 = f:G1\n"
       "  FunctionDef f:L2 size=1 sig(args=[self] kind=3)\n"
       "  Assign h:L3 = f:L2\n"
       "  Assign __annotations__:L4 = (Dict)"},
      // A global declaration hides the name from nested scopes too.
      {"def f():\n    global x\n    x = 1\n    def g(): return x",
       "FunctionDef f:G0 size=1 sig(kind=3)\n  Assign x:G1 = 1\n  FunctionDef g:L0 size=0 sig(kind=3)\n"
       "    Return x:G1"},
      // A class body's own names are not visible to its methods.
      {"def f():\n    class C:\n        z = 1\n        def m(self): return z",
       "FunctionDef f:G0 size=1 sig(kind=3)\n"
       "  ClassDef C:L0 members=[__doc__:L0 z:L1 m:L2 __annotations__:L3] body=C:L0 size=4 sig(kind=3)\n"
       "    Assign __doc__:L0 = None\n    Assign z:L1 = 1\n"
       "    FunctionDef m:L2 size=1 sig(args=[self] kind=3)\n      Return z:G1\n"
       "    Assign __annotations__:L3 = (Dict)"},
      // Values before targets; every kind of target binds in the scope.
      {"def f(o):\n    a = b = o[0] = o.x = [c, d] = o\n    o[a] += 1\n    o.y -= b\n    assert c, d\n"
       "    while a: break\n    from m import n as k\n    return k",
       "FunctionDef f:G0 size=6 sig(args=[o] kind=3)\n"
       "  ChainAssign a:L1 b:L2 (Subscript o:L0 0) (Attr o:L0 .x) [c:L3 d:L4] = o:L0\n"
       "  SubscriptAugAssign o:L0 a:L1 1\n  AttrAugAssign o:L0 .y b:L2\n  Assert c:L3 d:L4\n"
       "  While a:L1\n    Break\n  ImportFrom m n as k:L5\n  Return k:L5"},
      // Every block of a scope shares its records.
      {"def f(a):\n    if a:\n        b = 1\n    else:\n        for c in a: pass\n    try:\n        pass\n"
       "    except E as e:\n        pass\n    with a as (d, *g): pass",
       "FunctionDef f:G0 size=6 sig(args=[a] kind=3)\n"
       "  If a:L0\n    Assign b:L1 = 1\n  else:\n    For c:L2 in a:L0\n"
       "  Try\n  except E:G1 as e:L3\n  With a:L0 as [d:L4 *g:L5]"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(prep(src), want) << src;
}

// Slots follow the order of the parameters, with *args ahead of the keyword-only names: a, b,
// args, c, d, kw take 0 to 5.
TEST(ParameterTest, SlotsAndSignature) {
  PrepareRun run("def f(a, /, b=1, *args, c, d=2, **kw): return a, b, args, c, d, kw");
  ASSERT_TRUE(run.result.ok()) << run.text();
  const PreparedFunction& f = def_at(*run.result, 0);
  // `defaults` lists the positional defaults first and the keyword-only ones after, here 1 for b
  // and 2 for d. `kwdefaults` has an entry for each keyword-only name: "-" for c, which has no
  // default, and 0 for d, an index counted among the keyword-only defaults alone and not into the
  // joint list, where d stands at 1.
  EXPECT_EQ(run.text(),
            "FunctionDef f:G0 size=6 sig(posonly=[a] args=[b] *args kwonly=[c d] kwdefaults=[- 0] **kw counts=0,1 "
            "kind=3) defaults=[1 2]\n"
            "  Return (Tuple a:L0 b:L1 args:L2 c:L3 d:L4 kw:L5)");
  const Signature& s = f.signature;
  // Stops the test here if the list is absent, since the next line dereferences the optional.
  ASSERT_TRUE(s.kw_only_defaults.has_value());
  EXPECT_EQ(*s.kw_only_defaults, (std::vector<std::optional<uint64_t>>{std::nullopt, 0}));
  EXPECT_EQ(s.pos_only_default_count, 0u);
  EXPECT_EQ(s.arg_default_count, 1u);
  EXPECT_EQ(s.binding_kind, 3);
  // The starred names count as well: a, b, args, c, d and kw make six.
  EXPECT_EQ(s.param_names().size(), 6u);
}

// A missing parameter group is an absent optional, not an empty vector, so code that reads a
// signature must test for it first. The closure lists, by contrast, are plain vectors that are
// simply empty.
TEST(ParameterTest, EmptySignatureHasAbsentLists) {
  PrepareRun run("def f(): pass");
  ASSERT_TRUE(run.result.ok()) << run.text();
  const PreparedFunction& f = def_at(*run.result, 0);
  EXPECT_FALSE(f.signature.pos_only.has_value());
  EXPECT_FALSE(f.signature.args.has_value());
  EXPECT_FALSE(f.signature.kw_only.has_value());
  EXPECT_FALSE(f.signature.kw_only_defaults.has_value());
  EXPECT_FALSE(f.signature.var_args.has_value());
  EXPECT_FALSE(f.signature.var_kwargs.has_value());
  EXPECT_EQ(f.signature.binding_kind, 3);
  // `pass` leaves no statement behind in the prepared body.
  EXPECT_TRUE(f.body.empty());
  EXPECT_TRUE(f.free_var_sources.empty());
  EXPECT_TRUE(f.free_var_slots.empty());
  EXPECT_TRUE(f.cell_slots.empty());
  EXPECT_TRUE(f.cell_param_indices.empty());
}

// A default belongs to the scope around the def. In `def f(x=y): y = 1` the default is the
// module's y:G1, while the y bound in the body is the local L1. The function's own name takes its
// slot before either, as G0, and a decorator's name comes earlier still, which moves f to G1 in
// the last case.
TEST(ParameterTest, DefaultsResolveOutsideAfterTheBody) {
  EXPECT_EQ(prep("def f(x=y): y = 1"),
            "FunctionDef f:G0 size=2 sig(args=[x] counts=0,1 kind=3) defaults=[y:G1]\n  Assign y:L1 = 1");
  // The body is prepared first, so the default's builtin read comes later.
  EXPECT_EQ(prep("def f(x=len): return len"),
            "FunctionDef f:G0 size=1 sig(args=[x] counts=0,1 kind=3) defaults=[len:G1]\n  Return len:G1");
  // A nested def's default counts as a capture of the local it reads.
  EXPECT_EQ(prep("def g():\n    y = 1\n    def f(x=y): pass"),
            "FunctionDef g:G0 size=2 sig(kind=3) cells=[0]\n"
            "  Assign y:C0 = 1\n"
            "  FunctionDef f:L1 size=1 sig(args=[x] counts=0,1 kind=3) defaults=[y:C0]");
  // Decorators are prepared in the parent before the function.
  EXPECT_EQ(prep("@d\ndef f(): pass"), "FunctionDef @d:G0 f:G1 size=0 sig(kind=3)");
}

// Names are compared across parameter kinds, so a plain `a` clashes with a keyword-only or starred
// one. The range is not that of the repeated argument: a def reports its name, bytes 4 to 5, and a
// lambda, having none, its whole expression, bytes 4 to 18.
TEST(ParameterTest, DuplicateArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"def f(a, a): pass", "error 0: duplicate argument 'a' in function definition @4:5"},
      {"def f(a, *, a): pass", "error 0: duplicate argument 'a' in function definition @4:5"},
      {"def f(a, *a): pass", "error 0: duplicate argument 'a' in function definition @4:5"},
      {"x = lambda a, a: 0", "error 0: duplicate argument 'a' in function definition @4:18"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(prep(src), want) << src;
}

// Captured names take their slots ahead of a function's own locals. In the three-level case g
// never reads x itself, yet x fills its slot 0 and its local h moves to L1; h then captures from
// g's slot 0, not directly from f.
TEST(ClosureTest, CellsAndSources) {
  PrepareRun run("def f(a, b): return lambda: a + b");
  ASSERT_TRUE(run.result.ok()) << run.text();
  const PreparedFunction& f = def_at(*run.result, 0);
  // Parameters keep slots 0 and 1 for the incoming arguments, so their cells come after them and
  // the namespace grows to 4.
  EXPECT_EQ(f.cell_slots, (std::vector<NamespaceId>{2, 3}));
  // Runs parallel to cell_slots: the entry at an index names the parameter whose value goes into
  // the cell at that index. In the last case below, `nonlocal b` gives b the first slot in g, so
  // the sources read 3 and then 2; they follow g's slots, not f's.
  EXPECT_EQ(f.cell_param_indices, (std::vector<std::optional<uint64_t>>{0, 1}));
  EXPECT_EQ(run.text(),
            "FunctionDef f:G0 size=4 sig(args=[a b] kind=3) cells=[2=p0 3=p1]\n"
            "  Return (Lambda <lambda>:L0 size=2 sig(kind=3) free=[0<2 1<3] {Return (Op a:C0 0 b:C1)})");

  // The middle scope passes the cell through as a free variable.
  EXPECT_EQ(prep("def f():\n    x = 1\n    def g():\n        def h(): return x\n        return h\n    return g"),
            "FunctionDef f:G0 size=2 sig(kind=3) cells=[0]\n"
            "  Assign x:C0 = 1\n"
            "  FunctionDef g:L1 size=2 sig(kind=3) free=[0<0]\n"
            "    FunctionDef h:L1 size=1 sig(kind=3) free=[0<0]\n"
            "      Return x:C0\n"
            "    Return h:L1\n"
            "  Return g:L1");
  // Free slots come out ascending with their sources alongside.
  EXPECT_EQ(prep("def f(a, b):\n    def g():\n        nonlocal b\n        return b, a\n    return g"),
            "FunctionDef f:G0 size=5 sig(args=[a b] kind=3) cells=[2=p0 3=p1]\n"
            "  FunctionDef g:L4 size=2 sig(kind=3) free=[0<3 1<2]\n"
            "    Return (Tuple b:C0 a:C1)\n"
            "  Return g:L4");
}

// The class binds x and its method captures the x of g, so one name would stand for both a member
// and a passed-through cell in the class namespace. That is refused with kind 1, and the range
// covers the whole class statement, bytes 23 to 75.
TEST(ClassTest, CapturedClassMember) {
  EXPECT_EQ(prep("def g():\n    x = 1\n    class C:\n        x = 2\n        def m(self): return x"),
            "error 1: class member 'x' that shadows a captured variable of the same name from an enclosing "
            "scope @23:75");
  // Without its own x the class only hands the cell on. The capture takes slot 0 of the class
  // body, so the members start at L1 rather than L0. In m, `self` holds slot 0 and the free
  // variable slot 1, filled from slot 0 of the class body.
  EXPECT_EQ(prep("def g():\n    x = 1\n    class C:\n        def m(self): return x"),
            "FunctionDef g:G0 size=2 sig(kind=3) cells=[0]\n"
            "  Assign x:C0 = 1\n"
            "  ClassDef C:L1 members=[__doc__:L1 m:L2 __annotations__:L3] body=C:L0 size=4 sig(kind=3) free=[0<0]\n"
            "    Assign __doc__:L1 = None\n"
            "    FunctionDef m:L2 size=2 sig(args=[self] kind=3) free=[1<0]\n"
            "      Return x:C1\n"
            "    Assign __annotations__:L3 = (Dict)");
  // Lambdas in a class body see through it like methods do.
  EXPECT_EQ(prep("def f():\n    y = 1\n    class C:\n        g = lambda: y"),
            "FunctionDef f:G0 size=2 sig(kind=3) cells=[0]\n"
            "  Assign y:C0 = 1\n"
            "  ClassDef C:L1 members=[__doc__:L1 g:L2 __annotations__:L3] body=C:L0 size=4 sig(kind=3) free=[0<0]\n"
            "    Assign __doc__:L1 = None\n"
            "    Assign g:L2 = (Lambda <lambda>:L0 size=1 sig(kind=3) free=[0<0] {Return y:C0})\n"
            "    Assign __annotations__:L3 = (Dict)");
  // A lambda that captures y leads to the same refusal as a method.
  EXPECT_EQ(prep("def f():\n    y = 1\n    class C:\n        y = 2\n        g = lambda: y"),
            "error 1: class member 'y' that shadows a captured variable of the same name from an enclosing "
            "scope @23:67");
  // The same shape at module level is accepted, because no enclosing function binds x and nothing
  // is captured. The method's x is then the global G1, not the member L1.
  EXPECT_EQ(prep("class C:\n    x = 1\n    def m(self): return x"),
            "ClassDef C:G0 members=[__doc__:L0 x:L1 m:L2 __annotations__:L3] body=C:L0 size=4 sig(kind=3)\n"
            "  Assign __doc__:L0 = None\n"
            "  Assign x:L1 = 1\n"
            "  FunctionDef m:L2 size=1 sig(args=[self] kind=3)\n"
            "    Return x:G1\n"
            "  Assign __annotations__:L3 = (Dict)");
}

}  // namespace
}  // namespace jeq::interp::testing

namespace jeq::interp::testing {
namespace {

// Calls resolve_closure directly on a hand-filled scope, so that names can go in out of slot
// order, and checks that each list is sorted by slot while its companion list is reordered with
// it.
TEST(ClosureTest, ListsSortedBySlot) {
  Interns interns;
  NamespaceMap module;
  NameCache cache;
  Preparer top(interns, module, cache);
  const StringId a = interns.intern_str("a"), b = interns.intern_str("b"), c = interns.intern_str("c");
  // The insertion order fixes the slots in the enclosing map: c is 0, a is 1 and b is 2. It
  // differs from both the interning order and the slots set below, so an unsorted result cannot
  // match by chance.
  ASSERT_TRUE(module.get_or_insert(c, {}).ok());
  ASSERT_TRUE(module.get_or_insert(a, {}).ok());
  ASSERT_TRUE(module.get_or_insert(b, {}).ok());
  FunctionScope finished;
  // By slot the free variables are b at 5, c at 6 and a at 7.
  finished.free_vars.insert(a, 7);
  finished.free_vars.insert(b, 5);
  finished.free_vars.insert(c, 6);
  // By slot the cells are a at 8 and b at 9, the reverse of the order they go in.
  finished.cell_vars.insert(b, 9);
  finished.cell_vars.insert(a, 8);
  // The list {c, a} holds the parameters in order, which puts a at index 1.
  auto lists = top.resolve_closure(finished, {c, a}, {});
  ASSERT_TRUE(lists.ok());
  EXPECT_EQ(lists->free_var_slots, (std::vector<NamespaceId>{5, 6, 7}));
  // The module slots of b, c and a, in that order: 2, 0, 1.
  EXPECT_EQ(lists->free_var_sources, (std::vector<FreeVarSource>{{false, 2}, {false, 0}, {false, 1}}));
  EXPECT_EQ(lists->cell_slots, (std::vector<NamespaceId>{8, 9}));
  // The cell of a is filled from parameter 1; b is no parameter, so its entry is empty.
  EXPECT_EQ(lists->cell_param_indices, (std::vector<std::optional<uint64_t>>{1, std::nullopt}));
}

}  // namespace
}  // namespace jeq::interp::testing
