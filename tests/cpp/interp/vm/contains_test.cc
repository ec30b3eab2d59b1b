// Membership opcodes: exact results and error texts of whole programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/builtins/builtins.h"
#include "interp/heap/test_util.h"
#include "interp/ops/contains.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;
using testing::RunOutcome;

// For texts the left operand must be a str and is sought as one unbroken run, so 'ac' is not in
// 'abc'. Bytes also take an int from 0 to 255, with True standing for 1. An int outside that range
// is a ValueError, even 2**64, which does not fit a machine word; a left operand of another kind
// is a TypeError.
TEST(ContainsOperator, TextsAndBytes) {
  testing::expect_programs({
      {"('' in 'abc', 'bc' in 'abc', 'ac' in 'abc', 'a' + 'b' in 'xaby', 'é' in 'café')",
       "ok (True, True, False, True, True)"},
      {"(97 in b'abc', b'' in b'abc', True in b'\\x01', b'bc' in b'abc', 0 in b'a', b'c' + b'a' in b'abca')",
       "ok (True, True, True, True, False, True)"},
      {"1 in 'abc'", "TypeError: 'in <string>' requires string as left operand, not int"},
      {"None not in 'abc'", "TypeError: 'in <string>' requires string as left operand, not NoneType"},
      {"256 in b'a'", "ValueError: byte must be in range(0, 256)"},
      {"-1 in b'a'", "ValueError: byte must be in range(0, 256)"},
      {"2**64 in b'a'", "ValueError: byte must be in range(0, 256)"},
      {"'a' in b'abc'", "TypeError: a bytes-like object is required, not 'str'"},
      {"[1] in b'abc'", "TypeError: a bytes-like object is required, not 'list'"},
  });
}

