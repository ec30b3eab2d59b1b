// The run's total memory bound: programs that grow by many small steps end
// with the uncatchable MemoryError near the bound, memory given back lets a
// run go on, and a failed run leaves nothing charged.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;
using testing::RunOutcome;

// A list L of n small ints, built by the program itself.
std::string ints(const std::string& name, int n) {
  return name + " = []\ni = 0\nwhile i < " + std::to_string(n) + ":\n    " + name + " += [i]\n    i += 1\n";
}

// The total a refused run would have reached, read from its message; 0 when
// the message is not the bound's.
uint64_t refused_total(const RunOutcome& r, uint64_t bound) {
  const std::string prefix = "memory limit exceeded: ";
  const std::string suffix = " bytes > " + std::to_string(bound) + " bytes";
  if (r.type != "MemoryError" || !r.message || r.message->rfind(prefix, 0) != 0 || !r.message->ends_with(suffix)) {
    return 0;
  }
  return std::stoull(r.message->substr(prefix.size(), r.message->size() - prefix.size() - suffix.size()));
}

struct Growth {
  const char* what;
  std::string source;
};

// Each program ends with the MemoryError, past the bound by at most one
// growth step (an eighth of a list, a doubled dict table, one text).
void expect_growth_ends_near(uint64_t bound, const std::vector<Growth>& programs) {
  for (const Growth& p : programs) {
    RunHarness h;
    h.memory_limit(bound);
    const RunOutcome r = h.run(p.source);
    const uint64_t total = refused_total(r, bound);
    EXPECT_GT(total, bound) << p.what << ": " << r.summary();
    EXPECT_LE(total, bound * 7 / 4) << p.what << ": " << r.summary();
  }
}

TEST(MemoryBound, GrowthBySmallStepsEndsNearTheBound) {
  expect_growth_ends_near(
      2000000, {
                   {"list +=", ints("r", 1000000) + "r"},
                   {"comprehension", ints("L", 1000) + "x = [b for a in L for b in L]\n"},
                   {"dict comprehension", ints("L", 1000) + "d = {a * 1000 + b: b for a in L for b in L}\n"},
                   {"set comprehension", ints("L", 1000) + "s = {a * 1000 + b for a in L for b in L}\n"},
                   {"text +=", "s = ''\ni = 0\nwhile i < 20000:\n    s += 'x' * 1000\n    i += 1\n"},
                   {"small lists", "r = []\ni = 0\nwhile i < 1000000:\n    r += [[0, 0, 0]]\n    i += 1\n"},
                   {"big integers kept",
                    "r = []\nx = 1\ni = 0\nwhile i < 1000000:\n    r += [x]\n    x = x * 2 ** 64\n    i += 1\n"},
                   {"unpacking", ints("L", 1000) + "r = []\nfor a in L:\n    r += [*L]\n"},
               });
}

TEST(MemoryBound, GrowthThroughMethodsAndItemStoresEndsNearTheBound) {
  expect_growth_ends_near(
      10000000,
      {
          {"list.append", "r = []\ni = 0\nwhile True:\n    r.append(i)\n    i += 1\n"},
          {"dict item store", "d = {}\ni = 0\nwhile True:\n    d[i] = i\n    i += 1\n"},
          {"set.add", "s = set()\ni = 0\nwhile True:\n    s.add(i)\n    i += 1\n"},
          {"deque.append",
           "from collections import deque\nq = deque()\ni = 0\nwhile True:\n    q.append(i)\n    i += 1\n"},
          {"list.extend", "r = []\ni = 0\nwhile True:\n    r.extend((i, i))\n    i += 1\n"},
          {"instances gaining attributes",
           "class C:\n    pass\ndef make():\n    o = C()\n    o.a = 1\n    o.b = 2\n    o.c = 3\n    return o\n"
           "r = []\nwhile True:\n    r.append(make())\n"},
          {"attributes of one instance",
           "class C:\n    pass\no = C()\ni = 0\nwhile True:\n    setattr(o, 'a' + str(i), i)\n    i += 1\n"},
      });
}

