// The operator opcodes end to end: programs and the exact value or error
// text they end with; every run is audited for leaked heap objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/builtins/builtins.h"
#include "interp/heap/test_util.h"
#include "interp/ops/add.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;
using testing::RunOutcome;

// The cases sit around the edges of a signed 64-bit integer, where a result has to move to a big
// integer instead of wrapping: 9223372036854775807 + 1 gives 9223372036854775808. The least 64-bit
// value divided by -1 is the one quotient that does not fit, and its remainder needs the same
// care, because C++ leaves both undefined for int64_t.
TEST(BinaryOperators, NumbersAndBigIntegers) {
  // Division floors and a remainder takes the divisor's sign, for big integers and floats too:
  // 2**64 leaves 1 over 3, so % -3 gives 1 - 3 = -2, and 6.0 % -3.0 gives -0.0. 1.0 // 0.1 is 9.0
  // because the double 0.1 lies slightly above one tenth. A right shift by a count beyond 64 bits
  // leaves just the sign, so -5 becomes -1.
  testing::expect_programs({
      {"1 + 2", "ok 3"},
      {"2 ** 100", "ok 1267650600228229401496703205376"},
      {"9223372036854775807 + 1", "ok 9223372036854775808"},
      {"-9223372036854775808 - 1", "ok -9223372036854775809"},
      {"4611686018427387904 * 2", "ok 9223372036854775808"},
      {"-9223372036854775808 // -1", "ok 9223372036854775808"},
      {"-9223372036854775808 % -1", "ok 0"},
      {"(7 // -2, 7 % -2, -7 % 2)", "ok (-4, -1, 1)"},
      {"(True + True, True / 2, True & 3, True ^ True)", "ok (2, 0.5, 1, False)"},
      {"2 ** 64", "ok 18446744073709551616"},
      {"2**64 % -3", "ok -2"},
      {"-(2**64) // 3", "ok -6148914691236517206"},
      {"2**64 / 2", "ok 9.223372036854776e+18"},
      {"1 / 10**400", "ok 0.0"},
      {"-5 >> 2**64", "ok -1"},
      {"2**64 >> 1", "ok 9223372036854775808"},
      {"2**64 & -1", "ok 18446744073709551616"},
      {"(2**64) ^ (2**64)", "ok 0"},
      {"True + 2**64", "ok 18446744073709551617"},
      {"(1 + 2**100, 2**100 + 1)", "ok (1267650600228229401496703205377, 1267650600228229401496703205377)"},
      {"2**64 + 0.5", "ok 1.8446744073709552e+19"},
      {"(5.0 % -3.0, 6.0 % -3.0, -6.0 % 3.0, 1.0 // 0.1)", "ok (-1.0, -0.0, 0.0, 9.0)"},
      {"2 ** -1074", "ok 5e-324"},
  });
}

// Negative zero and False both count as zero divisors. Shift counts fail in two ways: a negative
// one is a ValueError, while a left shift by 2**64 is an OverflowError, although a right shift by
// the same count has an answer.
TEST(BinaryOperators, NumericErrors) {
  // The error text is compared whole, so the operand order and the spelling of the operator in the
  // message matter: power is reported as "** or pow()", and None appears under its type name,
  // NoneType.
  testing::expect_programs({
      {"1 / -0.0", "ZeroDivisionError: division by zero"},
      {"2**64 % False", "ZeroDivisionError: division by zero"},
      {"0 ** -1", "ZeroDivisionError: zero to a negative power"},
      {"1 << -1", "ValueError: negative shift count"},
      {"2 ** 2**70", "OverflowError: exponent too large"},
      {"1 << 2**64", "OverflowError: Python int too large to convert to C ssize_t"},
      {"1.5 & 1", "TypeError: unsupported operand type(s) for &: 'float' and 'int'"},
      {"2 ** 'a'", "TypeError: unsupported operand type(s) for ** or pow(): 'int' and 'str'"},
      {"None // 1", "TypeError: unsupported operand type(s) for //: 'NoneType' and 'int'"},
      {"1 >> None", "TypeError: unsupported operand type(s) for >>: 'int' and 'NoneType'"},
      {"[] @ []", "NotImplementedError: matrix multiplication (@) is not supported"},
      {"{} | {}", "TypeError: unsupported operand type(s) for |: 'dict' and 'dict'"},
      {"{1: 2} - 1", "TypeError: unsupported operand type(s) for -: 'dict' and 'int'"},
  });
}

