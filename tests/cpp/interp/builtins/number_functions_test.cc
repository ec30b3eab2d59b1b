// abs, hash and id through whole programs.
#include <gtest/gtest.h>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

// `-2**63` is the smallest 64-bit integer, and its absolute value no longer fits, so the result
// must move to a big integer while its type stays int. `1e309 - 1e309` is infinity minus infinity,
// a NaN.
TEST(NumberFunctions, AbsKnowsTheNumbersOnly) {
  expect_programs({
      {"(abs(-3), abs(3), abs(True), abs(False), abs(-2.5), abs(-0.0), abs(-2**63), abs(-2**64), type(abs(-2**63)))",
       "ok (3, 3, 1, 0, 2.5, 0.0, 9223372036854775808, 18446744073709551616, <class 'int'>)"},
      {"abs(1e309 - 1e309)", "ok nan"},
      {"abs('x')", "TypeError: bad operand type for abs(): 'str'"},
      {"class N:\n    def __abs__(self):\n        return 1\nabs(N())", "TypeError: bad operand type for abs(): 'N'"},
      {"abs(1, x=2)", "TypeError: abs() takes exactly one argument (1 given)"},
      {"abs()", "TypeError: abs() takes exactly one argument (0 given)"},
  });
}

// -1 hashes to -2, and True hashes like 1. Other hashes are only compared with each other, so
// their values stay free to change. `a` is still alive when `[1]` is built, so the two ids must
// differ.
TEST(NumberFunctions, HashAndId) {
  expect_programs({
      {"(hash(1), hash(-1), hash(True), hash(2**64) == hash(2**64), hash('a') == hash('a'), hash((1, 'a')) == hash((1, "
       "'a')))",
       "ok (1, -2, 1, True, True, True)"},
      {"hash([])", "TypeError: unhashable type: 'list'"},
      {"hash((1, {}))", "TypeError: unhashable type: 'dict'"},
      {"class H:\n    def __hash__(self):\n        raise ValueError('h')\nhash(H())", "ValueError: h"},
      {"a = [1]\nb = a\n(id(a) == id(b), id(a) == id([1]), type(id(a)))", "ok (True, False, <class 'int'>)"},
      {"id()", "TypeError: id() takes exactly one argument (0 given)"},
  });
}

}  // namespace
}  // namespace jeq::interp

namespace jeq::interp {
namespace {

// The heap slots a finished run has used: the next fresh id and the ids
// freed for reuse.
std::pair<uint64_t, size_t> slots_used(const std::string& source) {
  testing::RunHarness h;
  std::pair<uint64_t, size_t> used;
  // The observer fills `used` by reference during `h.run`, so it must be set before the run. It
  // copies plain numbers and keeps no reference to the heap.
  set_finished_heap_observer([&](Heap& heap) {
    used = {heap.next_id(), heap.free_ids().size()};
    testing::audit_finished_heap(heap);
  });
  EXPECT_EQ(h.run(source).summary(), "ok None") << source;
  return used;
}

// The two programs differ only in the loop body. A fresh slot taken by a call would raise the next
// id, and one given back would show among the free ids, so the pairs are compared whole.
TEST(NumberFunctions, CallsOfAbsAndLenAllocateNoHeapSlot) {
  const auto bare = slots_used("for i in [0] * 100000:\n    pass\n");
  const auto called = slots_used("for i in [0] * 100000:\n    abs(-3)\n    len('ab')\n");
  EXPECT_EQ(called, bare);
}

}  // namespace
}  // namespace jeq::interp