// Lists and tuples are scanned by identity or equality, which finds a NaN in its own list. Dicts
// are searched by key alone: 1 is not in {'a': 1}. Hashes agree across equal numbers, so 1.0 finds
// the key 1 and (1, 2.0) finds (1, 2). An unhashable item is an error rather than False, with a
// text that differs between sets and dicts.
TEST(ContainsOperator, ContainersAndRanges) {
  testing::expect_programs({
      {"(2 in [1, 2], 3 not in (1, 2), 2.0 in [1, 2], 'b' in ['a', 'b'], None in [1, None], 5 in [])",
       "ok (True, True, True, True, True, False)"},
      {"n = 1e309 - 1e309\n(n in [n], n in [1.0], 2**70 in (1, 2**70), [1] in [[1]] if False else 1)",
       "ok (True, False, True, 1)"},
      {"('a' in {'a': 1}, 1 in {'a': 1}, 1.0 in {1: 0}, 'a' in {'a', 'b'}, 3 in {1, 2}, True in {1})",
       "ok (True, False, True, True, False, True)"},
      {"((1, 2) in {(1, 2): 0}, (1, 2.0) in {(1, 2)}, (1, 3) in {(1, 2): 0})", "ok (True, True, False)"},
      {"[] in {1}", "TypeError: cannot use 'list' as a set element (unhashable type: 'list')"},
      {"[] in {1: 2}", "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
      {"1 in 5", "TypeError: argument of type 'int' is not a container or iterable"},
      {"1 in None", "TypeError: argument of type 'NoneType' is not a container or iterable"},
      {"1 in 2**70", "TypeError: argument of type 'int' is not a container or iterable"},
      {"x = 0\ntry:\n  1 in 5\nexcept TypeError:\n  x = 1\nx", "ok 1"},
  });
}

// [] in l ends at once because the lengths 0 and 1 differ, and l in l ends by identity. Only b in
// [a] has to walk two distinct endless lists, and it meets the recursion limit.
TEST(ContainsOperator, ScansUseContainerEquality) {
  testing::expect_programs({
      {"((1, 2) in [(1, 2)], [1, [2]] in ([1, [2]],), {'a': 1} in [{'a': 1.0}], {1} in [{1}], {} in [[]])",
       "ok (True, True, True, True, False)"},
      {"l = []\nl += [l]\n(l in l, [] in l)", "ok (True, False)"},
      {"a = [1]\na += [a]\nb = [1]\nb += [b]\nb in [a]", "RecursionError: maximum recursion depth exceeded"},
  });
}

// Dicts and sets with keys whose lookup runs no code: the answer replaces
// the two operands wherever they sit on the stack, and the operands'
// references go as the general path lets them go.
TEST(ContainsOperator, QuickLookupsAnswerInPlace) {
  // The loop's sum is 50 for the keys 0 to 49 found in d, plus 10 for each of the 99 numbers whose
  // text is not '3': 50 + 990 = 1040. The call f(7, 'k' in {'k'}, 8) has values below and above
  // the answer on the stack, so an operand left behind or a slot too many removed would shift its
  // arguments.
  testing::expect_programs({
      {"d = {1: 0, 'b': 0, (1, 'x'): 0}\n"
       "(1 in d, 2 in d, 'b' in d, 'c' in d, (1, 'x') in d, 1 not in d, 2 not in d, 'c' not in d)",
       "ok (True, False, True, False, True, False, True, True)"},
      {"s = {1, 'b'}\nf = frozenset(s)\n(1 in s, 3 not in s, 'b' in f, 'c' in f, 1 not in f, 'b' not in s)",
       "ok (True, True, True, False, False, False)"},
      {"d = {i: i for i in range(50)}\nn = 0\nfor i in range(100):\n  if i in d:\n    n += 1\n"
       "  if str(i) not in {'3': 1}:\n    n += 10\nn",
       "ok 1040"},
      {"def f(a, b, c):\n  return (a, b, c)\nf(7, 'k' in {'k'}, 8)", "ok (7, True, 8)"},
      {"[x in {1: 2} for x in range(3)] + [x not in {2} for x in range(3)]",
       "ok [False, True, False, True, True, False]"},
  });
}

// The container's last reference goes before the item's: the ids they free
// come back in that order (the last freed first).
TEST(ContainsOperator, QuickLookupFreesTheContainerFirst) {
  // The left operand is evaluated first, so the first pop takes the str and the second the dict.
  // The dict (ids[0]) is freed, then the str (ids[1]); the next list made, a, takes the id freed
  // last, ids[1], and b takes ids[0]. Multiplying makes the str at run time, so that the pop drops
  // its last reference.
  testing::expect_programs({
      {"l = [{'aa': 1}, 'a' * 2]\nids = (id(l[0]), id(l[1]))\nr = l.pop() in l.pop()\na = [1]\nb = [2]\n"
       "(r, id(a) == ids[1], id(b) == ids[0])",
       "ok (True, True, True)"},
      {"l = [{5: 1}, 'b' * 3]\nids = (id(l[0]), id(l[1]))\nr = l.pop() not in l.pop()\na = [1]\nb = [2]\n"
       "(r, id(a) == ids[1], id(b) == ids[0])",
       "ok (True, True, True)"},
  });
}

// Keeps a failed search apart from one that found nothing, which a plain bool would merge.
std::string found(Vm& vm, const Value& container, const Value& item) {
  auto r = contains_op(vm, container, item);
  if (!r.ok()) return "error";
  return *r ? "true" : "false";
}

// No program can hold an iterator yet: the search runs on one made here.
TEST(ContainsOperator, IteratorsAreSearchedAndConsumedUpToTheMatch) {
  // The program is never run; it only gives the Vm something to be built on.
  auto program = CompiledProgram::compile("x = 1\n", "t.py", {});
  ASSERT_TRUE(program.ok());
  // The heap is declared outside the inner block so that the Vm is gone before the slots are
  // checked, while the heap can still be asked about them.
  Heap heap(ResourceTracker{});
  {
    install_builtins();
    Vm vm(*program, heap, testing::values(heap, std::vector<Value>(program->global_count)));
    const Value list =
        Value::ref(heap.allocate_object(List{testing::values(heap, {Value::integer(1), Value::integer(2),
                                                                    Value::integer(3), Value::floating(2.0)}),
                                             false})
                       .value());
    auto it = vm.get_iter(list);
    ASSERT_TRUE(it.ok());
    // True equals 1, so the first item matches and only that one is consumed; the next search
    // starts at 2.
    EXPECT_EQ(found(vm, *it, Value::boolean(true)), "true");
    EXPECT_EQ(found(vm, *it, Value::integer(2)), "true");
    auto next = vm.iterator_next(*it);  // the search stopped right after the match
    ASSERT_TRUE(next.ok() && next->has_value());
    EXPECT_EQ((*next)->as_int(), 3);
    // After 3 was taken only 2.0 is left. It does not equal 1, so this search uses it up, and the
    // search for 2.0 below fails although the list still holds it.
    EXPECT_EQ(found(vm, *it, Value::integer(1)), "false");
    EXPECT_EQ(found(vm, *it, Value::floating(2.0)), "false");  // exhausted

    // A function is neither a container nor iterable, so the search must fail with an error
    // instead of answering false.
    const Value fn = heap.external_function_ref("ext").value();
    auto refused = contains_op(vm, fn, Value::integer(1));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().raise().exc.arg, "argument of type 'function' is not a container or iterable");
    // The searches only borrowed their operands: the test still holds one reference each to the
    // function, the iterator and the list, and must drop them for the check below to pass.
    heap.release(fn);
    heap.release(*it);
    heap.release(list);
  }
  for (uint64_t id = 1; id < heap.next_id(); ++id) EXPECT_FALSE(heap.is_live(id)) << "leaked slot " << id;
}

}  // namespace
}  // namespace jeq::interp