// The smallest bound under which a program completes: the most it held at
// once, to the byte.
uint64_t peak_bound(const std::string& program) {
  uint64_t lo = 1;
  uint64_t hi = uint64_t{1} << 20;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    RunHarness h;
    h.memory_limit(mid);
    const RunOutcome r = h.run(program);
    if (r.type == "MemoryError") {
      lo = mid + 1;
    } else {
      EXPECT_TRUE(r.ok) << program << ": " << r.summary();
      hi = mid;
    }
  }
  return lo;
}

TEST(MemoryBound, ASliceOrConcatenationIsChargedItsSlotAndExactlyItsItems) {
  // Over what the program holds before, a new list or tuple of n items
  // holds its 64-byte slot and one block of n 16-byte items (16 bytes of
  // block overhead): no slack, whatever the step or the operands' kinds.
  // An empty list holds its slot alone; an empty tuple is the shared one.
  const std::string before =
      "L = [str(i) for i in range(200)]\nN = list(range(100))\nT = tuple(L)\nA = L[:70]\nE = []\nU = T[:3]\n"
      "x = None\n";
  const uint64_t base = peak_bound(before + "x = None\n");
  struct Case {
    const char* expr;
    uint64_t items;
    bool empty_is_free;
  };
  const Case cases[] = {
      {"L[3:90]", 87, false},    {"L[150:10:-1]", 140, false}, {"L[-1:-200:-2]", 100, false},
      {"N[::3]", 34, false},     {"N[99:0:-1]", 99, false},    {"L[5:5]", 0, false},
      {"L[2 ** 62:]", 0, false}, {"N[-300:300]", 100, false},  {"A + N", 170, false},
      {"A + E", 70, false},      {"E + E", 0, false},          {"T[100:]", 100, false},
      {"T[::-7]", 29, false},    {"U + U", 6, false},          {"T[9:2]", 0, true},
  };
  for (const Case& c : cases) {
    const uint64_t expected = c.items == 0 ? (c.empty_is_free ? 0 : 64) : 64 + 16 * c.items + 16;
    EXPECT_EQ(peak_bound(before + "x = " + c.expr + "\n") - base, expected) << c.expr;
  }
}

// A joined str holds what the joined bytes of the same length hold: its
// slot, and past the inline text the block the join's reserve gives it, on
// either side of the inline capacity and of the block's first growth.
TEST(MemoryBound, AJoinedStrIsChargedAsTheJoinedBytesOfItsLength) {
  struct Case {
    size_t left;
    size_t right;
    bool inplace;
  };
  const Case cases[] = {{1, 1, false},   {7, 8, true},  {8, 8, false},  {1, 15, true},
                        {15, 15, false}, {29, 1, true}, {30, 1, false}, {40, 60, true}};
  for (const Case& c : cases) {
    const auto program = [&](const char* prefix) {
      const std::string left = prefix + ("'" + std::string(c.left, 'a') + "'");
      const std::string right = prefix + ("'" + std::string(c.right, 'b') + "'");
      // A made left operand as well as a literal: the str it joins is a
      // heap str either way.
      const std::string made = "y = " + left + " + " + left + "\n";
      return made + (c.inplace ? "x = y\nx += " + right + "\n" : "x = y + " + right + "\n");
    };
    EXPECT_EQ(peak_bound(program("")), peak_bound(program("b"))) << c.left << " + " << c.right;
  }
}