// A failing operator must hand control to the handler without storing a result. In the second
// program x is still 0 when the except block runs, so x += 1 ends with 1.
TEST(BinaryOperators, ErrorsEndTheDispatchAndAreCatchable) {
  testing::expect_programs({
      {"try:\n  x = 1 / 0\nexcept ZeroDivisionError as e:\n  x = 'caught'\nx", "ok 'caught'"},
      {"x = 0\ntry:\n  x = [1] + 'a'\nexcept TypeError:\n  x += 1\nx", "ok 1"},
  });
}

// The left operand picks the wording of a failed +: a list or str on the left says what it can
// concatenate, while a tuple or int on the left gives the general unsupported-operand text, even
// with a list or str on the right.
TEST(BinaryOperators, Sequences) {
  // A repeat count may stand on either side, True counts as 1, and a zero or negative count gives
  // an empty sequence. The identity checks pin shared values: an emptied tuple is the one (), and
  // a join that yields one byte gives back the interned str.
  testing::expect_programs({
      {"'a' * 3", "ok 'aaa'"},
      {"[1] + [2]", "ok [1, 2]"},
      {"'ab' + 'cd'", "ok 'abcd'"},
      {"b'a' + b'bc'", "ok b'abc'"},
      {"3 * [1, 2]", "ok [1, 2, 1, 2, 1, 2]"},
      {"[1, 2] * 3", "ok [1, 2, 1, 2, 1, 2]"},
      {"[1, 2] * -3", "ok []"},
      {"2 * 'ab'", "ok 'abab'"},
      {"b'ab' * -1", "ok b''"},
      {"True * b'xy'", "ok b'xy'"},
      {"(1, 2) * 2", "ok (1, 2, 1, 2)"},
      {"((1, 2) * 0 is (), ('a' + '') is 'a')", "ok (True, True)"},
      {"[1] + (2,)", "TypeError: can only concatenate list (not \"tuple\") to list"},
      {"'a' + 1", "TypeError: can only concatenate str (not \"int\") to str"},
      {"(1,) + [2]", "TypeError: unsupported operand type(s) for +: 'tuple' and 'list'"},
      {"1 + 'a'", "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
      {"'ab' * 2.0", "TypeError: unsupported operand type(s) for *: 'str' and 'float'"},
      {"'ab' * 'c'", "TypeError: unsupported operand type(s) for *: 'str' and 'str'"},
      {"'ab' * (2**70)", "OverflowError: cannot fit 'int' into an index-sized integer"},
      {"[0] * (2**64)", "OverflowError: cannot fit 'int' into an index-sized integer"},
  });
}

// + and += of two strs, interned (a literal) or made by the run, on either
// side: the joined text whatever its length, the interned str of one byte
// or none, a new str otherwise, the operands untouched.
TEST(BinaryOperators, StrJoinsOfEveryOperandKind) {
  // 'x' * 2 makes a str during the run, so these rows mix such strs with literals. Length counts
  // characters, not bytes: three 'é' and one 'ü' give 4. The dict row builds one text from 10 + 1
  // and from 8 + 3 characters; both must hash alike or the lookup d[k] would fail.
  testing::expect_programs({
      {"a = 'x' * 2\nb = 'y' * 3\n(a + b, a + 'z', 'z' + b, 'p' + 'q', a, b)",
       "ok ('xxyyy', 'xxz', 'zyyy', 'pq', 'xx', 'yyy')"},
      {"s = ''\nfor p in ['ka', 'lo', 'mi']:\n    s += p\ns", "ok 'kalomi'"},
      {"s = 'a' * 2\nt = s\ns += 'b'\n(s, t, s is t)", "ok ('aab', 'aa', False)"},
      {"a = 'x' * 2\n(('' + 'q') is 'q', ('q' + '') is 'q', ('' + '') is '', a + '' is a)",
       "ok (True, True, True, False)"},
      {"[len('a' * n + 'b' * m) for n, m in [(7, 8), (8, 8), (1, 15), (15, 15), (29, 1), (0, 40)]]",
       "ok [15, 16, 16, 30, 30, 40]"},
      {"x = 'é' * 3\nx += 'ü'\n(x, len(x), x + 'ß' * 10 == 'ééé' + 'üßßßßßßßßßß')", "ok ('éééü', 4, True)"},
      {"h = 'ab' * 5\nd = {h + 'c': 1}\nk = 'abababab' + 'abc'\n(d[k], k == h + 'c', hash(k) == hash(h + 'c'))",
       "ok (1, True, True)"},
      {"x = 'a' * 2\nx += None", "TypeError: can only concatenate str (not \"NoneType\") to str"},
      {"'a' * 2 + b'c'", "TypeError: can only concatenate str (not \"bytes\") to str"},
  });
}

// Both operands a join frees go back left first: the next two strs made
// take the right one's id and then the left one's.
TEST(BinaryOperators, AStrJoinFreesItsLeftOperandFirst) {
  // The two pops leave the join as the sole owner of both strs. The result is allocated while they
  // are still alive, so it takes neither slot. The slot freed last is reused first: with the left
  // freed before the right, u gets r and v gets l.
  testing::expect_programs({
      {"p = ['x' * 20, 'y' * 20]\nl = id(p[0])\nr = id(p[1])\nc = p.pop(0) + p.pop()\n"
       "u = 'u' * 20\nv = 'v' * 20\n(c == 'x' * 20 + 'y' * 20, id(u) == r, id(v) == l)",
       "ok (True, True, True)"},
  });
}

// The int row runs 7 // 2 = 3, 3 ** 3 = 27 and 27 << 2 = 108. In x += x the list is both source
// and target, so the extension must stop at the original two items, and y still names the same
// list. A tuple is rebound instead, which leaves y at (1,).
TEST(InplaceOperators, RebindOrExtend) {
  // The error texts differ by operator: a failed += on an int names +=, while -= and *= name the
  // plain operator. A tuple added to a list in place is refused with the same text as list +.
  testing::expect_programs({
      {"x = 1\nx += 1\nx", "ok 2"},
      {"x = 7\nx //= 2\nx **= 3\nx <<= 2\nx", "ok 108"},
      {"x = [1, 2]\ny = x\nx += x\n(x, y is x)", "ok ([1, 2, 1, 2], True)"},
      {"x = (1,)\ny = x\nx += (2,)\n(x, y)", "ok ((1, 2), (1,))"},
      {"s = 'a'\ns *= 3\ns", "ok 'aaa'"},
      {"x = 1\nx += 'a'", "TypeError: unsupported operand type(s) for +=: 'int' and 'str'"},
      {"x = 1\nx -= 'a'", "TypeError: unsupported operand type(s) for -: 'int' and 'str'"},
      {"x = 1\nx *= None", "TypeError: unsupported operand type(s) for *: 'int' and 'NoneType'"},
      {"l = [1]\nl += (2,)", "TypeError: can only concatenate list (not \"tuple\") to list"},
      {"s = 'a'\ns += 1", "TypeError: can only concatenate str (not \"int\") to str"},
  });
}

// No program can make a deque yet: += runs on deques built here, with the
// machine's iteration over the right operand.
TEST(InplaceOperators, DequeExtendsFromAnyIterable) {
  // The program is never run. It supplies the interned strings and the global count that a machine
  // needs.
  auto program = CompiledProgram::compile("x = 1\n", "t.py", {});
  ASSERT_TRUE(program.ok());
  Heap heap(ResourceTracker{});
  {
    install_builtins();
    // The machine lives in the inner block so that it is destroyed, and its globals with it,
    // before the slots are checked for leaks at the end.
    Vm vm(*program, heap, testing::values(heap, std::vector<Value>(program->global_count)));
    // Reads the deque in logical order through at(), so the expected text does not depend on where
    // the ring starts. An item must be an Int or an interned string, since anything that is not an
    // Int is read as a string id.
    auto items = [&](HeapId id) {
      const Deque* d = heap.get(id).get<Deque>();
      std::string out;
      for (size_t i = 0; i < d->len; ++i) {
        const Value v = d->at(i);
        out += (out.empty() ? "" : " ") +
               (v.is(ValueKind::Int) ? std::to_string(v.as_int()) : std::string(vm.name_text(v.as_string_id())));
      }
      return out;
    };
    // The returned value owns its list, so the caller has to release it.
    auto list_of = [&](std::vector<Value> v) {
      return Value::ref(heap.allocate_object(List{testing::values(heap, v), false}).value());
    };
    // A ring whose first item is not at position 0, full, without maxlen.
    const HeapId open =
        heap
            .allocate_object(Deque{
                testing::values(heap, {Value::integer(3), Value::integer(1), Value::integer(2)}), 1, 3, {}, 0, false})
            .value();
    // The ring stores 3, 1, 2 with its first item at position 1, so it reads 1, 2, 3. All three
    // places are taken, so two more items force it to grow, and the wrapped order has to survive
    // that.
    Value more = list_of({Value::integer(4), Value::integer(5)});
    // The right operand is borrowed: the test still owns the list afterwards and releases it
    // itself.
    ASSERT_TRUE(iadd_by_kind(vm, open, more).ok());
    EXPECT_EQ(items(open), "1 2 3 4 5");
    heap.release(more);

    // With a maximum length of 2, each item appended to a full deque pushes out the oldest: adding
    // 1, 2, 3 leaves 2, 3.
    const HeapId capped = heap.allocate_object(Deque{{}, 0, 0, size_t{2}, 0, false}).value();
    more = list_of({Value::integer(1), Value::integer(2), Value::integer(3)});
    ASSERT_TRUE(iadd_by_kind(vm, capped, more).ok());
    EXPECT_EQ(items(capped), "2 3");
    heap.release(more);
    // Iterating a str yields its characters as interned strings, which the items helper can print.
    // Two of them replace both older items.
    const Value text = Value::ref(heap.allocate_object(HeapStr{"xy", 0}).value());
    ASSERT_TRUE(iadd_by_kind(vm, capped, text).ok());
    EXPECT_EQ(items(capped), "x y");
    heap.release(text);

    // An operand that cannot be iterated comes back as an error value, whose text is read from the
    // raised exception.
    auto refused = iadd_by_kind(vm, capped, Value::integer(5));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().raise().exc.arg, "'int' object is not iterable");
    heap.dec_ref(open);
    heap.dec_ref(capped);
  }
  // Slot ids start at 1 and next_id() is one past the highest handed out, so this visits each slot
  // the test used.
  for (uint64_t id = 1; id < heap.next_id(); ++id) EXPECT_FALSE(heap.is_live(id)) << "leaked slot " << id;
}

