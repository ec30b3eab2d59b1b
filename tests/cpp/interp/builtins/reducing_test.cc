// max, min, sum and sorted through whole programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/run_harness.h"
#include "support/vm_assembler.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

TEST(ReducingBuiltins, MaxAndMinKeepTheFirstBest) {
  expect_programs({
      {"(max(3, 1, 2), min(3, 1, 2), max([1, 3, 2]), max('ab', 'b'), max(['bb', 'a'], key=len), max([1, 2], key=None))",
       "ok (3, 1, 3, 'b', 'bb', 2)"},
      {"(max([(1, 'a'), (1, 'b')], key=lambda t: t[0]), min([(1, 'a'), (1, 'b')], key=lambda t: t[0]), max(1, 1.0))",
       "ok ((1, 'a'), (1, 'a'), 1)"},
      {"nan = 1e309 - 1e309\n(max([nan, 1]), max([1, nan, 2]), min(1, nan))", "ok (nan, 2, 1)"},
      {"(min([], default=5), max([], default=None), max([1, 2], default=0))", "ok (5, None, 2)"},
      {"max()", "TypeError: max expected at least 1 argument, got 0"},
      {"min([])", "ValueError: min() iterable argument is empty"},
      {"max(1, 2, default=0)", "TypeError: Cannot specify a default for max() with multiple positional arguments"},
      {"max([1, 'a'])", "TypeError: '>' not supported between instances of 'str' and 'int'"},
      {"min([1, 'a'])", "TypeError: '<' not supported between instances of 'str' and 'int'"},
      {"class A: pass\nmax([A(), A()])", "TypeError: '>' not supported between instances of 'A' and 'A'"},
      {"max(5)", "TypeError: 'int' object is not iterable"},
      {"max([1], kee=1)", "TypeError: max() got an unexpected keyword argument 'kee'"},
      {"def k(x):\n    raise ValueError('k')\nmin([1, 2], key=k)", "ValueError: k"},
  });
}

