// Calls of user functions, classes, methods and context managers, run end
// to end: argument binding with its errors, frames and recursion, closures,
// instantiation, attribute reads and stores, dunder methods run by native
// code, and the with statement.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/memory_sweep.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::RunHarness;
using testing::RunOutcome;

TEST(Binding, ErrorsWordedAsCPython) {
  expect_programs({
      {"def f(a, b): pass\nf()", "TypeError: f() missing 2 required positional arguments: 'a' and 'b'"},
      {"def f(a, b, c): pass\nf()", "TypeError: f() missing 3 required positional arguments: 'a', 'b', and 'c'"},
      {"def f(): pass\nf(1)", "TypeError: f() takes 0 positional arguments but 1 was given"},
      {"def f(a): pass\nf(1, 2)", "TypeError: f() takes 1 positional argument but 2 were given"},
      {"def f(a): pass\nf(1, 2, b=3)", "TypeError: f() got an unexpected keyword argument 'b'"},
      {"def f(a): pass\nf(1, **{'a': 2})", "TypeError: f() got multiple values for argument 'a'"},
      {"def f(a): pass\nf(1, 2, a=3)", "TypeError: f() got multiple values for argument 'a'"},
      {"def f(a, b=1): pass\nf(1, 2, 3)", "TypeError: f() takes from 1 to 2 positional arguments but 3 were given"},
      {"def f(a, *, k): pass\nf(1, 2, k=3)",
       "TypeError: f() takes 1 positional argument but 2 positional arguments (and 1 keyword-only argument) were "
       "given"},
      {"def f(a, /, **kw): pass\nf(1, a=2)",
       "TypeError: f() got some positional-only arguments passed as keyword arguments: 'a'"},
      {"def f(a, b=2, *, c, d=4): pass\nf(1)", "TypeError: f() missing 1 required keyword-only argument: 'c'"},
      {"def f(**kw): pass\nf(**{1: 2})", "TypeError: keywords must be strings"},
      // Every value of a refused pack is released (the leak audit checks).
      {"def f(a, *r, k): pass\nf([1], [2], [3], b=[4], **{'c': [5]})",
       "TypeError: f() got an unexpected keyword argument 'b'"},
      {"def f(a, b): pass\nf([1], [2], [3])", "TypeError: f() takes 2 positional arguments but 3 were given"},
      {"def f(a, /, **k): pass\nf([1], x=[2], a=[3], y=[4])",
       "TypeError: f() got some positional-only arguments passed as keyword arguments: 'a'"},
      {"def f(a, b=2): pass\nf()", "TypeError: f() missing 1 required positional argument: 'a'"},
      {"f = lambda a, /, b: 0\nf(b=1)", "TypeError: <lambda>() missing 1 required positional argument: 'a'"},
  });
}

TEST(Binding, ValuesLandInTheirSlots) {
  expect_programs({
      {"def f(a, b=2, *, c, d=4): return (a, b, c, d)\nf(1, c=3)", "ok (1, 2, 3, 4)"},
      {"def f(*args): return args\nf()", "ok ()"},
      {"def f(**kw): return kw\nf(y=1, x=2)", "ok {'y': 1, 'x': 2}"},
      {"def f(a, *, k=5): return (a, k)\nf(1, k=6)", "ok (1, 6)"},
      {"def f(a, /, b, *r, c=0, **k): return (a, b, r, c, k)\nf(1, 2, 3, 4, d=5, b2=6)",
       "ok (1, 2, (3, 4), 0, {'d': 5, 'b2': 6})"},
      {"def f(a, b): return (a, b)\nf(b=1, a=2)", "ok (2, 1)"},
      {"def f(a, b=[]): return b\nf(1) is f(2)", "ok True"},
      {"def f(*a, **k): return (a, k)\nt = (1, 2)\nd = {'x': 3}\n(f(*t, **d), t, d)",
       "ok (((1, 2), {'x': 3}), (1, 2), {'x': 3})"},
      {"def f(*a, **k): return (a, k)\nf(*(1,), **{})", "ok ((1,), {})"},
      {"def f(a, b): return a - b\nf(*[5], **{'b': 2})", "ok 3"},
  });
}

// Calls entered with their arguments in place bind as the binder would;
// whatever would fail is left to the binder and its errors.
TEST(Binding, EntriesInPlaceMatchTheBinder) {
  expect_programs({
      {"def f(a, b=2, c=3): return (a, b, c)\n(f(1), f(1, c=4), f(c=5, a=0), f(1, 2, 3))",
       "ok ((1, 2, 3), (1, 2, 4), (0, 2, 5), (1, 2, 3))"},
      {"def f(a, *r): return (a, r)\n(f(1), f(1, [2], 3), f(a=[1]))", "ok ((1, ()), (1, ([2], 3)), ([1], ()))"},
      // The extra values move into the *args tuple with their references.
      {"def f(*r): return r\nx = [1]\nt = f(x, x, 'a')\n(t, t[0] is x, t[1] is x, f(), f(*t) == t, [f(i, [i]) for i in "
       "range(3)])",
       "ok (([1], [1], 'a'), True, True, (), True, [(0, [0]), (1, [1]), (2, [2])])"},
      {"def f(a, *r): pass\nf([1], [2], a=[3])", "TypeError: f() got multiple values for argument 'a'"},
      {"def mk(k):\n    def g(a, b=1):\n        return (a, b, k)\n    return g\ng = mk([9])\n(g(b=2, a=1), g(0))",
       "ok ((1, 2, [9]), (0, 1, [9]))"},
      {"def f(x, y=1):\n    g = lambda: x + y\n    return g()\n(f(1), f(x=2, y=3))", "ok (2, 5)"},
      {"def f(a, b): pass\nf([1], a=[2])", "TypeError: f() got multiple values for argument 'a'"},
      {"def f(a, b): pass\nf([1], c=[2])", "TypeError: f() got an unexpected keyword argument 'c'"},
      {"def f(a, b): pass\nf(b=[1])", "TypeError: f() missing 1 required positional argument: 'a'"},
      {"def f(a, *r): pass\nf(1, [2], r=[3])", "TypeError: f() got an unexpected keyword argument 'r'"},
      {"def f(a, b=1): pass\nf()", "TypeError: f() missing 1 required positional argument: 'a'"},
      {"def f(a, b=1): pass\nf([1], [2], [3])",
       "TypeError: f() takes from 1 to 2 positional arguments but 3 were given"},
  });
}

// A binding error is reported at the call, in the calling frame, whichever
// binder found it: the callee's frame was never entered.
TEST(Binding, TracebackOfAWrongCall) {
  RunHarness h;
  RunOutcome r = h.run("x = 1\ndef f(a, b):\n    return a\nf(1)");
  EXPECT_EQ(r.error_text(), "TypeError: f() missing 1 required positional argument: 'b'");
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].start.line, 4u);
  EXPECT_FALSE(r.frames[0].frame_name.has_value());

  RunHarness general;
  r = general.run("x = 1\ndef g(a, *, k=1):\n    return a\ng()");
  EXPECT_EQ(r.error_text(), "TypeError: g() missing 1 required positional argument: 'a'");
  ASSERT_EQ(r.frames.size(), 1u);
  EXPECT_EQ(r.frames[0].start.line, 4u);

  // Where defaults fill the rest, with a keyword, and where a class call
  // binds __init__.
  const struct {
    const char* source;
    const char* error;
    uint32_t line;
  } cases[] = {
      {"x = 1\ndef f(a, b=2):\n    return a\nf(1, 2, 3)",
       "TypeError: f() takes from 1 to 2 positional arguments but 3 were given", 4},
      {"x = 1\ndef f(a, b=2):\n    return a\nf(1, 2, c=3)", "TypeError: f() got an unexpected keyword argument 'c'", 4},
      {"class C:\n    def __init__(self, a):\n        self.a = a\nC(1, 2)",
       "TypeError: __init__() takes 2 positional arguments but 3 were given", 4},
  };
  for (const auto& c : cases) {
    RunHarness run;
    r = run.run(c.source);
    EXPECT_EQ(r.error_text(), c.error) << c.source;
    ASSERT_EQ(r.frames.size(), 1u) << c.source;
    EXPECT_EQ(r.frames[0].start.line, c.line) << c.source;
  }
}