// Negating the least 64-bit integer has to widen to 9223372036854775808. Bools act as integers, so
// ~True is -2. Since ~x is -x - 1, inverting -(2**64) - 1 gives exactly 2**64. Unary plus on a big
// integer returns the same object, not a copy.
TEST(UnaryOperators, NumbersAndErrors) {
  testing::expect_programs({
      {"-(2**70)", "ok -1180591620717411303424"},
      {"-(-9223372036854775807 - 1)", "ok 9223372036854775808"},
      {"(-True, +True, ~True, ~False, -0.0, +1.5, ~5)", "ok (-1, 1, -2, -1, -0.0, 1.5, -6)"},
      {"~(2**64)", "ok -18446744073709551617"},
      {"~(-(2**64) - 1)", "ok 18446744073709551616"},
      {"x = 2**100\n+x is x", "ok True"},
      {"-{}", "TypeError: bad operand type for unary -: 'dict'"},
      {"+[]", "TypeError: bad operand type for unary +: 'list'"},
      {"~1.5", "TypeError: bad operand type for unary ~: 'float'"},
      {"-'a'", "TypeError: bad operand type for unary -: 'str'"},
  });
}

// The second argument is the memory limit in bytes. The size is estimated from the operands and
// refused before the work starts.
TEST(OperatorMemory, EstimatesStopBeforeAllocating) {
  // The estimate is what counts, not the true size: 10 ** 100000 needs about 41,525 bytes, yet its
  // estimate of 200000 exceeds the limit.
  testing::expect_programs({{"10 ** 100000", "MemoryError: memory limit exceeded: 200000 bytes > 150000 bytes"}},
                           150000);
  // A list item costs 16 bytes, so 62501 items need 1000016 and are refused, while 55000 need
  // 880000 and pass. A left shift by 8000000 bits is counted as 8000000 / 8 + 1 = 1000001 bytes.
  testing::expect_programs({{"[0] * 62_501", "MemoryError: memory limit exceeded: 1000016 bytes > 1000000 bytes"},
                            {"x = [0] * 55_000\nx is None", "ok False"},
                            {"1 << 8_000_000", "MemoryError: memory limit exceeded: 1000001 bytes > 1000000 bytes"}},
                           1000000);
  // The join is charged for its result, 2 * 50001 = 100002 bytes. The passing join holds 20000 +
  // 20000 + 40000 = 80000 at most. The last program shows that a memory error goes past even
  // except BaseException.
  testing::expect_programs({{"a = 'a' * 50001\nx = a + a",
                             "MemoryError: memory limit exceeded: 100002 bytes > 100000 bytes"},
                            {"x = 'a' * 20000 + 'b' * 20000\nx is None", "ok False"},
                            {"try:\n  x = [0] * 10**6\nexcept BaseException:\n  x = 1\nx",
                             "MemoryError: memory limit exceeded: 16000000 bytes > 100000 bytes"}},
                           100000);
  // Without a second argument the limit is 1 GiB. A repeat by 2**63 at 16 bytes an item would need
  // 2**67 bytes, so the estimate stops at the largest 64-bit value instead of wrapping to a small
  // number that would pass.
  testing::expect_programs(
      {{"1 << 2**63", "MemoryError: memory limit exceeded: 1152921504606846977 bytes > 1073741824 bytes"},
       {"[0] * 2**63", "MemoryError: memory limit exceeded: 18446744073709551615 bytes > 1073741824 bytes"}});
}

// Small integers and bools live in the value itself: a million additions
// and comparisons take no heap slot, so the run ends with no more slot ids
// used than a run without a single operator.
TEST(OperatorMemory, SmallIntegerLoopsAllocateNothing) {
  // Runs a program and returns the heap's next slot id at its end. The observer still performs the
  // leak audit on the same heap.
  auto slots_used = [](const std::string& source, const std::string& expected) {
    uint64_t next_id = 0;
    RunHarness h;
    set_finished_heap_observer([&next_id](Heap& heap) {
      next_id = heap.next_id();
      testing::audit_finished_heap(heap);
    });
    EXPECT_EQ(h.run(source).summary(), expected) << source;
    return next_id;
  };
  const uint64_t none = slots_used("i = 1000000\ni", "ok 1000000");
  // Freed slots are reused, so a loop that took and freed one slot per round would barely raise
  // the id. That is why the two runs must match exactly and not just roughly.
  EXPECT_EQ(slots_used("i = 0\nwhile i < 1000000:\n  i += 1\ni", "ok 1000000"), none);
}

}  // namespace
}  // namespace jeq::interp
