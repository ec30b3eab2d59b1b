// The dispatch loop's inline paths under a memory limit: wherever the limit
// falls, a refused block or slot ends the run with its MemoryError and
// leaves no object behind (the harness audits every finished heap).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/memory_sweep.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::run_limited;
using testing::smallest_fit;

// The sweep of the limits below a program's least fit: a few steps' growth.
void expect_refused_below_the_fit(const std::string& source, const std::string& fits_summary) {
  testing::expect_refused_below_the_fit(source, fits_summary, 1500);
}

TEST(LoopPaths, TupleDisplaysRefusedAtEveryAllocation) {
  // Each step builds a list and two tuples, one holding references and one
  // not, so a limit swept in small steps over a few steps' growth refuses
  // each of their blocks and slots in turn.
  const std::string source =
      "keep = []\n"
      "for i in range(300):\n"
      "    keep.append(((i, [i]), (i, -i, 1.5)))\n"
      "len(keep)\n";
  const uint64_t fits = smallest_fit(source);
  ASSERT_NE(fits, 0u) << "the program never fit";
  EXPECT_EQ(run_limited(source, fits).summary(), "ok 300");
  for (uint64_t limit = fits - 1200; limit < fits; limit += 8) {
    const testing::RunOutcome r = run_limited(source, limit);
    EXPECT_EQ(r.type, "MemoryError") << limit << ": " << r.summary();
    EXPECT_TRUE(r.message && r.message->ends_with(" bytes > " + std::to_string(limit) + " bytes"))
        << limit << ": " << r.error_text();
  }
}

// Each loop's iterator is made at once for a list, tuple, set or dict (and
// its views): wherever the limit falls, a refused iterator, pair or item
// ends the run with its MemoryError and leaves nothing behind.
TEST(LoopPaths, ContainerLoopsRefusedAtEveryAllocation) {
  const std::string source =
      "def f(n):\n"
      "    d = {1: [2], 3: (4,)}\n"
      "    s = {(5, 6), (7, 8)}\n"
      "    keep = []\n"
      "    for i in range(n):\n"
      "        for x, y in s:\n"
      "            for k, v in d.items():\n"
      "                keep.append((x, k, [i]))\n"
      "        for k in d:\n"
      "            for v in d.values():\n"
      "                for w in (k, v, [i]):\n"
      "                    keep.append(w)\n"
      "    return len(keep)\n"
      "f(40)\n";
  expect_refused_below_the_fit(source, "ok 640");
}

// A list's or a tuple's loop iterator takes over the stack's reference, a
// range's frees it, and zip's rows over lists go straight into their
// tuples: wherever the limit falls, the refused iterator or row ends the
// run with its MemoryError and gives back every reference it held (the
// audit finds nothing kept), and where it fits the loops see what the
// general path saw, the walked container's last other holder rebound
// included.
TEST(LoopPaths, ListLoopsAndZipRowsRefusedAtEveryAllocation) {
  struct Case {
    const char* source;
    const char* expected;
  };
  // Each refused allocation must be the run's new peak for some limit, so
  // each program keeps more at every step than its loops hold for a while.
  const Case cases[] = {
      {"def f(n):\n"
       "    keep = []\n"
       "    for i in range(n):\n"
       "        for w in [i, [i]]:\n"
       "            keep.append(w)\n"
       "        for x, y in zip([i, [i]], ([i], i)):\n"
       "            keep.append(y)\n"
       "        row = [[i], i]\n"
       "        for w in row:\n"
       "            row = None\n"
       "            keep.append(w)\n"
       "    return len(keep), keep[-6:]\n"
       "f(40)\n",
       "ok (240, [39, [39], [39], 39, [39], 39])"},
      {"def f(n):\n"
       "    keep = []\n"
       "    for i in range(n):\n"
       "        for j in range(i, i + 2):\n"
       "            keep.append([j])\n"
       "    return len(keep), keep[-3:]\n"
       "f(60)\n",
       "ok (120, [[59], [59], [60]])"},
      // A display's tuple and its iterator are charged in one step where
      // both fit; where only the tuple does, the two steps decide apart.
      {"def f(n):\n"
       "    keep = []\n"
       "    for i in range(n):\n"
       "        for d in (i, -i, 2.5):\n"
       "            keep.append([d])\n"
       "        for d in ([i], i):\n"
       "            keep.append(d)\n"
       "    return len(keep), keep[-4:]\n"
       "f(40)\n",
       "ok (200, [[-39], [2.5], [39], 39])"},
  };
  for (const Case& c : cases) {
    expect_refused_below_the_fit(c.source, c.expected);
  }
}