TEST(Frames, RecursionLimitIsCaughtByTheCaller) {
  const char* recurse = "def f(n):\n    return f(n - 1) if n else 0\n";
  RunHarness h;
  h.recursion_limit(50);
  EXPECT_EQ(h.run(std::string(recurse) + "f(49)").summary(), "ok 0");
  RunHarness deep;
  deep.recursion_limit(50);
  EXPECT_EQ(deep.run(std::string(recurse) + "try:\n    f(50)\nexcept RecursionError:\n    r = 'caught'\nr").summary(),
            "ok 'caught'");
  RunHarness uncaught;
  uncaught.recursion_limit(50);
  RunOutcome r = uncaught.run(std::string(recurse) + "f(50)");
  EXPECT_EQ(r.error_text(), "RecursionError: maximum recursion depth exceeded");
  // Every frame of the chain adds its entry at the call.
  EXPECT_EQ(r.frames.size(), 51u);
  // An async def makes its coroutine without a frame, even at the limit.
  RunHarness async_at_limit;
  async_at_limit.recursion_limit(3);
  EXPECT_EQ(async_at_limit
                .run("async def a():\n    pass\ndef f(n):\n    return f(n - 1) if n else a() is not None\nf(2)")
                .summary(),
            "ok True");
}

// Every way into a function's frame (exact arguments, defaults, keywords,
// *args, a closure, a bound method and the methods it calls) takes its
// frames from the same limit, at the same depth, and each frame adds its
// entry to the traceback.
TEST(Frames, EveryEntryMeetsTheLimitAtTheSameDepth) {
  const char* definitions[] = {
      "def f(n):\n    return f(n - 1) if n else 0\n",
      "def f(n, k=1):\n    return f(n - k) if n else 0\n",
      "def f(n):\n    return f(n=n - 1) if n else 0\n",
      "def f(n, *r):\n    return f(n - 1) if n else 0\n",
      "def mk():\n    def f(n):\n        return f(n - 1) if n else 0\n    return f\nf = mk()\n",
      "class C:\n    def f(self, n):\n        return self.f(n - 1) if n else 0\nf = C().f\n",
  };
  for (const char* d : definitions) {
    RunHarness within;
    within.recursion_limit(50);
    EXPECT_EQ(within.run(std::string(d) + "f(49)").summary(), "ok 0") << d;
    RunHarness beyond;
    beyond.recursion_limit(50);
    const RunOutcome r = beyond.run(std::string(d) + "f(50)");
    EXPECT_EQ(r.error_text(), "RecursionError: maximum recursion depth exceeded") << d;
    EXPECT_EQ(r.frames.size(), 51u) << d;
  }
}

// A key function that native code runs to completion takes its frames from
// the same limit: it goes exactly as deep as a direct call would, and the
// traceback holds its frames.
TEST(Frames, AKeyFunctionMeetsTheLimitAtItsOwnDepth) {
  const std::string key = "def k(v):\n    return k(v - 1) if v else 0\n";
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"sorted([49, 3], key=k)", "ok [49, 3]"},
      {"max([3, 49], key=k)", "ok 3"},
      {"(lambda: sorted([48], key=k))()", "ok [48]"},
      {"(lambda: sorted([49], key=k))()", "RecursionError: maximum recursion depth exceeded"},
      {"max([3, 49], key=lambda v: k(v))", "RecursionError: maximum recursion depth exceeded"},
      {"list(map(k, [49, 3]))", "ok [0, 0]"},
      {"list(filter(k, [49, 3]))", "ok []"},
      {"(lambda: list(map(k, [48])))()", "ok [0]"},
      {"(lambda: list(map(k, [49])))()", "RecursionError: maximum recursion depth exceeded"},
      {"(lambda: list(filter(k, [49])))()", "RecursionError: maximum recursion depth exceeded"},
      // A closure as the key: one frame more than k itself.
      {"(lambda d: sorted([47], key=lambda v: k(v + d)))(0)", "ok [47]"},
      {"(lambda d: sorted([48], key=lambda v: k(v + d)))(0)", "RecursionError: maximum recursion depth exceeded"},
  };
  for (const auto& c : cases) {
    RunHarness h;
    h.recursion_limit(50);
    EXPECT_EQ(h.run(key + c.call).summary(), c.expected) << c.call;
  }
  RunHarness deep;
  deep.recursion_limit(50);
  RunOutcome r = deep.run(key + "sorted([50], key=k)");
  EXPECT_EQ(r.error_text(), "RecursionError: maximum recursion depth exceeded");
  // The module's call of sorted(), then the key's fifty frames.
  ASSERT_EQ(r.frames.size(), 51u);
  EXPECT_EQ(r.frames[0].frame_name, std::nullopt);
  EXPECT_EQ(r.frames[0].start.line, 3u);
  for (size_t i = 1; i < r.frames.size(); ++i) EXPECT_EQ(r.frames[i].start.line, 2u);
}