TEST(MemoryBound, ATupleDisplayIsChargedItsSlotAndExactlyItsItemsWhereverItsBlockComesFrom) {
  // Tuples of every length up to past the longest pooled block are built,
  // hashed, kept in a dict and dropped, so that the display after them may
  // take a block a freed tuple gave back; its charge is the same either
  // way, and the harness finds nothing left charged after every run,
  // refused or not. (No cycle is left for the collector: one freed at a
  // refusal would lower the need it measures.)
  const std::string before =
      "d = {}\nfor n in range(1, 21):\n    for k in range(3):\n        t = tuple(range(k, k + n))\n"
      "        d[t] = hash(t)\n        d[(k, n)] = t\n    d = {}\n"
      "t = None\nd = None\na = 7\nb = 'text'\nx = None\n"
      // Held while the display is built: more than the loop above needs, and
      // a slice past the comprehension's passing need.
      "L = [str(i) for i in range(200)]\nA = L[:70]\n";
  const uint64_t base = peak_bound(before + "x = None\n");
  for (uint64_t n = 1; n <= 20; ++n) {
    std::string items;
    for (uint64_t i = 0; i < n; ++i) items += i % 3 == 0 ? "a, " : i % 3 == 1 ? "b, " : "[a], ";
    const std::string program = before + "x = (" + items + ")\n";
    const uint64_t peak = peak_bound(program);
    // A list item adds its own slot and block. Past a few operands the
    // machine's stack grows too, as it does for a list display of the same
    // items, whose block is exact as well.
    const uint64_t lists = n / 3;
    // One or two items are held in the tuple's slot, with no block; a list
    // of them has its block all the same.
    const uint64_t block = n <= 2 ? 0 : 16 * n + 16;
    if (n <= 7) {
      EXPECT_EQ(peak - base, 64 + block + lists * (64 + 16 + 16)) << n;
    }
    EXPECT_EQ(peak + (16 * n + 16 - block), peak_bound(before + "x = [" + items + "]\n")) << n;
    // Refused at the tuple's slot, the total counts its block; refused at
    // the block, only what came before.
    RunHarness slot_refused;
    slot_refused.memory_limit(peak - 1);
    EXPECT_EQ(refused_total(slot_refused.run(program), peak - 1), peak) << n;
    if (block != 0) {
      RunHarness block_refused;
      block_refused.memory_limit(peak - 65);
      EXPECT_EQ(refused_total(block_refused.run(program), peak - 65), peak - 64) << n;
    }
  }
}

TEST(MemoryBound, AnInstanceIsChargedItsSlotAndOneBlockSizedByTheWidestOfItsShape) {
  // Two values stay in the instance's 64-byte slot; past them every value
  // moves to one block (16 bytes a value, 16 of overhead) with room for the
  // most names any instance with the same first names has gained, four at
  // least, so that the instances of a class grow it once. P(1) gains
  // `names` names, P(9) eight at least; Q() gains P's first three.
  struct Case {
    int names;
    const char* made_before;
    const char* call;
    uint64_t charged;
  };
  const Case cases[] = {
      {0, "", "P(1)", 64},
      {2, "", "P(1)", 64},
      {3, "", "P(1)", 64 + 16 * 4 + 16},
      {4, "", "P(1)", 64 + 16 * 4 + 16},
      {5, "", "P(1)", 64 + 16 * 5 + 16},
      {9, "", "P(1)", 64 + 16 * 9 + 16},
      {20, "", "P(1)", 64 + 16 * 20 + 16},
      {3, "", "Q()", 64 + 16 * 4 + 16},
      {3, "b = P(9)\n", "P(9)", 64 + 16 * 8 + 16},
      {3, "b = P(9)\n", "P(1)", 64 + 16 * 8 + 16},
      {3, "b = P(9)\n", "Q()", 64 + 16 * 8 + 16},
  };
  for (const Case& c : cases) {
    std::string program = "class P:\n    def __init__(self, n):\n";
    for (int i = 0; i < c.names; ++i) program += "        self.a" + std::to_string(i) + " = n\n";
    program += "        if n > 5:\n            pass\n";
    for (int i = c.names; i < 8; ++i) program += "            self.a" + std::to_string(i) + " = n\n";
    program += "class Q:\n    def __init__(self):\n        self.a0 = 1\n        self.a1 = 2\n        self.a2 = 3\n";
    // Held while the instance is made: more than any passing need before.
    program += "a = P(1)\n" + std::string(c.made_before) + "L = [str(i) for i in range(200)]\nA = L[:70]\nx = None\n";
    const uint64_t base = peak_bound(program + "x = None\n");
    EXPECT_EQ(peak_bound(program + "x = " + c.call + "\n") - base, c.charged) << c.names << " " << c.call;
  }
}