// The drains of short lists and tuples (reversed, list, tuple, sorted) make
// and free their iterator and reserve their vector as the general drain
// does: wherever the limit falls, the refused iterator, vector or result
// ends the run with its MemoryError and the audit finds nothing kept.
TEST(LoopPaths, ShortDrainsRefusedAtEveryAllocation) {
  const std::string source =
      "def f(n):\n"
      "    keep = []\n"
      "    src = [[0], 1, (2,)]\n"
      "    for i in range(n):\n"
      "        keep.append(reversed(src))\n"
      "        keep.append(tuple([i, [i]]))\n"
      "        keep.append(sorted((i, -i)))\n"
      "        for w in reversed(([i], i)):\n"
      "            keep.append(w)\n"
      "    return len(keep), keep[-5:]\n"
      "f(40)\n";
  expect_refused_below_the_fit(source, "ok (200, [[(2,), 1, [0]], (39, [39]), [-39, 39], 39, [39]])");
}

// range(a, b, c) of ints read from a name is placed with no argument pack,
// its pack's charge made and given back around the range: wherever the
// limit falls the run ends with its MemoryError and the audit finds every
// charge given back. Zero, bool and non-int steps keep the general call.
TEST(LoopPaths, RangeOfThreeRefusedAtEveryAllocation) {
  const std::string source =
      "def f(n):\n"
      "    keep = []\n"
      "    for i in range(n):\n"
      "        keep.append(range(i, 5 * i, 3))\n"
      "        keep.append([i])\n"
      "    return len(keep), keep[-2], list(keep[-2])[-3:]\n"
      "f(40)\n";
  expect_refused_below_the_fit(source, "ok (80, range(39, 195, 3), [186, 189, 192])");
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"(range(9, 0, -4), list(range(-3, 3, 2)), range(1, 5, True))", "ok (range(9, 0, -4), [-3, -1, 1], range(1, 5))"},
      {"range(1, 5, 0)", "ValueError: range() arg 3 must not be zero"},
      {"range(1, 5, 1.0)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {"range(1, 2, 3, 4)", "TypeError: range expected at most 3 arguments, got 4"},
  };
  for (const Case& c : cases) {
    testing::RunHarness h;
    EXPECT_EQ(h.run(c.source).summary(), c.expected) << c.source;
  }
}

// map over one iterable charges, for each call, the one-value pack the
// general step grows (with no block): wherever the limit falls, inside the
// function or at the charge, the run ends with its MemoryError and the
// audit finds every charge given back.
TEST(LoopPaths, MapOverOneIterableRefusedAtEveryAllocation) {
  const std::string source =
      "def g(x):\n"
      "    return [x, (x, [x])]\n"
      "def f(n):\n"
      "    keep = []\n"
      "    for i in range(n):\n"
      "        keep.append(map(g, [i, -i]))\n"
      "        keep.append(map(lambda a, b: a - b, (i,), [1]))\n"
      "    return len(keep), keep[-2:]\n"
      "f(30)\n";
  expect_refused_below_the_fit(source, "ok (60, [[[29, (29, [29])], [-29, (-29, [-29])]], [28]])");
}