TEST(ReducingBuiltins, SumIsAPlainLeftFold) {
  expect_programs({
      {"(sum([1, 2, 3]), sum([], 5), sum([0.5, 1]), sum([[1], [2]], []), sum([1, 2], start=10))",
       "ok (6, 5, 1.5, [1, 2], 13)"},
      {"sum([0.1] * 10)", "ok 0.9999999999999999"},
      {"sum(['a', 'b'], '')", "TypeError: sum() can't sum strings [use ''.join(seq) instead]"},
      {"sum([b'a'], b'')", "TypeError: sum() can't sum bytes [use b''.join(seq) instead]"},
      {"sum(['a', 'b'])", "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
      {"sum(5, '')", "TypeError: 'int' object is not iterable"},
      {"sum(start=1)", "TypeError: sum() takes at least 1 positional argument (0 given)"},
      {"sum([1], 2, 3)", "TypeError: sum() takes at most 2 arguments (3 given)"},
      {"sum(iterable=[1])", "TypeError: sum() takes at least 1 positional argument (0 given)"},
  });
}

// fold(L) for a list display of n items, each `item` but the one at
// `odd_at` (if any), which is 2 ** 70; run by the loop alone with the time
// limit already passed, so that only the fold reads the clock.
LoopResult run_fold_past_the_time_limit(BuiltinFunctionKind fold, size_t n, Value item, size_t odd_at) {
  testing::Assembler a;
  const uint16_t item_at = a.b().add_constant(item).value();
  for (size_t i = 0; i < n; ++i) {
    if (i == odd_at) {
      a.op(Opcode::LoadSmallInt, Operand::i8(2)).op(Opcode::LoadSmallInt, Operand::i8(70)).op(Opcode::BinaryPow);
    } else {
      a.op(Opcode::LoadConst, Operand::u16(item_at));
    }
  }
  a.op(Opcode::BuildList, Operand::u16(static_cast<uint16_t>(n)));
  a.op(Opcode::CallBuiltinFunction, Operand::u8u8(static_cast<uint8_t>(fold), 1)).op(Opcode::ReturnValue);
  ResourceTracker t;
  t.time_limit = Duration{0, 0};
  t.time_used_total = Duration{0, 1};
  testing::AsmRun run(a.finish(), t);
  LoopResult r = run.vm->dispatch_loop();
  if (r.ok()) {
    if (const auto* ret = std::get_if<ReturnExit>(&*r)) run.heap->release(ret->value);
  }
  return r;
}

// A fold over a list reads the clock before its 64th step as every walk
// does, whether the items are taken in place or one by one: 62 items and
// the end are 63 steps, 63 items and the end 64.
TEST(ReducingBuiltins, FoldsOverListsReadTheClockBeforeThe64thStep) {
  using K = BuiltinFunctionKind;
  for (const K fold : {K::Sum, K::Max, K::Min}) {
    for (const Value item : {Value::integer(1), Value::floating(2.5)}) {
      for (const size_t odd_at : {SIZE_MAX, size_t{30}, size_t{61}}) {
        const std::string name = std::string(builtin_function_name(fold)) + " " +
                                 (item.is(ValueKind::Int) ? "int" : "float") + " " + std::to_string(odd_at);
        EXPECT_TRUE(run_fold_past_the_time_limit(fold, 62, item, odd_at).ok()) << name;
        for (const size_t n : {63, 64}) {  // the 64th step the end, then an item
          LoopResult over = run_fold_past_the_time_limit(fold, n, item, odd_at);
          ASSERT_FALSE(over.ok()) << name << " " << n;
          EXPECT_EQ(over.error().raise().exc.exc_type, ExcType::TimeoutError) << name << " " << n;
        }
      }
    }
  }
}

TEST(ReducingBuiltins, FoldsOverListsOfNumbersAndOtherItems) {
  expect_programs({
      // Runs of ints or floats broken by big ints, bools, mixed kinds and
      // the overflow of the 64-bit sum.
      {"L = [3, 9, 2 ** 70, 4, True, 2.5, 7, -2 ** 70, 1]\n(max(L), min(L), sum(L))",
       "ok (1180591620717411303424, -1180591620717411303424, 1.0)"},
      {"L = [9223372036854775807, 1, 1, -5]\n(sum(L), max(L), min(L))",
       "ok (9223372036854775804, 9223372036854775807, -5)"},
      {"L = [0.5, 1.5, 2, -0.0, 0.0]\n(sum(L), max(L), min(L), sum(L, 1), sum([2, 0.5, 1]))",
       "ok (4.0, 2, -0.0, 5.0, 3.5)"},
      {"nan = 1e309 - 1e309\nL = [1.0, nan, 3.0, 0.5]\n(max(L), min(L), max([nan, 1.0, 3.0]), sum([1.0, nan]))",
       "ok (3.0, 0.5, nan, nan)"},
      // The first of equal items stays.
      {"L = [1, 1.0, 2, 2.0]\n(repr(max(L)), repr(min(L)), repr(max([2.0, 2])), repr(min([-0.0, 0.0])))",
       "ok ('2', '1', '2.0', '-0.0')"},
      // A key, or items of other kinds after the numbers, take the general path.
      {"max([1, 2, 'a'])", "TypeError: '>' not supported between instances of 'str' and 'int'"},
      {"(max([3, 1, 2], key=lambda v: -v), min([4, 1, 2], key=lambda v: -v), sum([1, 2, 3], 0.5))", "ok (1, 4, 6.5)"},
      {"sum([1, 2, 'a'])", "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
      // A list grown by the key function is walked to its new end.
      {"L = [1, 2]\ndef k(v):\n    if len(L) < 5:\n        L.append(v + 10)\n    return v\n(max(L, key=k), len(L))",
       "ok (21, 5)"},
  });
}

TEST(ReducingBuiltins, SortedSortsStablyThroughTheSortRecord) {
  expect_programs({
      {"(sorted([3, 1, 2]), sorted('cba'), sorted([3, 1], reverse=True), sorted([1], key=None))",
       "ok ([1, 2, 3], ['a', 'b', 'c'], [3, 1], [1])"},
      {"sorted([(1, 'a'), (0, 'b'), (1, 'c')], key=lambda t: t[0], reverse=True)", "ok [(1, 'a'), (1, 'c'), (0, 'b')]"},
      {"sorted([2, 'a', 1])", "TypeError: '<' not supported between instances of 'str' and 'int'"},
      {"sorted([1, 'a'], key=lambda v: v)", "TypeError: '<' not supported between instances of 'str' and 'int'"},
      {"sorted()", "TypeError: sorted expected 1 argument, got 0"},
      {"sorted([1], [2])", "TypeError: sorted expected 1 argument, got 2"},
      {"sorted([1], size=1)", "TypeError: sort() got an unexpected keyword argument 'size'"},
      {"sorted([1, 1e309 - 1e309, 0])", "ok [1, nan, 0]"},
  });
}

TEST(ReducingBuiltins, AKeyFailingAtItsThirdCallRanThreeTimes) {
  expect_programs({
      {"calls = [0]\n"
       "def k(x):\n"
       "    calls[0] += 1\n"
       "    if calls[0] == 3:\n"
       "        raise ValueError('third')\n"
       "    return x\n"
       "items = [5, 4, 3, 2]\n"
       "try:\n"
       "    sorted(items, key=k)\n"
       "except ValueError:\n"
       "    pass\n"
       "(calls[0], items)",
       "ok (3, [5, 4, 3, 2])"},
  });
}

TEST(ReducingBuiltins, TwentyAndTwentyOneItemsSortStably) {
  // Insertion sort and merge sort, keys with many ties.
  for (int n : {20, 21, 200}) {
    const std::string source = "items = []\ni = 0\nwhile i < " + std::to_string(n) +
                               ":\n    items += [(i * 7 % 5, i)]\n    i += 1\n" +
                               "a = sorted(items, key=lambda t: t[0])\n"
                               "b = sorted(items, key=lambda t: t[0], reverse=True)\n"
                               "ok = all([a[i][0] < a[i + 1][0] or (a[i][0] == a[i + 1][0] and a[i][1] < a[i + 1][1])"
                               " for i, _ in enumerate(a[1:])])\n"
                               "ok2 = all([b[i][0] > b[i + 1][0] or (b[i][0] == b[i + 1][0] and b[i][1] < b[i + 1][1])"
                               " for i, _ in enumerate(b[1:])])\n"
                               "(ok, ok2, len(a) == len(items), sorted([t[1] for t in a]) == [t[1] for t in items])";
    expect_programs({{source, "ok (True, True, True, True)"}});
  }
}

}  // namespace
}  // namespace jeq::interp