// isinstance of a builtin type called by name takes the same level of
// nesting as the general call (its values passed by *args): at every depth
// around the limit the two answer alike, and the deepest calls meet it.
TEST(Frames, IsinstanceOfABuiltinTypeMeetsTheLimitAsTheGeneralCall) {
  bool refused = false;
  bool answered = false;
  for (int d = 40; d <= 50; ++d) {
    std::string outcome[2];
    const char* calls[2] = {"isinstance(n, int)", "isinstance(*(n, int))"};
    for (int i = 0; i < 2; ++i) {
      RunHarness h;
      h.recursion_limit(50);
      outcome[i] =
          h.run(std::string("def f(n):\n    return f(n - 1) if n else ") + calls[i] + "\nf(" + std::to_string(d) + ")")
              .summary();
    }
    EXPECT_EQ(outcome[0], outcome[1]) << d;
    refused = refused || outcome[0].find("RecursionError") != std::string::npos;
    answered = answered || outcome[0] == "ok True";
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(answered);
}

// The sweep of the limits below a program's least fit: a few steps' growth.
void expect_refused_below_the_fit(const std::string& source, const std::string& fits_summary) {
  testing::expect_refused_below_the_fit(source, fits_summary, 2000);
}

// Builtins called by name (len, isinstance, abs and the types range, str,
// list and tuple, some over values made for the call alone) under a limit
// swept over a few steps' growth: wherever it falls, a refused result ends
// the run with its MemoryError and the finished heap's audit finds nothing
// kept.
TEST(Frames, BuiltinsCalledByNameRefusedAtEveryAllocation) {
  expect_refused_below_the_fit(
      "def f(n):\n"
      "    keep = []\n"
      "    for i in range(n):\n"
      "        t = (i, [i])\n"
      "        keep.append((len([i, i]), len(t), isinstance(t, tuple), abs(-i), str(i), range(i), list(t), "
      "tuple([i])))\n"
      "    return len(keep)\n"
      "f(60)\n",
      "ok 60");
}

// Ranges made by name from one or two ints, the loops' own starts, kept
// past their loops: wherever the limit falls, a refused range ends the run
// with its MemoryError and nothing of it is kept.
TEST(Frames, RangesCalledByNameRefusedAtEveryAllocation) {
  expect_refused_below_the_fit(
      "def f(n):\n"
      "    keep = []\n"
      "    for i in range(n):\n"
      "        for j in range(i, i + 2):\n"
      "            keep.append(range(j))\n"
      "        keep.append(range(i, n))\n"
      "    return len(keep), keep[-1], keep[-2]\n"
      "f(60)\n",
      "ok (180, range(59, 60), range(0, 60))");
}

// Closures called by native code for each item (keys, map's function), each
// call making the cell of its parameter: refused anywhere, the slots the
// call had completed go with the run's other values.
TEST(Frames, ClosuresCalledForEachItemRefusedAtEveryAllocation) {
  expect_refused_below_the_fit(
      "def f(n, d):\n"
      "    def key(v):\n"
      "        g = lambda: [v, d]\n"
      "        return g()\n"
      "    keep = []\n"
      "    for i in range(n):\n"
      "        keep.append((sorted([i, 2, 1], key=key), list(map(key, [i])), max([i, 1], key=key)))\n"
      "    return len(keep)\n"
      "f(40, 3)\n",
      "ok 40");
}

// Builtin methods and module functions called through their direct entries
// (list, dict, set and deque methods, str methods on heap and interned
// receivers, math functions whose answers are big ints), kept past their
// calls: wherever the limit falls, the refusal an entry hands back ends the
// run with its MemoryError and nothing it took is kept.
TEST(Frames, DirectMethodsRefusedAtEveryAllocation) {
  expect_refused_below_the_fit(
      "import math\n"
      "from collections import deque\n"
      "def f(n):\n"
      "    keep = []\n"
      "    d = {}\n"
      "    s = set()\n"
      "    q = deque()\n"
      "    for i in range(n):\n"
      "        t = str(i) * 3\n"
      "        d.setdefault(i, [i])\n"
      "        d.setdefault(t, []).append(i)\n"
      "        s.add((i, t))\n"
      "        q.append([i])\n"
      "        keep.append((t.upper(), 'a-b'.split('-'), t.replace('1', 'xy'), d.get(t), d.pop(i), "
      "math.floor(1e20 * (i + 1)), q.popleft(), keep.pop() if i % 2 else None))\n"
      "    return len(keep), len(d), len(s), keep[-1][5]\n"
      "f(40)\n",
      "ok (20, 40, 40, 4000000000000000000000)");
}

// A traceback as deep as a host's recursion limit allows is collected entry
// by entry as the frames unwind, each in constant time.
TEST(Frames, TracebacksAsDeepAsTheLimitAreCollected) {
  RunHarness h;
  h.recursion_limit(100000);
  RunOutcome r = h.run("def g(n):\n    return g(n + 1)\ng(0)");
  EXPECT_EQ(r.error_text(), "RecursionError: maximum recursion depth exceeded");
  ASSERT_EQ(r.frames.size(), 100001u);
  EXPECT_EQ(r.frames.front().start.line, 3u);
  EXPECT_EQ(r.frames.back().start.line, 2u);
  // The uncatchable MemoryError unwinds the same way.
  RunHarness tight;
  tight.recursion_limit(1000000).memory_limit(4000000);
  RunOutcome m = tight.run("def g(n):\n    return g(n + 1)\ng(0)");
  EXPECT_EQ(m.type, "MemoryError");
  EXPECT_GT(m.frames.size(), 1000u);
}

// An uncatchable error raised inside a call that native code runs to
// completion (a key function, a dunder method), fifty frames deep, leaves
// that call's frames only; the native caller raises it on through the frames
// below. The deadline ends the loop without unwinding, the memory bound by
// unwinding.
TEST(Frames, UncatchableErrorsLeaveNestedCallsThroughTheirCallers) {
  const std::string spin = "def g(n=50):\n    if n:\n        return g(n - 1)\n    while True:\n        pass\n";
  const std::string deep = "def g():\n    return g()\n";
  const char* callers[] = {
      "def f():\n    return sorted([1, 2], key=lambda v: g())\nf()",
      "def f():\n    return max([1, 2], key=lambda v: g())\ntry:\n    f()\nexcept BaseException:\n    pass",
      "def f():\n    return list(map(lambda v: g(), [1, 2]))\nf()",
      "def f():\n    return list(filter(lambda v: g(), [1, 2]))\nf()",
      "def f(d=0):\n    return sorted([1, 2], key=lambda v: g() + d)\nf()",
      "class C:\n    def __eq__(self, o):\n        return g()\ndef f():\n    return C() == C()\nf()",
      "class C:\n    def __init__(self):\n        g()\ndef f():\n    return [C() for _ in range(2)]\nf()",
  };
  for (const char* caller : callers) {
    RunHarness timed;
    timed.time_limit_ms(100);
    RunOutcome t = timed.run(spin + caller);
    EXPECT_EQ(t.type, "TimeoutError") << caller << ": " << t.summary();
    RunHarness tight;
    tight.recursion_limit(100000).memory_limit(4000000);
    RunOutcome m = tight.run(deep + caller);
    EXPECT_EQ(m.type, "MemoryError") << caller << ": " << m.summary();
    ASSERT_FALSE(m.frames.empty()) << caller;
    EXPECT_EQ(m.frames.front().frame_name, std::nullopt) << caller;  // the module's call of f
    // and f's own call of the native operation that ran the failing code.
    ASSERT_GE(m.frames.size(), 2u) << caller;
    EXPECT_EQ(m.frames[1].frame_name, "f") << caller;
  }
}

// A host may set a recursion limit far beyond what a thread's stack can
// follow in native code: Python frames still go that deep, but nested
// comparisons, hashes, reprs and dumps stop at a fixed native depth.
TEST(Frames, NativeNestingStopsBelowAHostsRecursionLimit) {
  const std::string deep = "d = 0\ne = 0\nfor _ in range(20000):\n    d = (d,)\n    e = (e,)\n";
  const struct {
    std::string tail;
    std::string expected;
  } cases[] = {
      {"r = repr(d)\n(len(r), r[990:1010])", "ok (3003, '((((((((((...,),),),')"},
      {"d == e", "RecursionError: maximum recursion depth exceeded"},
      {"d < e", "RecursionError: maximum recursion depth exceeded"},
      {"hash(d)", "RecursionError: maximum recursion depth exceeded"},
      {"d in [e]", "RecursionError: maximum recursion depth exceeded"},
      {"import json\njson.dumps(d)", "RecursionError: maximum recursion depth exceeded"},
      {"{d: 1}", "RecursionError: maximum recursion depth exceeded"},
      {"def f(n):\n    return f(n - 1) if n else 0\nf(20000)", "ok 0"},
  };
  for (const auto& c : cases) {
    RunHarness h;
    h.recursion_limit(1000000);
    EXPECT_EQ(h.run(deep + c.tail).summary(), c.expected) << c.tail;
  }
}

// Shared structure that nests 100 levels deep, two branches at each: a walk
// over it meets 2^100 containers of two items each, none long enough for a
// per-container deadline check, and must still end at the run's deadline.
TEST(Frames, NarrowDeepWalksStopAtTheDeadline) {
  const std::string shared =
      "d = 0\ne = 0\nt = 0\nu = 0\nfor _ in range(100):\n    d = [d, d]\n    e = [e, e]\n    t = (t, t)\n"
      "    u = (u, u)\n";
  // A repr cut short by the deadline returns; the loop after it meets the
  // run's own check.
  for (const char* walk :
       {"d == e", "d < e", "d < d", "t == u", "d in [e]", "[d].count(e)", "r = repr(d)\nwhile True:\n    pass",
        "r = str(t)\nwhile True:\n    pass", "r = f'{d}'\nwhile True:\n    pass"}) {
    RunHarness h;
    h.time_limit_ms(100);
    const RunOutcome r = h.run(shared + walk);
    EXPECT_EQ(r.type, "TimeoutError") << walk << ": " << r.summary();
  }
}

// A return releases its frame's locals from the top down whichever way the
// frame was entered and left: the slots they free are taken again last
// freed first, so the ids of the next three objects tell the order (a
// method's receiver made for the call goes last). A key function's frame
// returns to native code, through the general return.
TEST(Frames, AReturnReleasesItsLocalsFromTheTopDown) {
  const auto body = [](const std::string& indent) {
    std::string out;
    for (const char* line :
         {"a = [n]", "s = 'x' * n", "b = n + 1", "c = (a, n)", "ids.append((id(a), id(s), id(c)))", "return n"}) {
      out += indent + line + "\n";
    }
    return out;
  };
  const std::string head =
      "ids = []\ndef f(n, k=0):\n" + body("    ") + "class C:\n    def m(self, n):\n" + body("        ");
  const std::string tail =
      "x = [0]\ny = [0, 1]\nz = [0, 1, 2]\n[ids[0].index(id(v)) if id(v) in ids[0] else -1 for v in (x, y, z)]";
  const struct {
    const char* call;
    const char* expected;
  } cases[] = {
      {"f(3)", "ok [0, 1, 2]"},
      {"f(3, 4)", "ok [0, 1, 2]"},
      {"c = C()\nc.m(3)", "ok [0, 1, 2]"},
      {"C().m(3)", "ok [-1, 0, 1]"},
      {"sorted([3], key=f)", "ok [0, 1, 2]"},
      {"(lambda: f(3))()", "ok [0, 1, 2]"},
  };
  for (const auto& c : cases) {
    RunHarness h;
    EXPECT_EQ(h.run(head + c.call + "\n" + tail).summary(), c.expected) << c.call;
  }
}

// The values a returning frame leaves in its region, references or not and
// wherever they stand, are released once each (the harness audits every
// finished heap) and the returned value survives its own local.
TEST(Frames, ReturnsReleaseEveryKindOfRegion) {
  expect_programs({
      {"def f(a, b):\n    return a + b\nf(1, 2)", "ok 3"},
      {"def f(a, b):\n    x = [a]\n    return b\nf(1, 2)", "ok 2"},
      {"def f(a, b):\n    x = 1\n    return a\nf([1], 2)", "ok [1]"},
      {"def f(a):\n    x = [a]\n    y = 2\n    return x\nf(1)", "ok [1]"},
      // A reference that only loses a count above one the return frees.
      {"g = [0]\ndef f(a):\n    x = [a]\n    y = g\n    return a\n(f(1), g)", "ok (1, [0])"},
      {"def f():\n    x = [1]\n    return x\nf() + f()", "ok [1, 1]"},
      {"def f(a, b, c):\n    return [a, b, c]\nf('s', (1,), [2])", "ok ['s', (1,), [2]]"},
      {"class C:\n    def m(self, a):\n        t = (a,)\n        return self\nc = C()\nc.m(1) is c", "ok True"},
      {"def f(n):\n    if n == 0:\n        return []\n    r = f(n - 1)\n    r.append([n])\n    return r\nf(3)",
       "ok [[1], [2], [3]]"},
      {"def f():\n    pass\nf()", "ok None"},
      {"def g():\n    return [1]\ndef f(a):\n    b = g()\n    return len(b) + a\nf(1)", "ok 2"},
  });
}

// A function that native code calls for each item (a key, map's and
// filter's function) hands its value back with the caller's operands
// beneath the native call as they were, whatever kind of function it is and
// however it ends: by a return from inside a loop, by an error caught in it
// or around the call, or as a class whose instance its __init__ leaves.
TEST(Frames, NativeCallsOfFunctionsLeaveTheCallerAsItWas) {
  const std::string f = "def f(v):\n    for i in range(v):\n        return i + 10\n    return -1\n";
  const std::string bad = "def bad(v):\n    if v == 2:\n        raise KeyError(str(v))\n    return v\n";
  const std::string caught = "out = []\nfor xs in ([1, 2], [3]):\n    try:\n        out.append(";
  const std::string after = ")\n    except KeyError as e:\n        out.append(('err', e.args[0]))\nout";
  expect_programs({
      {"(1, 2) + (sum(map(lambda v: v * 2, [1, 2, 3])), 3)", "ok (1, 2, 12, 3)"},
      {"[10, sorted([3, 1, 2], key=lambda v: -v), 20]", "ok [10, [3, 2, 1], 20]"},
      {"[max([1, 5, 3], key=lambda v: -v), min('bca', key=ord), 7]", "ok [1, 'a', 7]"},
      {"(list(filter(lambda v: v % 2, range(7))), list(filter(None, [0, 2])))", "ok ([1, 3, 5], [2])"},
      {f + "[list(map(f, [0, 3])), sorted([0, 3, 2], key=f)]", "ok [[-1, 10], [0, 3, 2]]"},
      {"sorted([[3, 1], [2]], key=lambda xs: sum(map(lambda v: v * v, xs)))", "ok [[2], [3, 1]]"},
      {"def mk(n):\n    return lambda v: v + n\n[list(map(mk(1), [1, 2])), sorted([2, 1], key=mk(0))]",
       "ok [[2, 3], [1, 2]]"},
      {"def f(v, k=3):\n    return v * k\n(list(map(f, [1, 2])), list(map(f, [1], [2])))", "ok ([3, 6], [2])"},
      {"(list(map(str, [1, 2])), list(map(pow, [2, 3], [3, 2])))", "ok (['1', '2'], [8, 9])"},
      {"(sorted(['ab', 'c', [1, 2, 3]], key=len), list(map(len, ['', 'ab'])), min([-3, 2], key=abs), "
       "list(filter(len, ['', 'a'])))",
       "ok (['c', 'ab', [1, 2, 3]], [0, 2], 2, ['a'])"},
      {"[1, sorted([1], key=len)]", "TypeError: object of type 'int' has no len()"},
      {"class C:\n    def __init__(self, v):\n        self.v = v\n[c.v for c in map(C, [1, 2])]", "ok [1, 2]"},
      {bad + caught + "list(map(bad, xs))" + after, "ok [('err', '2'), [3]]"},
      {bad + caught + "list(filter(bad, xs))" + after, "ok [('err', '2'), [3]]"},
      {bad + caught + "sorted(xs, key=bad)" + after, "ok [('err', '2'), [3]]"},
      {bad + caught + "max(xs, key=bad)" + after, "ok [('err', '2'), 3]"},
      {"def g(v):\n    try:\n        return {}[v]\n    except KeyError:\n        return -v\nsorted([1, 3, 2], key=g)",
       "ok [3, 2, 1]"},
      // Closures and functions with defaults: a parameter's cell, a
      // captured cell, an unused default.
      {"def run(d):\n    def key(v):\n        f = lambda: v * 2\n        return f() - d\n"
       "    return (sorted([5, 1, 4], key=key), list(map(key, [1])), list(filter(key, [0, 2])), max([1, 5], key=key))\n"
       "run(3)",
       "ok ([1, 4, 5], [-1], [0, 2], 5)"},
      {"def k(v=2):\n    return -v\n(sorted([1, 3, 2], key=k), min([1, 3], key=k))", "ok ([3, 2, 1], 3)"},
      {"def run(d):\n    def bad(v):\n        return {}[v + d]\n    try:\n        return sorted([1], key=bad)\n"
       "    except KeyError:\n        return [len([1, 2]), 'caught']\nrun(1)",
       "ok [2, 'caught']"},
  });
}

TEST(Frames, SimpleCallsAllocateNothing) {
  RunHarness h;
  uint64_t slots_used = 0;
  set_finished_heap_observer([&](Heap& heap) {
    slots_used = heap.next_id();
    testing::audit_finished_heap(heap);
  });
  EXPECT_EQ(h.run("def f(a, b):\n    return a\ni = 0\nwhile i < 100000:\n    f(i, i)\n    i += 1\ni").summary(),
            "ok 100000");
  // Slot 0 is the shared empty tuple; a call takes no slot of its own.
  EXPECT_LE(slots_used, 2u);
}

TEST(Functions, ClosuresDefaultsAndCoroutines) {
  expect_programs({
      {"def outer():\n    def inner():\n        return v\n    r = inner()\n    v = 1\n    return r\nouter()",
       "NameError: cannot access free variable 'v' where it is not associated with a value in enclosing scope"},
      {"def g(a=[]):\n    a += [1]\n    return a\ng()\ng()", "ok [1, 1]"},
      {"def f(x):\n    return lambda: x\nf(5)()", "ok 5"},
      {"def f():\n    v = 1\n    g = lambda: v\n    v = 2\n    return g()\nf()", "ok 2"},
      {"def mk():\n    n = 0\n    def inc():\n        nonlocal n\n        n += 1\n        return n\n    def get():\n"
       "        return n\n    return inc, get\ninc, get = mk()\ninc()\ninc()\nget()",
       "ok 2"},
      {"async def f(a):\n    pass\nf()", "TypeError: f() missing 1 required positional argument: 'a'"},
      {"x = []\nasync def f():\n    x += [1]\nc = f()\nx", "ok []"},
      {"def deco(f):\n    return lambda: f() + 1\n@deco\ndef g():\n    return 1\ng()", "ok 2"},
      {"def f(): pass\nf()", "ok None"},
      {"f = 5\nf()", "TypeError: 'int' object is not callable"},
      {"ValueError('x')", "ok ValueError('x')"},
      {"ValueError(1)",
       "RuntimeError: Internal error in tesk: exceptions can only be called with zero or one "
       "string argument"},
  });
}

TEST(Classes, InstantiationAndInit) {
  expect_programs({
      {"class A:\n    def __init__(self):\n        return 1\nA()",
       "TypeError: __init__() should return None, not 'int'"},
      {"class A:\n    def __init__(self):\n        return 1\ntry:\n    A()\nexcept TypeError:\n    r = 'caught'\nr",
       "ok 'caught'"},
      {"class A:\n    async def __init__(self):\n        pass\nA()",
       "TypeError: __init__() should return None, not 'coroutine'"},
      {"class A:\n    def __call__(self):\n        return 1\nA()()", "TypeError: 'A' object is not callable"},
      {"class A:\n    pass\nA(x=1)", "TypeError: A() takes no arguments"},
      {"class C:\n    pass\nC.__name__", "ok 'C'"},
      {"class C:\n    __name__ = 'D'\nC.__name__", "ok 'C'"},
      {"class C:\n    pass\nC.__name__()", "TypeError: 'str' object is not callable"},
      {"class A:\n    def __init__(self, a, b=2):\n        self.s = a + b\nA(1).s", "ok 3"},
      {"class A:\n    def __init__(self, a):\n        pass\nA()",
       "TypeError: __init__() missing 1 required positional argument: 'a'"},
      {"type('A', (), {'x': 1}).x", "ok 1"},
      {"type('A', (), {}).__doc__", "ok None"},
      {"type('A', (), {'__doc__': 'd'}).__doc__", "ok 'd'"},
      {"type('A', (int,), {})", "TypeError: type() bases are not supported"},
      {"type('A', (), {1: 2})", "TypeError: non-string key (int) in the namespace of class 'A'"},
      {"type(1, (), {})", "TypeError: type.__new__() argument 1 must be str, not int"},
      {"type(None, (), {})", "TypeError: type.__new__() argument 1 must be str, not None"},
      {"type('A', [], {})", "TypeError: type.__new__() argument 2 must be tuple, not list"},
      {"type('A', (), [])", "TypeError: type.__new__() argument 3 must be dict, not list"},
      {"type()", "TypeError: type() takes 1 or 3 arguments"},
      {"type(5, x=1)", "TypeError: type() takes no keyword arguments"},
      {"type('A', (), {}, x=1)", "TypeError: A.__init_subclass__() takes no keyword arguments"},
      {"(type(5) is int, type(ValueError('x')) is ValueError)", "ok (True, True)"},
      {"class A:\n    pass\na = A()\n(type(a) is A, a.__class__ is A, type(A()) is type(a))", "ok (True, True, True)"},
      {"object()", "TypeError: cannot create 'object' instances"},
  });
}

// A call site of a class with no __init__ makes bare instances until a
// class namespace is written: one that gains an __init__ (by assignment,
// setattr or the dataclass decorator) runs it from the next call, a write
// that leaves none changes nothing, and a class made in the slot of one
// freed is called as itself.
TEST(Classes, CallsWithoutInitSeeEveryClassWrite) {
  const std::string c =
      "class C:\n"
      "    pass\n"
      "def init(self):\n"
      "    self.v = 'init'\n"
      "def calls(k, change):\n"
      "    out = []\n"
      "    for i in range(3):\n"
      "        out.append(getattr(k(), 'v', 'bare'))\n"
      "        if i == 0:\n"
      "            change()\n"
      "    return out\n";
  expect_programs({
      {c + "def change():\n    C.__init__ = init\ncalls(C, change)", "ok ['bare', 'init', 'init']"},
      {c + "calls(C, lambda: setattr(C, '__init__', init))", "ok ['bare', 'init', 'init']"},
      {c + "def change():\n    C.x = 1\ncalls(C, change)", "ok ['bare', 'bare', 'bare']"},
      {c + "def change():\n    C.__init__ = 5\ncalls(C, change)", "TypeError: 'int' object is not callable"},
      {c + "from dataclasses import dataclass\nclass D:\n    v: int\ncalls(D, lambda: dataclass(D))",
       "TypeError: D.__init__() missing 1 required positional argument: 'v'"},
      {c + "calls(C, lambda: None)\nC(1)", "TypeError: C() takes no arguments"},
      {"def make(flag):\n"
       "    if flag:\n"
       "        class K:\n"
       "            def __init__(self):\n"
       "                self.v = 'init'\n"
       "    else:\n"
       "        class K:\n"
       "            pass\n"
       "    return K\n"
       "[getattr(make(i // 2 % 2)(), 'v', 'bare') for i in range(8)]",
       "ok ['bare', 'bare', 'init', 'init', 'bare', 'bare', 'init', 'init']"},
  });
}

TEST(Attributes, ReadsStoresAndMethods) {
  const std::string c = "class C:\n    x = 0\n    def m(self, y):\n        return y + 1\no = C()\n";
  expect_programs({
      {c + "(o.m(1), o.m is o.m, C.m(o, 1))", "ok (2, False, 2)"},
      {c + "o.x = 1\n(o.x, C.x)", "ok (1, 0)"},
      {c + "o.f = lambda y: y\no.f(3)", "ok 3"},
      {c + "C.g = lambda s, y: y\no.g(4)", "ok 4"},
      {c + "m = o.m\nm(5)", "ok 6"},
      {c + "o.m = lambda y: y * 10\no.m(2)", "ok 20"},
      {c + "o.__class__().m(1)", "ok 2"},
      {c + "C.nope", "AttributeError: type object 'C' has no attribute 'nope'"},
      {c + "o.nope", "AttributeError: 'C' object has no attribute 'nope'"},
      {c + "o.nope()", "AttributeError: 'C' object has no attribute 'nope'"},
      {c + "C.nope()", "AttributeError: type object 'C' has no attribute 'nope'"},
      {"(5).x = 1", "AttributeError: 'int' object has no attribute 'x' and no __dict__ for setting new attributes"},
      {"def f(): pass\nf.x = 1",
       "AttributeError: 'function' object has no attribute 'x' and no __dict__ for setting new attributes"},
      {"(5).bit_length()", "AttributeError: 'int' object has no attribute 'bit_length'"},
      {"(10**30).bit_length()", "AttributeError: 'int' object has no attribute 'bit_length'"},
      {"(5).real", "AttributeError: 'int' object has no attribute 'real'"},
      {"int.__name__", "ok 'int'"},
      {"int.real", "AttributeError: type object 'int' has no attribute 'real'"},
      {"int.from_bytes(b'')", "AttributeError: type object 'int' has no attribute 'from_bytes'"},
      {"ValueError.__name__", "AttributeError: 'type' object has no attribute '__name__'"},
      {"'abc'.nope()", "AttributeError: 'str' object has no attribute 'nope'"},
  });
}

TEST(Attributes, MissingClassAttributeHidesTheCaret) {
  RunHarness h;
  RunOutcome r = h.run("class C:\n    pass\nC.nope");
  ASSERT_FALSE(r.frames.empty());
  EXPECT_TRUE(r.frames.back().hide_caret);
  RunHarness instance;
  r = instance.run("class C:\n    pass\nC().nope");
  ASSERT_FALSE(r.frames.empty());
  EXPECT_FALSE(r.frames.back().hide_caret);
}

// Stores through a local, an operand and an augmented store whose cache
// entries answer: the value each replaces is released before the
// instance's reference, whether that release frees it, and an instance the
// stack alone holds is freed after the store. Attributes added past the
// slot's two grow the instance's block. The audit finds every replaced
// value, instance and block freed when the run ends.
TEST(Attributes, CachedStoresReleaseWhatTheyReplaceOnce) {
  const std::string c =
      "class P:\n"
      "    def __init__(self, n):\n"
      "        self.items = [n]\n"
      "        self.name = 'p' + str(n)\n"
      "        self.pair = (n, [n])\n"
      "def relabel(p, i):\n"
      "    p.name = p.name + str(i)\n"
      "    p.items = p.items + [i]\n"
      "    p.pair = (i, p.items)\n"
      "    p.items += [i]\n"
      "    p.pair += (p.name,)\n"
      "    return p\n";
  expect_programs({
      {c + "ps = [P(k) for k in range(2)]\nfor i in range(6):\n    relabel(ps[i % 2], i)\n"
           "[(p.name, p.items, p.pair) for p in ps]",
       "ok [('p0024', [0, 0, 0, 2, 2, 4, 4], (4, [0, 0, 0, 2, 2, 4, 4], 'p0024')), "
       "('p1135', [1, 1, 1, 3, 3, 5, 5], (5, [1, 1, 1, 3, 3, 5, 5], 'p1135'))]"},
      {c + "def alone(n):\n    P(n).items += [n]\n    P(n).name = [n]\n    relabel(P(n), n).pair += (n,)\n"
           "    return P(n).pair\n[alone(i) for i in range(4)][3]",
       "ok (3, [3])"},
      {c + "class Q:\n    __init__ = P.__init__\nfor i in range(4):\n    o = [P, Q][i % 2](i)\n    o.extra = o\n"
           "    o.items += o.items\n(type(o).__name__, o.items, o.extra is o)",
       "ok ('Q', [3, 3], True)"},
  });
}

// Reads and updates whose cache entries answer, of an instance that only
// the stack holds (made by the expression) and of one a local holds: the
// attribute read is taken before the instance's reference goes, the
// instance freed then takes its attributes with it, and an update of a
// number attribute drops the instance last. Each site runs four times, so
// that all but the first take the cached path; the audit finds every
// instance freed when the run ends.
TEST(Attributes, CachedReadsAndUpdatesDropTheInstanceLast) {
  const std::string c =
      "class P:\n"
      "    def __init__(self, n):\n"
      "        self.n = n\n"
      "        self.items = [n]\n"
      "        self.name = 'p' + str(n)\n"
      "    def bump(self, d):\n"
      "        self.n += d\n"
      "        self.items += [d]\n"
      "        return self.n\n";
  expect_programs({
      {c + "[P(i).items for i in range(4)]", "ok [[0], [1], [2], [3]]"},
      {c + "[P(i).name + P(i).name for i in range(4)][3]", "ok 'p3p3'"},
      {c + "def f(i):\n    P(i).n += 1\n    P(i).items += [i]\n    return P(i).n\n[f(i) for i in range(4)]",
       "ok [0, 1, 2, 3]"},
      {c + "[P(i).bump(i) for i in range(4)]", "ok [0, 2, 4, 6]"},
      {c + "p = P(1)\nfor i in range(4):\n    p.bump(i)\n    q = p.items\n(p.n, q, p.name)",
       "ok (7, [1, 0, 1, 2, 3], 'p1')"},
      {c + "ps = [P(i) for i in range(4)]\nfor p in ps:\n    p.n = p.name\n    p.n += '!'\n[p.n for p in ps]",
       "ok ['p0!', 'p1!', 'p2!', 'p3!']"},
  });
}

// o.x += k and o.x -= k run whole where the attribute and k are ints and
// the sum fits; every other case takes the instructions, each site run
// more than once so that its cache entries answer: k read by each form of
// a local's read, a sum past the int range either way, a bool, a float and
// a str, an unbound k, and an instance of a frozen dataclass at a site
// whose store entry another class filled (the store must still refuse).
TEST(Attributes, IntUpdatesRunWholeOnlyWhereTheInstructionsWould) {
  const std::string p = "class P:\n    def __init__(self, n):\n        self.n = n\n";
  const std::string bump = "def bump(o, d):\n    for _ in range(3):\n        o.n += d\n    return o.n\n";
  const std::string drop =
      "def drop(o, d):\n    for _ in range(3):\n        o.n -= d\n        o.n -= 1\n    return o.n\n";
  expect_programs({
      {"class Q:\n"
       "    def __init__(self):\n"
       "        self.a = 0\n"
       "        self.b = 10\n"
       "        self.c = 0\n"
       "    def run(self, k):\n"
       "        w, x, y, z = 2, 3, 4, 5\n"
       "        for i in range(4):\n"
       "            self.a += 1\n"
       "            self.b -= k\n"
       "            self.c += z\n"
       "            self.a += i\n"
       "        return (self.a, self.b, self.c, w + x + y)\n"
       "Q().run(3)",
       "ok (10, -2, 20, 9)"},
      {p + bump + "[bump(P(2**63 - 2), 1), bump(P(-2**63 + 1), -1), bump(P(5), -7)]",
       "ok [9223372036854775809, -9223372036854775810, -16]"},
      {p + drop + "[drop(P(-2**63 + 4), 0), drop(P(2**63 - 1), -2), drop(P(0), 2)]",
       "ok [-9223372036854775807, 9223372036854775810, -9]"},
      {p + bump + "[bump(P(0), True), bump(P(1), 0.5), bump(P(True), 1), bump(P(2), 2)]", "ok [3, 2.5, 4, 8]"},
      {p + bump + "bump(P(1), 1)\nbump(P('s'), 1)", "TypeError: can only concatenate str (not \"int\") to str"},
      {p + "def f(o, i):\n    if i:\n        k = 1\n    o.n += k\n    return o.n\no = P(0)\n"
           "[f(o, 1) for _ in range(3)]\nf(o, 0)",
       "UnboundLocalError: cannot access local variable 'k' where it is not associated with a value"},
      {"from dataclasses import dataclass\n" + p +
           "@dataclass(frozen=True)\nclass F:\n    n: int\n"
           "def bump(o):\n    o.n += 1\n    return o.n\nout = []\n"
           "for o in [P(1), P(2), F(3), P(4), F(5)]:\n"
           "    try:\n        out.append(bump(o))\n    except AttributeError:\n        out.append(('frozen', o.n))\n"
           "out",
       "ok [2, 3, ('frozen', 3), 5, ('frozen', 5)]"},
  });
}

// One call site runs a method three times, its class written after the
// first call: the site's cached method answers only while the class holds
// it. Each way a class namespace is written has a row: a store on the
// class, setattr, the dataclass decorator's own names, and a class made in
// the slot of one freed (whose method the site had cached for the same
// layout).
TEST(Attributes, CachedMethodsSeeEveryClassWrite) {
  const std::string c =
      "class C:\n"
      "    def m(self):\n"
      "        return 'old'\n"
      "def new(self):\n"
      "    return 'new'\n"
      "def calls(o, change):\n"
      "    out = []\n"
      "    for i in range(3):\n"
      "        try:\n"
      "            out.append(o.m())\n"
      "        except TypeError as e:\n"
      "            out.append(str(e))\n"
      "        if i == 0:\n"
      "            change()\n"
      "    return out\n";
  expect_programs({
      {c + "def change():\n    C.m = new\ncalls(C(), change)", "ok ['old', 'new', 'new']"},
      {c + "calls(C(), lambda: setattr(C, 'm', new))", "ok ['old', 'new', 'new']"},
      {c + "def change():\n    C.m = 5\ncalls(C(), change)",
       "ok ['old', \"'int' object is not callable\", \"'int' object is not callable\"]"},
      // Writes that leave the method in place keep it.
      {c + "def change():\n    C.x = 1\n    C.m = C.m\ncalls(C(), change)", "ok ['old', 'old', 'old']"},
      {c + "o = C()\ndef change():\n    type(o).m = new\n(calls(o, change), C().m())",
       "ok (['old', 'new', 'new'], 'new')"},
      {"from dataclasses import dataclass\n"
       "class D:\n"
       "    def __dataclass_fields__(self):\n"
       "        return 'method'\n"
       "o = D()\n"
       "out = []\n"
       "for i in range(3):\n"
       "    try:\n"
       "        out.append(o.__dataclass_fields__())\n"
       "    except TypeError as e:\n"
       "        out.append(str(e))\n"
       "    if i == 0:\n"
       "        dataclass(D)\n"
       "out",
       "ok ['method', \"'dict' object is not callable\", \"'dict' object is not callable\"]"},
      // Every second class is made and freed with no call, so that the
      // site's next class takes the slot of the last class it called.
      {"def make(flag):\n"
       "    if flag:\n"
       "        class K:\n"
       "            def m(self):\n"
       "                return 'b'\n"
       "    else:\n"
       "        class K:\n"
       "            def m(self):\n"
       "                return 'a'\n"
       "    return K\n"
       "def use(flag, calling):\n"
       "    o = make(flag)()\n"
       "    return o.m() if calling else None\n"
       "[use(i // 2 % 2, i % 2 == 0) for i in range(8)]",
       "ok ['a', None, 'b', None, 'a', None, 'b', None]"},
  });
}

// One read site takes a class constant through self four times, the class
// changed after the second read: the site's kept value answers only while
// the class holds it. A row for each change: a store on the class and by
// setattr, a write of another name, an instance attribute that shadows
// it, a function or a heap value bound in its place (which the kept value
// never stands for), a store of the same value, and a class made in the
// slot of one freed, of the same layout, whose constant differs.
TEST(Attributes, CachedClassConstantsSeeEveryClassWrite) {
  const std::string c =
      "class C:\n"
      "    K = 1\n"
      "    def __init__(self):\n"
      "        self.a = 0\n"
      "    def reads(self, change):\n"
      "        out = []\n"
      "        for i in range(4):\n"
      "            out.append(self.K)\n"
      "            if i == 1:\n"
      "                change(self)\n"
      "        return out\n"
      "def new(self):\n"
      "    return 'f'\n";
  expect_programs({
      {c + "def change(o):\n    C.K = 2\nC().reads(change)", "ok [1, 1, 2, 2]"},
      {c + "C().reads(lambda o: setattr(C, 'K', 'two'))", "ok [1, 1, 'two', 'two']"},
      {c + "def change(o):\n    C.Z = 9\nC().reads(change)", "ok [1, 1, 1, 1]"},
      {c + "def change(o):\n    o.K = 'own'\nC().reads(change)", "ok [1, 1, 'own', 'own']"},
      {c + "def change(o):\n    C.K = new\nr = C().reads(change)\n(r[:2], r[2](), r[3]())", "ok ([1, 1], 'f', 'f')"},
      {c + "def change(o):\n    C.K = [3]\nC().reads(change)", "ok [1, 1, [3], [3]]"},
      {c + "def change(o):\n    C.K = C.K\nC().reads(change)", "ok [1, 1, 1, 1]"},
      // Every second class is made and freed with no read, so that the
      // site's next class takes the slot of the last class it read; each
      // class read is read twice, so that the site keeps its value.
      {"def make(flag):\n"
       "    if flag:\n"
       "        class K:\n"
       "            V = 'b'\n"
       "    else:\n"
       "        class K:\n"
       "            V = 'a'\n"
       "    return K\n"
       "def use(flag, reading):\n"
       "    o = make(flag)()\n"
       "    return [o.V for _ in range(2)] if reading else None\n"
       "[use(i // 2 % 2, i % 2 == 0) for i in range(8)]",
       "ok [['a', 'a'], None, ['b', 'b'], None, ['a', 'a'], None, ['b', 'b'], None]"},
  });
}

TEST(Dunders, EqualityHashingAndMembership) {
  const std::string five = "class A:\n    def __eq__(self, o):\n        return 5\na = A()\nb = A()\n";
  expect_programs({
      {five + "(a == b, a != b)", "ok (5, False)"},
      {five + "assert a == b\n[a] == [b]", "ok True"},
      {"class C:\n    __contains__ = None\n1 in C()", "TypeError: 'C' object is not a container"},
      {"class C:\n    def __contains__(self, x):\n        return x > 2\n(3 in C(), 1 in C(), 1 not in C())",
       "ok (True, False, True)"},
      {"class C:\n    def __eq__(self, o):\n        return True\n{C()}",
       "TypeError: cannot use 'C' as a set element (unhashable type: 'C')"},
      {"class C:\n    def __hash__(self):\n        return 'x'\n{C()}",
       "TypeError: __hash__ method should return an integer, not str"},
      {"class C:\n    def __init__(self, x):\n        self.x = x\nclass K:\n    __eq__ = C\n(K() == 7).x", "ok 7"},
      {"class A:\n    pass\na = A()\n(a == a, a == A(), a != a)", "ok (True, False, False)"},
      {"class E:\n    def __eq__(self, o):\n        return NotImplemented\nE() == 1", "ok False"},
      {"class E:\n    def __eq__(self, o):\n        return NotImplemented\nif E() == E():\n    pass", "ok None"},
      {"if NotImplemented:\n    pass", "TypeError: NotImplemented should not be used in a boolean context"},
      {"class A:\n    pass\n1 if A() else 0", "ok 1"},
  });
}

TEST(Dunders, NestedRunsAreBoundedAndCannotPause) {
  const std::string chain =
      "class C:\n    def __init__(self, n):\n        self.n = n\n    def __eq__(self, o):\n"
      "        return C(self.n - 1) == o if self.n else True\n";
  const std::string keyed =
      "class C:\n    def __init__(self, n):\n        self.n = n\n    def __eq__(self, o):\n"
      "        return C(self.n - 1) == o if self.n else sorted([-2, 1], key=abs) == [1, -2]\n";
  expect_programs({
      {chain + "C(11) == 0", "ok True"},
      {chain + "C(12) == 0", "RecursionError: maximum recursion depth exceeded"},
      // A builtin called for each item takes a level as any callee does.
      {keyed + "C(10) == 0", "ok True"},
      {keyed + "C(11) == 0", "RecursionError: maximum recursion depth exceeded"},
      {"class C:\n    def __eq__(self, o):\n        return foo()\nC() == 1",
       "NotImplementedError: __eq__: external function 'foo' is not yet supported in this context"},
      {"class C:\n    def __eq__(self, o):\n        try:\n            return foo()\n        except "
       "NotImplementedError:\n"
       "            return 'inside'\nC() == 1",
       "ok 'inside'"},
      {"class C:\n    def __eq__(self, o):\n        return zz\nC() == 1", "NameError: name 'zz' is not defined"},
      {"class C:\n    def __hash__(self):\n        raise KeyError('h')\n{C()}", "KeyError: h"},
      // A class called by native code: its instance waits beneath __init__
      // and goes when the call fails.
      {"class C:\n    def __init__(self, x):\n        raise KeyError('k')\nclass K:\n    __eq__ = C\nK() == 7",
       "KeyError: k"},
      {"class C:\n    def __init__(self, x):\n        return 5\nclass K:\n    __eq__ = C\nK() == 7",
       "TypeError: __init__() should return None, not 'int'"},
  });
  // A refused pause gives its call id back: the host's first pause is 0.
  RunHarness ids;
  RunOutcome refused = ids.run(
      "class C:\n    def __eq__(self, o):\n        try:\n            foo()\n        except NotImplementedError:\n"
      "            return True\ndef g():\n    return bar()\nC() == 1\ng()");
  ASSERT_EQ(refused.pauses.size(), 1u);
  EXPECT_EQ(refused.pauses[0].name, "bar");
  EXPECT_EQ(refused.pauses[0].call_id, 0u);
  RunHarness h;
  h.on_call_return("foo", [] { return TeskObject::integer(10); });
  RunOutcome r = h.run("def g():\n    return foo(2) + 1\ng()");
  EXPECT_EQ(r.summary(), "ok 11");
  ASSERT_EQ(r.pauses.size(), 1u);
  EXPECT_EQ(r.pauses[0].name, "foo");
  EXPECT_EQ(r.pauses[0].args, std::vector<std::string>{"2"});
  EXPECT_EQ(r.pauses[0].call_id, 0u);
}

TEST(With, EnterAndExitOfInstances) {
  const std::string both =
      "log = []\nclass M:\n    def __enter__(self):\n        global log\n        log += ['enter']\n        return 'v'\n"
      "    def __exit__(self, t, v, tb):\n        global log\n        log += [(t, v, tb)]\n";
  expect_programs({
      {"class M:\n    def __exit__(self, t, v, tb):\n        pass\nwith M():\n    pass",
       "TypeError: 'M' object does not support the context manager protocol (missed __enter__ method)"},
      {"class M:\n    def __enter__(self):\n        pass\nwith M():\n    pass",
       "TypeError: 'M' object does not support the context manager protocol (missed __exit__ method)"},
      {"log = []\nclass M:\n    def __enter__(self):\n        return 'v'\n    def __exit__(self, t, v, tb):\n"
       "        global log\n        log += [(t, v, tb)]\nwith M() as x:\n    log += [x]\nlog",
       "ok ['v', (None, None, None)]"},
      {"class M:\n    def __enter__(self):\n        pass\n    def __exit__(self, t, v, tb):\n        return None\n"
       "err = ValueError('x')\ntry:\n    with M():\n        raise err\nexcept ValueError as e:\n    r = e is err\nr",
       "ok True"},
      {"class M:\n    def __enter__(self):\n        pass\n    def __exit__(self, t, v, tb):\n        raise "
       "KeyError('k')\n"
       "try:\n    with M():\n        raise ValueError('x')\nexcept KeyError:\n    r = 'key'\nr",
       "ok 'key'"},
      {"class M:\n    def __enter__(self):\n        pass\n    def __exit__(self, t, v, tb):\n        return 0\n"
       "with M():\n    raise ValueError('x')",
       "ValueError: x"},
      {"[].__enter__()", "AttributeError: 'list' object has no attribute '__enter__'"},
      {"[].__exit__()", "TypeError: __exit__ expected 3 arguments, got 0"},
      {"[].__enter__(1)", "TypeError: __enter__() takes no arguments (1 given)"},
      {"class M:\n    def __exit__(self, *a):\n        return a\nM().__exit__(1, 2)", "ok (1, 2)"},
      {both + "def f():\n    for i in [1, 2]:\n        with M():\n            if i == 1:\n                continue\n"
              "            return i\nf()\nlog",
       "ok ['enter', (None, None, None), 'enter', (None, None, None)]"},
  });
}

}  // namespace
}  // namespace jeq::interp