// The sum of two lists goes from the operator's step straight to the join:
// wherever the limit falls, a refused block or slot raises the MemoryError
// with both operands released, temporaries and lists holding references
// among them, and the audit finds nothing kept.
TEST(LoopPaths, ListSumsRefusedAtEveryAllocation) {
  const std::string source =
      "def f(n):\n"
      "    keep = []\n"
      "    a = [1, 2.5]\n"
      "    for i in range(n):\n"
      "        b = [[i], i]\n"
      "        keep.append(a + b)\n"
      "        keep.append(b[:1] + a[::-1] + [])\n"
      "    return len(keep), keep[-1]\n"
      "f(60)\n";
  expect_refused_below_the_fit(source, "ok (120, [[59], 2.5, 1])");
}

// Unpacks into plain locals straight from a local's list or tuple, or from
// its item by an int key, take one reference per stored item and release
// each replaced value once: the harness's audit finds every object freed,
// even where a target held the container or what held it.
TEST(LoopPaths, UnpacksIntoLocalsKeepEveryReferenceOnce) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"def f(rows):\n"
       "    for _ in range(50):\n"
       "        for i in range(len(rows)):\n"
       "            p, v, m = rows[i]\n"
       "            p[0] += m\n"
       "            v.append(p)\n"
       "    return [(p[0], len(v), v[-1] is p) for p, v, m in rows]\n"
       "f([[[0.5], [], 1.0], ([1], [], 2), [[2.5], [], -1.5]])",
       "ok [(50.5, 50, True), (101, 50, True), (-72.5, 50, True)]"},
      {"def f():\n"
       "    rows = [[[1], (2, [3])]]\n"
       "    rows, b = rows[0]\n"
       "    s = [[4], [5]]\n"
       "    s, t = s\n"
       "    return rows, b, s, t\n"
       "f()",
       "ok ([1], (2, [3]), [4], [5])"},
      {"def f(n):\n"
       "    total = 0\n"
       "    a = b = None\n"
       "    for k in range(n):\n"
       "        pair = ([k], [k, k])\n"
       "        a, b = pair\n"
       "        c, d = pair[0] + b, a\n"
       "        total += len(a) + len(b) + len(c)\n"
       "    return total, a, b, d\n"
       "f(300)",
       "ok (1800, [299], [299, 299], [299])"},
      // A loop's items unpacked by its step: borrowed from the list, tuple
      // or set its iterator holds, whose last other holder is a target.
      {"def f():\n"
       "    rows = [([1], [2]), ([3], [4])]\n"
       "    out = []\n"
       "    for rows, b in rows:\n"
       "        out.append(rows + b)\n"
       "    s = {((5,), (6,))}\n"
       "    for s, t in s:\n"
       "        out.append(s + t)\n"
       "    t = tuple([([7], 8)])\n"
       "    for t, u in t:\n"
       "        out.append(t)\n"
       "    return out, rows, s, t\n"
       "f()",
       "ok ([[1, 2], [3, 4], (5, 6), [7]], [3], (5,), [7])"},
      // Long enough that the step reads ahead of its items (rows of
      // several kinds, the last steps reaching past the end), and so are
      // the lists zip and enumerate step through.
      {"def f(n):\n"
       "    rows = []\n"
       "    for k in range(n):\n"
       "        w = str(k) * 2\n"
       "        rows.append((w, [k]) if k % 3 == 0 else ([w, w] if k % 3 == 1 else 'ab'))\n"
       "    total = 0\n"
       "    for a, b in rows:\n"
       "        total += len(a) + len(b)\n"
       "    for a, b in tuple(rows):\n"
       "        total += len(b)\n"
       "    return total, a, b\n"
       "f(5000)",
       "ok (58718, '49994999', '49994999')"},
      {"def f(n):\n"
       "    words = [str(k) for k in range(n)]\n"
       "    pairs = list(zip(words, words[1:]))\n"
       "    numbered = list(enumerate(words, 7))\n"
       "    return len(pairs), pairs[-1], pairs[n // 2], numbered[-1], sum(i for i, w in numbered)\n"
       "f(4200)",
       "ok (4199, ('4198', '4199'), ('2100', '2101'), (4206, '4199'), 8847300)"},
      {"def f(v):\n"
       "    v.append(v)\n"
       "    a, b, c = v\n"
       "    x, y, z = v[2]\n"
       "    return a, b, c is v, z is v\n"
       "f([1, 2])",
       "ok (1, 2, True, True)"},
  };
  for (const Case& c : cases) {
    testing::RunHarness h;
    EXPECT_EQ(h.run(c.source).summary(), c.expected) << c.source;
  }
}