TEST(MemoryBound, TheErrorIsUncatchable) {
  RunHarness h;
  h.memory_limit(1000000);
  const RunOutcome r =
      h.run("r = []\ntry:\n    while True:\n        r += [0]\nexcept BaseException:\n    r = None\n'caught'");
  EXPECT_EQ(r.type, "MemoryError") << r.summary();
}

TEST(MemoryBound, SingleRequestsKeepTheirOwnCheck) {
  testing::expect_programs({{"x = 'a' * 100\ny = x * 10000000",
                             "MemoryError: memory limit exceeded: 1000000000 bytes > 10000000 bytes"}},
                           10000000);
}

TEST(MemoryBound, GivenBackMemoryLetsTheRunGoOn) {
  // A 1 MB list built and dropped forty times under a 2.5 MB bound, and
  // a self-containing list made and dropped ten thousand times under 1 MB:
  // the collector frees the cycles when the bound is near.
  testing::expect_programs({{ints("L", 250) + ints("K", 40) + "for k in K:\n    x = [b for a in L for b in L]\n'done'",
                             "ok 'done'"}},
                           2500000);
  testing::expect_programs({{ints("K", 10000) + "for k in K:\n    x = []\n    x += [x]\nx = None\n'done'",
                             "ok 'done'"}},
                           1000000);
}

TEST(MemoryBound, AFailedRunLeavesNothingAndTheNextRunsClean) {
  // The harness audits every finished heap: no object left, nothing charged.
  RunHarness h;
  h.memory_limit(2000000);
  EXPECT_EQ(h.run(ints("r", 1000000)).type, "MemoryError");
  EXPECT_EQ(h.run("r = []\nd = {}\nd = {1: r, 2: [r, d]}\nr += [r, d]\n" + ints("q", 1000000)).type, "MemoryError");
  EXPECT_EQ(h.run("1 + 1").summary(), "ok 2");
}

TEST(MemoryBound, TheResultCountsAgainstTheBound) {
  // 100000 ints take 1.6 MB in the heap but six times that as an exchange
  // tree: under 4 MB the result is refused, under 40 MB it leaves whole.
  const std::string program = ints("r", 100000) + "r";
  RunHarness tight;
  tight.memory_limit(4000000);
  const RunOutcome refused = tight.run(program);
  EXPECT_GT(refused_total(refused, 4000000), 4000000u) << refused.summary();
  RunHarness roomy;
  roomy.memory_limit(40000000);
  const RunOutcome whole = roomy.run(program);
  ASSERT_TRUE(whole.ok) << whole.summary();
  EXPECT_TRUE(whole.result.ends_with(", 99999]"));
}

// Peak resident memory of a child process running the list program under a
// 50 MB bound. The sanitizers' own bookkeeping (freed blocks held back to
// catch later use) would dominate the figure, so the check needs a plain build.
TEST(MemoryBound, PeakResidentMemoryStaysNearTheBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers hold freed memory back: resident memory is checked in a plain build";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ResourceTracker t;
    t.memory_limit = 50000000;
    auto program = CompiledProgram::compile(ints("r", 50000000), "rss.py", {});
    if (!program.ok()) _exit(2);
    RunProgress p = run_start(std::move(*program), {}, t, testing::discarded_print());
    const TeskException* e = p.get<TeskException>();
    _exit(e != nullptr && e->exc_type == ExcType::MemoryError ? 0 : 3);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LT(usage.ru_maxrss, 120 * 1024) << "peak resident KiB";
}

}  // namespace
}  // namespace jeq::interp