// A loop's zip and enumerate over lists take the items of their rows at the
// call into one charged block, and yield each row into two locals, onto
// the stack or into a new tuple: wherever the limit falls, the refused
// block, iterator or tuple ends the run with its MemoryError and gives back
// every reference it held.
TEST(LoopPaths, LoopRowsRefusedAtEveryAllocation) {
  const std::string source =
      "def f(n):\n"
      "    keep = []\n"
      "    for i in range(n):\n"
      "        row = [[i], i, (i,)]\n"
      "        for x, y in zip(row, row[::-1]):\n"
      "            keep.append(x)\n"
      "        for k, v in enumerate(row, i):\n"
      "            keep.append([k])\n"
      "        for p in zip(row, row, row):\n"
      "            keep.append(p)\n"
      "        for q in enumerate(row):\n"
      "            keep.append(q)\n"
      "    return len(keep), keep[-4:]\n"
      "f(30)\n";
  expect_refused_below_the_fit(source, "ok (360, [((29,), (29,), (29,)), (0, [29]), (1, 29), (2, (29,))])");
}

// A loop's rows of zip and enumerate hold each item they have not yielded
// yet, and hand each yielded one over to its target: left by a break, a
// return or an exception, or the only holders of cycles while collections
// run, the audit finds every item and row freed once the run ends, and a
// target that held the walked list keeps its row.
TEST(LoopPaths, LoopRowsKeepEveryReferenceOnce) {
  testing::RunHarness h;
  const std::string source =
      "def early(rows):\n"
      "    for a, b in zip(rows, rows):\n"
      "        if a is b and len(a) > 1:\n"
      "            break\n"
      "    for i, r in enumerate(rows):\n"
      "        if i == 1:\n"
      "            return i, r, a\n"
      "def raising(rows):\n"
      "    try:\n"
      "        for i, r in enumerate(rows):\n"
      "            r.append(r[0] // (1 - i))\n"
      "    except ZeroDivisionError:\n"
      "        return [len(r) for r in rows]\n"
      "def held(n):\n"
      "    nodes = []\n"
      "    for k in range(n):\n"
      "        a = [k]\n"
      "        a.append(a)\n"
      "        nodes.append(a)\n"
      "    out = 0\n"
      "    for i, node in enumerate(nodes):\n"
      "        if i == 0:\n"
      "            nodes = None\n"
      "        junk = [[j, [j]] for j in range(40)]\n"
      "        out += node[0] + len(node[1]) + len(junk)\n"
      "    pairs = [[k] for k in range(n)]\n"
      "    for p in pairs:\n"
      "        p.append(pairs)\n"
      "    total = 0\n"
      "    for a, b in zip(pairs, pairs[::-1]):\n"
      "        pairs = None\n"
      "        junk = [[j, (j,)] for j in range(40)]\n"
      "        total += a[0] * b[0] + len(a[1]) + len(junk)\n"
      "    return out, total\n"
      "def own(rows):\n"
      "    for rows, b in zip(rows, rows[:1]):\n"
      "        pass\n"
      "    return rows, b\n"
      "(early([[1], [2, 3], [4]]), raising([[1], [2], [3]]), held(300), own([[5], [6]]))\n";
  EXPECT_EQ(h.run(source).summary(), "ok ((1, [2, 3], [2, 3]), [2, 1, 1], (57450, 4557100), ([5], [5]))");
}

// Item reads and stores through a local's dict by heap keys, its in-place
// updates, stores into a local's list, and nested reads through a local's
// rows take one reference per pushed or stored value:
// the audit finds every key, item and row freed once the run ends, even
// where the read's row or dict loses its last other holder at once.
TEST(LoopPaths, KeyedReadsKeepEveryReferenceOnce) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"def f(words):\n"
       "    counts = {}\n"
       "    lists = {}\n"
       "    for w in words:\n"
       "        key = (w, len(w))\n"
       "        if key in counts:\n"
       "            counts[key] += 1\n"
       "            lists[w] += [w]\n"
       "        else:\n"
       "            counts[key] = 1\n"
       "            lists[w] = [w]\n"
       "        last = lists[w]\n"
       "        n = counts[key]\n"
       "    return len(counts), len(lists), n, len(last)\n"
       "f([\"\".join([\"a\", str(i % 7)]) for i in range(400)])",
       "ok (7, 7, 58, 58)"},
      {"def f(n):\n"
       "    g = [[[i], (i, [i])] for i in range(4)]\n"
       "    total = 0\n"
       "    for k in range(n):\n"
       "        j = k % 4\n"
       "        row = g[j][1]\n"
       "        cell = g[j][0]\n"
       "        total += row[0] + cell[0] + g[j][1][0]\n"
       "        g[j] = [[k], (k, [k])]\n"
       "    return total, g[0][1][1]\n"
       "f(300)",
       "ok (130998, [296])"},
      {"def f(n):\n"
       "    d = {}\n"
       "    v = [None] * 4\n"
       "    for k in range(n):\n"
       "        key = \"\".join([\"k\", str(k % 5)])\n"
       "        j = k % 4\n"
       "        d[key] = [k]\n"
       "        v[j] = (key, [k])\n"
       "        v[0] = v\n"
       "    return len(d), d[key], v[1][1], v[0] is v\n"
       "f(300)",
       "ok (5, [299], [297], True)"},
      // x[i] op= y whose right operand put a reference in the item's
      // place, and whose list's last reference is the one the update
      // holds: the store releases that item, then the list.
      {"def f(n):\n"
       "    a = [1.0, \"s\"]\n"
       "    keep = [1.0]\n"
       "    def g(k):\n"
       "        nonlocal a\n"
       "        keep[0] = [k]\n"
       "        if k == n:\n"
       "            a[0] = [k]\n"
       "            a = None\n"
       "        return 0.5\n"
       "    for k in range(n):\n"
       "        keep[0] += g(k)\n"
       "    a[0] += g(n)\n"
       "    return a, keep\n"
       "f(40)",
       "ok (None, [[40]])"},
      {"def f():\n"
       "    d = {\"a\": [1], \"b\": [2]}\n"
       "    k = \"\".join([\"a\"])\n"
       "    x = d[k]\n"
       "    d = None\n"
       "    g = [[[3]]]\n"
       "    y = g[0][0]\n"
       "    g = None\n"
       "    return x, y\n"
       "f()",
       "ok ([1], [3])"},
  };
  for (const Case& c : cases) {
    testing::RunHarness h;
    EXPECT_EQ(h.run(c.source).summary(), c.expected) << c.source;
  }
}

// A local copied into another, an int result stored over a local that held
// a heap value, and tests against None joined by `or` and `and` take and
// drop one reference per value stored: the audit finds every list freed
// once the run ends, even where the stored-over value was its last holder.
TEST(LoopPaths, FusedLocalStepsKeepEveryReferenceOnce) {
  testing::RunHarness h;
  const std::string source =
      "def f(rows):\n"
      "    best = None\n"
      "    last = None\n"
      "    n = 0\n"
      "    for r in rows:\n"
      "        if best is None or r[0] > best[0]:\n"
      "            best = r\n"
      "        if last is not None and last[0] < r[0]:\n"
      "            n += 1\n"
      "        last = r\n"
      "        held = [n]\n"
      "        held = n + 1\n"
      "        fresh = [[n]]\n"
      "        fresh = n * 2\n"
      "    return best, last, n, held, fresh\n"
      "f([[(i * 37) % 101, [i]] for i in range(600)])\n";
  EXPECT_EQ(h.run(source).summary(), "ok ([100, [30]], [44, [599]], 380, 381, 760)");
}

}  // namespace
}  // namespace jeq::interp
