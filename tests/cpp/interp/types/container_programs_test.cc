// Whole programs over the container methods and operators, each run in a
// fresh harness whose heap is audited for leaks afterwards.
#include <gtest/gtest.h>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::ProgramCase;

// The msg(f, t) helper of the message rows: the first argument of the
// exception of class t that f() raises.
const char* const kMsg =
    "from collections import Counter, deque\n"
    "def msg(f, t):\n"
    "    try:\n"
    "        f()\n"
    "    except t as e:\n"
    "        return e.args[0]\n";

// The helper's definition has to come before the body that calls it. When f() raises nothing, msg
// falls off its end and the row shows None; an exception that is not a t escapes and ends the
// program. Either way a wrong outcome is visible in the compared text.
std::string with_msg(const std::string& body) { return std::string(kMsg) + body; }

// Order is compared along with content, through [*...], because sets here keep insertion order.
// Where equal elements of different types meet, the rows also fix which one survives: {1} | {1.0}
// keeps the 1 already present, and {1} & {1.0} gives the right operand's 1.0.
TEST(ContainerPrograms, ViewsAndSetAlgebra) {
  // The view k was taken before d[3] was set and still shows 3, so views are live. An intersection
  // walks the smaller side, and the argument on a tie: {3, 1, 2} against four items gives [3, 2]
  // in the set's order, against three items [2, 3] in the argument's order. After s |= {2} the
  // alias t still equals {1}, so the operator binds s to a new set.
  expect_programs(
      {{"d = {1: 'a', 2: 'b'}; k = d.keys(); d[3] = 'c'; s = {1}; t = s; s |= {2}\n([*(k | [4, 1])], [*([4, 1] | k)], "
        "[*(k - [2])], [*(k & [3.0, 1])], [*({3, 1, 2} ^ {2, 4})], [*({1} & {1.0})], [*({1} | {1.0})], "
        "k.isdisjoint([5, 3]), {'a'} == {'a': 1}.keys(), k.isdisjoint([5]), [*{3, 1, 2}.intersection([2, 3, 4, 5])], "
        "[*{3, 1, 2}.intersection([2, 3, 4])], [*{1, 2, 3}.union([3, 4, 3])], type(frozenset({1}) | {2}) is frozenset, "
        "t == {1} and s == {1, 2}, [*({1: 2}.items() & {(1, 2)})], [*({1: []}.items() & {(1, 2)})])\n",
        "ok ([1, 2, 3, 4], [4, 1, 2, 3], [1, 3], [3.0, 1], [3, 1, 4], [1.0], [1], False, True, True, "
        "[3, 2], [2, 3], [1, 2, 3, 4], True, True, [(1, 2)], [])"}});
}

// Here f += f is expected to change the Counter in place, so f is g holds, in contrast to |= on a
// set in the test above. Operations that read the container they change, such as e.extendleft(e),
// must work from the items present at the start, or they would not end.
TEST(ContainerPrograms, SortingDequesAndCounters) {
  // The deque [1, 2, 3, 4, 5] turns right by one to [5, 1, 2, 3, 4], then left by two to [2, 3, 4,
  // 5, 1]. With maxlen 3 the appends leave [2, 3, 4], and appendleft(0) pushes out the 4. A
  // reversed sort keeps equal keys in their first order, 'a' before 'c'. Counter.update puts the
  // new value on the left of the sum, so 'x' and then 'y' give 'yx'. In Counter + Counter the
  // count 3 - 3 = 0 is dropped.
  expect_programs(
      {{"from collections import Counter, deque\nl = [(1, 'a'), (0, 'b'), (1, 'c')]; l.sort(key=lambda t: t[0], "
        "reverse=True)\nd = deque([1, 2, 3, 4, 5]); d.rotate(); r1 = list(d); d.rotate(-2)\nm = deque(maxlen=3)\nfor i "
        "in range(1, 5):\n    m.append(i)\nm.appendleft(0)\ne = deque([1, 2, 3]); e.extendleft(e)\nc = Counter(); "
        "c.update({'a': 'x'}); c.update({'a': 'y'})\nf = Counter(a=1); g = f; f += f\n(l, r1, list(d), list(m), "
        "list(e), Counter('abracadabra').most_common(2), Counter('ba').most_common(), list(Counter(a=3, b=1) + "
        "Counter(a=-3, c=2)), Counter({'a': 2, 'b': 0, 'c': -1}).elements(), Counter(a=1.5, b=2).total(), c['a'], "
        "dict(f), f is g)\n",
        "ok ([(1, 'a'), (1, 'c'), (0, 'b')], [5, 1, 2, 3, 4], [2, 3, 4, 5, 1], [0, 2, 3], "
        "[3, 2, 1, 1, 2, 3], [('a', 5), ('b', 2)], [('b', 1), ('a', 1)], ['b', 'c'], ['a', 'a'], 3.5, "
        "'yx', {'a': 2}, True)"}});
}

// The messages are gathered in one list so that a single program covers them; an exception of a
// type other than the one named ends the program and fails the test.
TEST(ContainerPrograms, Messages) {
  // The bare k among the calls checks that a sort which failed on a comparison left the list as it
  // was. A set's | refuses a list, while a view's | accepts any iterable and fails for 5 only
  // because an int cannot be iterated. In the last call the key function appends to the list under
  // sort, which is reported as a ValueError once the sort notices.
  expect_programs(
      {{with_msg(
            "l = [2, 'a', 1]; k = [2, 'a', 1]; g = [3, 1, 2]\n[msg(lambda: [].pop(), IndexError), msg(lambda: "
            "[1].index(1, None), TypeError), msg(lambda: l.sort(), TypeError), msg(lambda: k.sort(key=lambda v: v), "
            "TypeError), k, msg(lambda: [].sort(1), TypeError), msg(lambda: {}.popitem(), KeyError), msg(lambda: "
            "{'x'}.remove('a'), KeyError), msg(lambda: set().pop(), KeyError), msg(lambda: {1} | [2], TypeError), "
            "msg(lambda: {}.keys() | 5, TypeError), msg(lambda: {}.update([(1, 2, 3)]), TypeError), msg(lambda: "
            "Counter.fromkeys('a'), NotImplementedError), msg(lambda: Counter(a=1).update(a='x'), TypeError), "
            "msg(lambda: deque().rotate(2.0), TypeError), msg(lambda: deque([1], maxlen=1).insert('x', 1), "
            "IndexError), msg(lambda: frozenset().add(1), AttributeError), msg(lambda: {}.values().isdisjoint([]), "
            "AttributeError), msg(lambda: g.sort(key=lambda v: (g.append(v), v)[1]), ValueError)]\n"),
        "ok ['pop from empty list', 'slice indices must be integers or have an __index__ method', "
        "\"'<' not supported between instances of 'str' and 'int'\", "
        "\"'<' not supported between instances of 'str' and 'int'\", [2, 'a', 1], "
        "'sort expected at most 0 arguments, got 1', \"'popitem(): dictionary is empty'\", 'a', "
        "'pop from an empty set', \"unsupported operand type(s) for |: 'set' and 'list'\", "
        "\"'int' object is not iterable\", "
        "'dictionary update sequence element has length > 2; 2 is required', "
        "'Counter.fromkeys() is undefined.  Use Counter(iterable) instead.', "
        "'can only concatenate str (not \"int\") to str', "
        "\"'float' object cannot be interpreted as an integer\", 'deque already at its maximum size', "
        "\"'frozenset' object has no attribute 'add'\", "
        "\"'dict_values' object has no attribute 'isdisjoint'\", 'list modified during sort']"}});
}

// Many rows fix the order of the checks: [].pop('a') complains of the index type and not of the
// empty list. Others run Python code in the middle of an operation, through __eq__ or a key
// function, where the list may shrink under the loop, so lengths and items have to be read again
// after such a call.
TEST(ContainerPrograms, ListAndTupleMethods) {
  // Bounds out of range are clamped, not refused: in [1, 2, 3, 2], index(3, -100) starts at 0, and
  // index(2, 1, -1) searches positions 1 and 2 only. insert(True, 5) treats True as 1. A NaN is
  // counted twice in [n, n] although n != n, because identity is tried before ==. For append(1,
  // x=2) the message counts positional arguments only, hence "1 given". In the E row the search
  // for 2 stops at 2.0 and never reaches E, so seen holds just 3 and 7.
  expect_programs({
      {"[1].pop(1)", "IndexError: pop index out of range"},
      {"[1].pop(-2)", "IndexError: pop index out of range"},
      {"[1, 2, 3].pop(-1)", "ok 3"},
      {"[].pop('a')", "TypeError: 'str' object cannot be interpreted as an integer"},
      {"[].insert(1)", "TypeError: insert expected 2 arguments, got 1"},
      {"x = [1, 2, 3]\nx.insert(-100, 0)\nx.insert(100, 9)\nx.insert(True, 5)\nx", "ok [0, 5, 1, 2, 3, 9]"},
      {"x = [1, 2]\nx.extend(x)\nx", "ok [1, 2, 1, 2]"},
      {"x = [1]\nx.extend(5)", "TypeError: 'int' object is not iterable"},
      {"n = 1e309 - 1e309\n[n, n].count(n)", "ok 2"},
      {"[1].append(1, x=2)", "TypeError: list.append() takes exactly one argument (1 given)"},
      {"[1].append(x=2)", "TypeError: list.append() takes exactly one argument (0 given)"},
      {"[].copy(1)", "TypeError: list.copy() takes no arguments (1 given)"},
      {"[].reverse(x=1)", "TypeError: list.reverse() takes no keyword arguments"},
      {"[].index(1, x=2)", "TypeError: list.index() takes no keyword arguments"},
      {"[].index()", "TypeError: list.index expected at least 1 argument, got 0"},
      {"[].index(1, 2, 3, 4)", "TypeError: list.index expected at most 3 arguments, got 4"},
      {"[].pop(1, 2)", "TypeError: list.pop expected at most 1 argument, got 2"},
      {"l = [1, 2, 3, 2]\n(l.index(2), l.index(2, 2), l.index(3, -100), l.index(2, 1, -1))", "ok (1, 3, 2, 1)"},
      {"[1, 2, 3].index(1, 5, 2)", "ValueError: list.index(x): x not in list"},
      // An int is compared in place with int items and by == with the rest,
      // which may run code that changes the list.
      {"class E:\n"
       "    def __eq__(self, o):\n"
       "        seen.append(o)\n"
       "        return o == 7\n"
       "seen = []\n"
       "l = [True, 2.0, E(), 3, 2**70, 7]\n"
       "(l.index(1), l.index(2), l.index(3), l.index(7), seen)",
       "ok (0, 1, 3, 2, [3, 7])"},
      {"class C:\n"
       "    def __eq__(self, o):\n"
       "        l.clear()\n"
       "        return False\n"
       "l = [C(), 1, 2]\n"
       "l.index(2)",
       "ValueError: list.index(x): x not in list"},
      {"[1, 2, 3].index(1, 10**30)", "ValueError: list.index(x): x not in list"},
      {"[1].remove(2)", "ValueError: list.remove(x): x not in list"},
      {"x = [1, 2, 1]\nx.remove(1)\nx.reverse()\n(x, x.copy() == x, x.copy() is x)", "ok ([1, 2], True, False)"},
      {"x = [[1]]\ny = x[0]\nx.clear()\n(x, y)", "ok ([], [1])"},
      {"[3, 1, 2].sort(reverse=1)", "ok None"},
      {"x = [3, 1, 2]\nx.sort(reverse=1)\nx", "ok [3, 2, 1]"},
      {"x = [1, float('nan'), 0]\nx.sort()\nlen(x)", "ok 3"},
      {"[].foo()", "AttributeError: 'list' object has no attribute 'foo'"},
      // A key raising on the third item ran three times and left the list as it was.
      {"calls = []\n"
       "def key(v):\n"
       "    calls.append(v)\n"
       "    if len(calls) == 3:\n"
       "        raise ValueError('third')\n"
       "    return v\n"
       "l = [3, 1, 2, 0]\n"
       "try:\n"
       "    l.sort(key=key)\n"
       "except ValueError:\n"
       "    pass\n"
       "(len(calls), l)",
       "ok (3, [3, 1, 2, 0])"},
      // While sorted the list is empty to Python code.
      {"l = [2, 1]\nseen = []\nl.sort(key=lambda v: seen.append(len(l)) or v)\n(seen, l)", "ok ([0, 0], [1, 2])"},
      // An __eq__ that empties the list before answering True removes nothing.
      {"l = []\n"
       "class E:\n"
       "    def __eq__(self, o):\n"
       "        l.clear()\n"
       "        return True\n"
       "l.append(E())\n"
       "l.remove(5)\n"
       "l",
       "ok []"},
      {"(1, 2).index(2, 0, 10**20)", "ok 1"},
      {"(1, 2, 3).index(1, 1)", "ValueError: tuple.index(x): x not in tuple"},
      {"((1, 2, 1).count(1), (1, 2, 3).index(3, -1), (1, 2, 3, 4).count(4))", "ok (2, 2, 1)"},
      {"(1,).index(1, 'a')", "TypeError: slice indices must be integers or have an __index__ method"},
      {"(1,).count()", "TypeError: tuple.count() takes exactly one argument (0 given)"},
      {"(1,).index(1, 0, 1, 2)", "TypeError: tuple.index expected at most 3 arguments, got 4"},
      {"().foo()", "AttributeError: 'tuple' object has no attribute 'foo'"},
  });
}

// The items are collected before any is appended: the run's memory bound
// ends the drain (the collection's growth passes it before the 6251st item,
// where the per-item estimate would) and the list stays empty.
TEST(ContainerPrograms, ListExtendStopsAtTheMemoryLimitWhileDraining) {
  testing::RunHarness h;
  // Without a bound that bites, the iterator would stop by itself after 7000 items and the program
  // would end without an error.
  h.memory_limit(100000);
  // The class offers no length, so the total cannot be checked ahead and the limit has to act
  // while items are being drawn.
  const testing::RunOutcome out = h.run(
      "class It:\n"
      "    def __init__(self):\n"
      "        self.i = 0\n"
      "    def __iter__(self):\n"
      "        return self\n"
      "    def __next__(self):\n"
      "        self.i += 1\n"
      "        if self.i > 7000:\n"
      "            raise StopIteration\n"
      "        return self.i\n"
      "[].extend(It())");
  EXPECT_EQ(out.type, "MemoryError");
  // The message is tested for presence before it is dereferenced. Only its two ends are compared,
  // so the size of the refused request, which depends on how the collection grows, stays open.
  EXPECT_TRUE(out.message && out.message->starts_with("memory limit exceeded: ") &&
              out.message->ends_with(" bytes > 100000 bytes"))
      << out.error_text();
}

TEST(ContainerPrograms, DequeMethods) {
  // E's __eq__ appends to the deque being searched and then gives the answer it was built with.
  // The text ends with an empty d, which each row fills; E takes d as an argument, so d has to
  // exist first.
  const std::string mutating =
      "from collections import deque\n"
      "class E:\n"
      "    def __init__(self, d, answer):\n"
      "        self.d = d\n"
      "        self.answer = answer\n"
      "    def __eq__(self, o):\n"
      "        self.d.append(0)\n"
      "        return self.answer\n"
      "d = deque()\n";
  // The same change during a search is reported differently: count raises RuntimeError, remove
  // raises IndexError, and index returns 0 because a match is answered before the change is looked
  // for. rotate(7) on five items equals rotate(2). A full deque drops an item from the other end
  // on append but refuses insert. Start and stop bounds are clamped, whereas rotate(10**30)
  // overflows.
  expect_programs({
      {mutating + "d.append(E(d, False))\nd.append(1)\nd.count(5)", "RuntimeError: deque mutated during iteration"},
      {mutating + "d.append(E(d, False))\nd.remove(5)", "IndexError: deque mutated during iteration"},
      {mutating + "d.append(E(d, True))\nd.index(5)", "ok 0"},
      {"from collections import deque\nd = deque([1, 2])\nd += d\nlist(d)", "ok [1, 2, 1, 2]"},
      {"from collections import deque\nd = deque([1, 2, 3])\nd.extend(d)\nlist(d)", "ok [1, 2, 3, 1, 2, 3]"},
      {"from collections import deque\nd = deque()\nd.extendleft([1, 2, 3])\nlist(d)", "ok [3, 2, 1]"},
      {"from collections import deque\nd = deque([1, 2, 3, 4, 5])\nd.rotate(7)\nlist(d)", "ok [4, 5, 1, 2, 3]"},
      {"from collections import deque\nd = deque([1, 2, 3, 4, 5])\nd.rotate(-1)\nlist(d)", "ok [2, 3, 4, 5, 1]"},
      {"from collections import deque\ndeque().rotate(10**30)",
       "OverflowError: Python int too large to convert to C ssize_t"},
      {"from collections import deque\nd = deque([1, 2, 3])\nd.insert(-100, 0)\nd.insert(100, 9)\nd.insert(True, "
       "5)\nlist(d)",
       "ok [0, 5, 1, 2, 3, 9]"},
      {"from collections import deque\nd = deque(maxlen=0)\nd.append(1)\nd.appendleft(2)\nd.extend([3])\nlist(d)",
       "ok []"},
      {"from collections import deque\ndeque(maxlen=0).insert(0, 1)", "IndexError: deque already at its maximum size"},
      {"from collections import deque\nd = deque([1, 2, 3])\n(d.index(1, -100), d.pop(), d.popleft(), list(d))",
       "ok (0, 3, 1, [2])"},
      {"from collections import deque\ndeque([1, 2, 3]).index(1, 2, 1)", "ValueError: deque.index(x): x not in deque"},
      {"from collections import deque\ndeque([1]).index(1, 1.5)",
       "TypeError: slice indices must be integers or have an __index__ method"},
      {"from collections import deque\ndeque().pop()", "IndexError: pop from an empty deque"},
      {"from collections import deque\ndeque().popleft()", "IndexError: pop from an empty deque"},
      {"from collections import deque\ndeque().append()",
       "TypeError: deque.append() takes exactly one argument (0 given)"},
      {"from collections import deque\ndeque().pop(1)", "TypeError: deque.pop() takes no arguments (1 given)"},
      {"from collections import deque\ndeque().foo()",
       "AttributeError: 'collections.deque' object has no attribute 'foo'"},
      {"from collections import deque\nd = deque([1, 2, 1], maxlen=5)\nc = d.copy()\nd.clear()\nd.reverse()\n"
       "c.reverse()\n(list(c), c.maxlen, c.count(1), list(d))",
       "ok ([1, 2, 1], 5, 2, [])"},
      {"from collections import deque\nd = deque([1, 2, 3])\nd.remove(2)\nlist(d)", "ok [1, 3]"},
      {"from collections import deque\ndeque([1]).remove(2)", "ValueError: deque.remove(x): x not in deque"},
  });
}

// Two elements of one hash whose == raises: every lookup that meets one
// with the other runs user code that fails.
const std::string kEqualHashesRaisingEq =
    "class A:\n"
    "    def __hash__(self):\n"
    "        return 1\n"
    "    def __eq__(self, o):\n"
    "        raise ValueError('eq')\n"
    "a = A()\n"
    "b = A()\n";

// A failed operation must leave the set usable and as full as it was before the failing element.
// Elements that compare equal keep the first one stored, so {1, 1.0, True} is [1], and an element
// that is removed and added again goes to the end.
TEST(ContainerPrograms, SetsUnderUserCode) {
  // In rows that use it, a and b share a hash, so looking up one where the other is stored has to
  // call __eq__, which raises.
  const std::string raising = kEqualHashesRaisingEq;
  // In s.update([1, [2], 3]) the 1 is already present and [2] fails, so 3 is never reached and {1}
  // remains. pop takes the last element, 3 of {1, 2, 3}. A KeyError whose key cannot be turned
  // into text falls back to "<K>". For a view, & has to hash the right operand's items, so (1, [])
  // is a TypeError; (4, 1) is simply no item of a dict that maps 4 to 0.
  expect_programs({
      {raising + "len({a, b})", "ValueError: eq"},
      {raising + "try:\n    s = set([a, b])\nexcept ValueError as e:\n    m = str(e)\nm", "ok 'eq'"},
      {raising + "s = {a}\ntry:\n    s.add(b)\nexcept ValueError as e:\n    m = str(e)\n(m, len(s))", "ok ('eq', 1)"},
      {"s = {1}\ntry:\n    s.update([1, [2], 3])\nexcept TypeError as e:\n    m = str(e)\n(m, s)",
       "ok (\"cannot use 'list' as a set element (unhashable type: 'list')\", {1})"},
      {"s = {1, 1.0, True}\ns.add(1.0)\n[*s]", "ok [1]"},
      {"s = {1, 2, 3, 4}\ns.remove(2)\ns.add(2)\n[*s]", "ok [1, 3, 4, 2]"},
      {"s = {1, 2, 3}\n(s.pop(), [*s])", "ok (3, [1, 2])"},
      {"s = {1, 2}\ns.discard(5)\ns.discard(1)\ns.clear()\ns.add(7)\n[*s]", "ok [7]"},
      {"class K:\n    def __str__(self):\n        raise ValueError\nset().remove(K())", "KeyError: <K>"},
      {"s = {1, 2}\nc = s.copy()\n(c == s, c is s, [*c])", "ok (True, False, [1, 2])"},
      {"f = frozenset({1, 2})\n(f.copy() == f, type(f.union([3])) is frozenset, f.issubset([1, 2, 3]), "
       "f.issuperset({1}), f.isdisjoint([3]), [*f.difference([1])], [*f.symmetric_difference([2, 5])])",
       "ok (True, True, True, True, True, [2], [1, 5])"},
      {"{1}.add()", "TypeError: set.add() takes exactly one argument (0 given)"},
      {"{1}.copy(1)", "TypeError: set.copy() takes no arguments (1 given)"},
      {"frozenset().union()", "TypeError: frozenset.union() takes exactly one argument (0 given)"},
      {"{1}.foo()", "AttributeError: 'set' object has no attribute 'foo'"},
      {"[*(set([3, 1, 2]) - set([1])), *({1, 2} & {1.0}), *(frozenset({1}) & {}.keys())]", "ok [3, 2, 1.0]"},
      {"([*({1: 'a'}.keys() | [3, 1])], [*([3, 1] | {1: 'a'}.keys())], [*({1: 'a'}.keys() & [1.0])], "
       "[*([1, 2] - {1: 0}.keys())], [*({}.keys() - [1])], type({1} - {}.keys()))",
       "ok ([1, 3], [3, 1], [1.0], [2], [], <class 'set'>)"},
      {"{1: []}.items() & [(1, [])]", "TypeError: cannot use 'tuple' as a set element (unhashable type: 'list')"},
      {"d = {i: 0 for i in range(10)}\n[*({}.keys() | range(5)), *(d.items() & [(3, 0), (4, 1)])]",
       "ok [0, 1, 2, 3, 4, (3, 0)]"},
      {"{1} | 5", "TypeError: unsupported operand type(s) for |: 'set' and 'int'"},
  });
}

// Removals from the front, middle and end of sets of every element kind
// keep the others in order and put a re-added element last; a removal
// whose key cannot be hashed, or whose lookup meets an __eq__ that raises,
// changes nothing; an __eq__ that removes another element while the lookup
// runs leaves the lookup to find its element among those that remain.
TEST(ContainerPrograms, SetRemovalKeepsOrder) {
  // The set holds a, whose hash b shares, and 2. Looking for b therefore meets a and raises, while
  // "a in s" is answered by identity without calling __eq__.
  const std::string colliding = kEqualHashesRaisingEq + "s = {a, 2}\n";
  // Removing the evens below 1000 leaves 500 odd numbers that sum to 250000; adding 1000 to 1099
  // brings 100 more that sum to 104950, hence length 600 and sum 354950. After s.remove(3) the pop
  // has to pass over the place of the removed last element and return 2. In the M row the
  // comparison itself discards 3, then answers True, so M goes as well and only 4 is left.
  expect_programs({
      {"s = {1, 2, 3, 4, 5}\ns.remove(1)\ns.discard(3)\ns.remove(5)\ns.add(1)\n[*s]", "ok [2, 4, 1]"},
      {"s = set('abcdef')\nfor c in 'fab':\n    s.remove(c)\ns.add('a')\n''.join(s)", "ok 'cdea'"},
      {"s = {(1, 'a'), (2, 'b'), 2.5, 'x', 7}\ns.remove((1, 'a'))\ns.discard(2.5)\ns.remove(7)\ns.add(2.5)\n[*s]",
       "ok [(2, 'b'), 'x', 2.5]"},
      {"s = set(range(20))\nfor i in range(20):\n    s.discard(i)\ns.update([5, 3, 7])\n([*s], len(s))",
       "ok ([5, 3, 7], 3)"},
      {"s = set(range(1000))\nfor i in range(0, 1000, 2):\n    s.remove(i)\ns.update(range(1000, 1100))\nl = [*s]\n"
       "(len(s), l[:3], l[-2:], sum(s), 999 in s, 998 in s)",
       "ok (600, [1, 3, 5], [1098, 1099], 354950, True, False)"},
      {"s = {1, 2, 3}\ns.remove(3)\n(s.pop(), [*s])", "ok (2, [1])"},
      {"s = {1, 2}\ntry:\n    s.remove([1])\nexcept TypeError as e:\n    m = str(e)\n(m, [*s])",
       "ok (\"cannot use 'list' as a set element (unhashable type: 'list')\", [1, 2])"},
      {"s = {1, 2}\ns.discard({})", "TypeError: cannot use 'dict' as a set element (unhashable type: 'dict')"},
      {colliding + "try:\n    s.remove(b)\nexcept ValueError as e:\n    m = str(e)\n(m, len(s), a in s, [*s][1])",
       "ok ('eq', 2, True, 2)"},
      {colliding + "s.discard(b)", "ValueError: eq"},
      {"class E:\n    def __hash__(self):\n        return 7\n    def __eq__(self, o):\n        return True\n"
       "e1 = E()\ns = {0, e1, 9}\ns.remove(E())\n(len(s), e1 in s, [*s])",
       "ok (2, False, [0, 9])"},
      {"class M:\n    def __hash__(self):\n        return 5\n    def __eq__(self, o):\n        s.discard(3)\n"
       "        return True\ns = {M(), 3, 4}\ns.remove(M())\n[*s]",
       "ok [4]"},
      {"{1}.remove(2)", "KeyError: 2"},
  });
}

// Tuple keys equal by their items are found whatever the items' kinds; a
// key that is a tuple with a user-defined item still reaches its __eq__;
// and == of two tuples takes one level of the recursion limit per tuple, as
// before, also where a lookup could decide it by the items' kinds alone.
TEST(ContainerPrograms, TupleKeys) {
  // deepest(make) calls f from depth 0 upwards and returns the first depth at which the lookup
  // hits the recursion limit. A key whose comparison needs more levels fails at a smaller depth,
  // so the difference from base is the number of levels the comparison took. make() builds a new
  // key each time; one already stored would be found by identity, with no comparison.
  const std::string deepest =
      "one = int('1')\n"
      "d = {(one, 2): 'a', one: 'b', ((one, 2), 3): 'c'}\n"
      "def f(n, key):\n"
      "    if n == 0:\n"
      "        return key in d\n"
      "    return f(n - 1, key)\n"
      "def deepest(make):\n"
      "    k = 0\n"
      "    while True:\n"
      "        try:\n"
      "            f(k, make())\n"
      "        except RecursionError:\n"
      "            return k\n"
      "        k += 1\n"
      "base = deepest(lambda: int('1'))\n";
  // The flat tuple (1, 2) costs one level more than the plain int, and ((1, 2), 3) costs two, one
  // for each tuple entered, hence (1, 2). A shortcut that skipped the levels would turn these into
  // zeros. In the E row (2, E()) is not found although E equals anything, because the first items
  // differ.
  expect_programs({
      {"d = {('ka', 1): 0, (('a', 2.5), b'x'): 1}\n"
       "(d[('k' + 'a', 1.0)], d[(('a', 2.5), b'x')], ('ka', 2) in d, ('ka', 1, 0) in d, (('a', 2.5),) in d)",
       "ok (0, 1, False, False, False)"},
      {"class E:\n    def __eq__(self, o):\n        return True\n    def __hash__(self):\n        return 1\n"
       "d = {(1, E()): 'e'}\n(d[(1, E())], (2, E()) in d)",
       "ok ('e', False)"},
      {deepest + "(base - deepest(lambda: (int('1'), 2)), base - deepest(lambda: ((int('1'), 2), 3)))", "ok (1, 2)"},
  });
}

// Keys are matched by value across types: 1 finds True and 2 finds 2.0, yet -1 must not be taken
// for -2. Assigning to an existing key keeps its place, so after d[1] = 'c' popitem still returns
// the entry for 2. An unhashable key is refused even by pop on an empty dict with a default.
TEST(ContainerPrograms, DictMethods) {
  // In the first row calls ends as [5, 5]: only get(5) and pop(5) reach the instance's __eq__, the
  // ints being told apart without it. In the row with armed, hashing K for d adds 99 to src in the
  // middle of the update; 'b' is still stored, the changed size is seen before 'c', and d keeps
  // ['a', 'b']. armed stays False while src is built, so that building it has no such effect. get
  // on a defaultdict does not create the entry, as the final length 0 shows.
  expect_programs({
      // Int keys among bools, floats and instances filed under the same hash.
      {"class H:\n"
       "    def __hash__(self):\n"
       "        return 5\n"
       "    def __eq__(self, o):\n"
       "        calls.append(o)\n"
       "        return o == 5\n"
       "calls = []\n"
       "d = {True: 'a', 2.0: 'b', H(): 'c', -2: 'd'}\n"
       "(d.get(1), d.get(2), d.get(5), d.get(-1, 'x'), d.setdefault(-1, 'e'), d.pop(5), d.pop(6, 'f'), "
       "list(d.values()), calls)",
       "ok ('a', 'b', 'c', 'x', 'e', 'c', 'f', ['a', 'b', 'd', 'e'], [5, 5])"},
      {"s = {True, 2.0, -2}\n"
       "s.add(1)\n"
       "s.add(2)\n"
       "s.add(-1)\n"
       "s.discard(2)\n"
       "s.discard(-2)\n"
       "s.remove(1)\n"
       "(s, len(s))",
       "ok ({-1}, 1)"},
      {"d = {}\nd.update([(1, 2), [3, 4], 'ab'])\nd", "ok {1: 2, 3: 4, 'a': 'b'}"},
      {"armed = False\n"
       "src = {}\n"
       "class K:\n"
       "    def __hash__(self):\n"
       "        if armed:\n"
       "            src[99] = 0\n"
       "        return 7\n"
       "src[1] = 'a'\n"
       "src[K()] = 'b'\n"
       "src[2] = 'c'\n"
       "armed = True\n"
       "d = {}\n"
       "try:\n"
       "    d.update(src)\n"
       "except RuntimeError as e:\n"
       "    m = str(e)\n"
       "(m, list(d.values()))",
       "ok ('dictionary changed size during iteration', ['a', 'b'])"},
      {"{1: [2]}.items().isdisjoint([])", "TypeError: cannot use 'tuple' as a set element (unhashable type: 'list')"},
      {"({1: 2}.keys().isdisjoint([1.0]), {1: 2}.items().isdisjoint([(1, 3)]), {1: 2}.items().isdisjoint([(1, 2)]))",
       "ok (False, True, False)"},
      {"{}.keys().isdisjoint()", "TypeError: dict_keys.isdisjoint() takes exactly one argument (0 given)"},
      {"{}.keys().isdisjoint(5)", "TypeError: 'int' object is not iterable"},
      {"{1: 'a', 2: 'b'}.popitem()", "ok (2, 'b')"},
      {"d = {1: 'a', 2: 'b'}\nd[1] = 'c'\n(d.popitem(), d)", "ok ((2, 'b'), {1: 'c'})"},
      {"d = {1: 2}\n(d.get(1), d.get(3), d.get(3, 'x'), d.setdefault(1, 5), d.setdefault(4, 5), d)",
       "ok (2, None, 'x', 2, 5, {1: 2, 4: 5})"},
      {"d = {1: 2}\n(d.pop(1), d.pop(1, 'none'), d)", "ok (2, 'none', {})"},
      {"{}.pop('a')", "KeyError: a"},
      {"{}.pop([], 0)", "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
      {"{}.get()", "TypeError: get expected at least 1 argument, got 0"},
      {"{}.setdefault(1, 2, 3)", "TypeError: setdefault expected at most 2 arguments, got 3"},
      {"{}.keys(1)", "TypeError: dict.keys() takes no arguments (1 given)"},
      {"{}.keys(x=1)", "TypeError: dict.keys() takes no keyword arguments"},
      {"d = {1: 2}\nk = d.keys()\nd[5] = 6\n(k.isdisjoint([5]), d.keys() is d.keys())", "ok (False, False)"},
      {"d = {1: 2}\nd.update(d)\nd.update({3: 4}, x=5)\nd.update(y=6)\nd", "ok {1: 2, 3: 4, 'x': 5, 'y': 6}"},
      {"{}.update(None)", "TypeError: 'NoneType' object is not iterable"},
      {"{}.update([(1,)])", "TypeError: dictionary update sequence element has length 1; 2 is required"},
      {"{}.update([()])", "TypeError: dictionary update sequence element has length 0; 2 is required"},
      {"d = dict.fromkeys('ab', [])\n(d, d['a'] is d['b'])", "ok ({'a': [], 'b': []}, True)"},
      {"from collections import defaultdict\nd = defaultdict(list).fromkeys('a')\n(type(d) is defaultdict, "
       "d.default_factory)",
       "ok (True, None)"},
      {"from collections import defaultdict\nd = defaultdict.fromkeys('a', 1)\n(type(d) is defaultdict, d['a'])",
       "ok (True, 1)"},
      {"from collections import Counter\nCounter().fromkeys('a')",
       "NotImplementedError: Counter.fromkeys() is undefined.  Use Counter(iterable) instead."},
      {"from collections import defaultdict\nd = defaultdict(list)\nd['a'].append(1)\nc = d.copy()\nd.clear()\n"
       "(c.default_factory is d.default_factory, c['a'], type(c) is defaultdict, len(d), d.get('z'), len(d))",
       "ok (True, [1], True, 0, None, 0)"},
      {"from collections import defaultdict\nd = defaultdict(int)\n(d.__missing__('k'), dict(d))", "ok (0, {'k': 0})"},
      {"from collections import defaultdict\ndefaultdict(int).__missing__()",
       "TypeError: __missing__() takes exactly one argument (0 given)"},
      {"from collections import Counter\nCounter().__missing__(1)",
       "AttributeError: 'Counter' object has no attribute '__missing__'"},
      {"{}.most_common()", "AttributeError: 'dict' object has no attribute 'most_common'"},
      {"from collections import defaultdict\ndefaultdict().total()",
       "AttributeError: 'collections.defaultdict' object has no attribute 'total'"},
      {"{}.values().isdisjoint([])", "AttributeError: 'dict_values' object has no attribute 'isdisjoint'"},
  });
}

// The binary operators take only Counters, while the in-place ones accept other mappings and then
// fail on what those lack: x &= {'q': 1} reads the absent 'a' and raises KeyError, and x += 5 asks
// the int for items. Operators drop counts that are not positive; update and subtract keep them,
// so a: 1 less 5 stays as -4.
TEST(ContainerPrograms, CounterMethodsAndOperators) {
  const std::string c = "from collections import Counter\n";
  // On equal counts & takes the right value, 2.0, and | the left, 2. In the chained row += gives
  // a: 1, x: 1, then |= raises a to 5, then &= Counter(a=2) cuts a to 2 and x to 0, which is
  // dropped. For most_common, True counts as 1, a negative number gives nothing and 10**30 is
  // clamped, but elements() refuses a count of 10**20 with OverflowError. The counts in the update
  // and subtract messages include self, so two arguments read as "3 were given".
  expect_programs({
      {c + "dict(Counter(a=2) & Counter(a=2.0))", "ok {'a': 2.0}"},
      {c + "dict(Counter(a=2) | Counter(a=2.0))", "ok {'a': 2}"},
      {c + "Counter() + {}", "TypeError: unsupported operand type(s) for +: 'Counter' and 'dict'"},
      {c + "{} + Counter()", "TypeError: unsupported operand type(s) for +: 'dict' and 'Counter'"},
      {c + "x = Counter()\nx += 5", "AttributeError: 'int' object has no attribute 'items'"},
      {c + "dict(-Counter(a=-1, b=2))", "ok {'a': 1}"},
      {c + "(dict(+Counter(a=-1, b=2)), dict(+Counter(a=0)))", "ok ({'b': 2}, {})"},
      {c + "Counter(a=10**20).elements()", "OverflowError: Python int too large to convert to C ssize_t"},
      {c + "Counter(a=1.5).elements()", "TypeError: 'float' object cannot be interpreted as an integer"},
      {c + "dict(Counter(a=1) - Counter(b=-2))", "ok {'a': 1, 'b': 2}"},
      {c + "dict(Counter(a=2, b=3) & Counter(a=5, b=1))", "ok {'a': 2, 'b': 1}"},
      {c + "x = Counter(a=1)\ny = x\nx -= x\n(dict(x), x is y)", "ok ({}, True)"},
      {c + "x = Counter(a=1)\nx += {'x': 1}\nx |= {'a': 5}\nx &= Counter(a=2)\ndict(x)", "ok {'a': 2}"},
      {c + "x = Counter(a=1)\nx &= {'q': 1}", "KeyError: a"},
      {c + "x = Counter()\nx['a'] = 'x'\nx + Counter()",
       "TypeError: unsupported operand type(s) for +: 'int' and 'str'"},
      {c + "x = Counter()\nx['a'] = 'x'\nx += {}", "TypeError: '>' not supported between instances of 'str' and 'int'"},
      {c + "x = Counter('abca')\n(x.most_common(1), x.most_common(-1), x.most_common(True), x.most_common(0), "
           "x.most_common(10**30), x.total(), Counter().total())",
       "ok ([('a', 2)], [], [('a', 2)], [], [('a', 2), ('b', 1), ('c', 1)], 4, 0)"},
      {c + "Counter('a').most_common(2.0)", "TypeError: 'float' object cannot be interpreted as an integer"},
      {c + "Counter('a').most_common(1, 2)", "TypeError: most_common expected at most 1 argument, got 2"},
      {c + "x = Counter()\nx['a'] = 'x'\nx['b'] = 1\nx.most_common()",
       "TypeError: '<' not supported between instances of 'str' and 'int'"},
      {c + "x = Counter()\nx.subtract('ab')\ny = Counter(a=1)\ny.subtract({'a': 5})\nz = Counter(a=1)\nz.update(z)\n"
           "z.update(None)\n(dict(x), dict(y), dict(z))",
       "ok ({'a': -1, 'b': -1}, {'a': -4}, {'a': 2})"},
      {c + "Counter().update(1)", "TypeError: 'int' object is not iterable"},
      {c + "Counter().update(1, 2)",
       "TypeError: Counter.update() takes from 1 to 2 positional arguments but 3 were given"},
      {c + "Counter().subtract(1, 2)",
       "TypeError: Counter.subtract() takes from 1 to 2 positional arguments but 3 were given"},
  });
}

TEST(ContainerPrograms, SizedResultsAreCheckedAgainstTheMemoryLimitFirst) {
  // The length of a range is known, so the whole table is refused in one request, at 24 bytes for
  // each of the 5000 entries: 120000.
  expect_programs({{"set(range(5000))", "MemoryError: memory limit exceeded: 120000 bytes > 100000 bytes"}}, 100000);
  // The counterpart that fits: with a higher limit the set is built and has its full length.
  expect_programs({{"len(set(range(4000)))", "ok 4000"}}, 400000);
  // The operand of a view operator is counted at 32 bytes per hinted entry.
  expect_programs({{"{}.keys() | range(5000)", "MemoryError: memory limit exceeded: 160000 bytes > 100000 bytes"}},
                  100000);
  // The error comes from the call to elements() itself, before anything is iterated: 7000 items at
  // 16 bytes are 112000.
  expect_programs({{"from collections import Counter\nCounter(a=7000).elements()",
                    "MemoryError: memory limit exceeded: 112000 bytes > 100000 bytes"}},
                  100000);
}

// A set that grew, lost every element from both ends and the middle, and
// cycled one element, then grows without end: removals keep the entries'
// block and leave the index the room of a rebuild, so the run is refused at
// the same request, for the same bytes, as it always was (ints take their
// own path, strs the quick one).
TEST(ContainerPrograms, GrowthAfterRemovalsIsRefusedWhereItWas) {
  // Each round adds 0 to 599, discards the evens going up, removes the odds from 599 down to 1,
  // then adds and discards 0 once more, so the set ends empty three times over. The last loop
  // never ends by itself and relies on the limit to stop it. K is left undefined here; the caller
  // puts its definition in front.
  const std::string churn =
      "s = set()\n"
      "for r in range(3):\n"
      "    for i in range(600):\n"
      "        s.add(K(i))\n"
      "    for i in range(0, 600, 2):\n"
      "        s.discard(K(i))\n"
      "    for i in range(599, 0, -2):\n"
      "        s.remove(K(i))\n"
      "    s.add(K(0))\n"
      "    s.discard(K(0))\n"
      "n = 0\n"
      "while True:\n"
      "    s.add(K(n * 3))\n"
      "    n += 1\n";
  struct Case {
    // A source line that binds K, so one churn text can run with ints and with strs.
    const char* key;
    uint64_t limit;
    // The whole outcome, including the size of the refused request. A change in how the set grows,
    // shrinks or rebuilds its index shifts that number even when the set's contents stay right.
    const char* refused;
  };
  // Each kind of key runs under two limits, so that the refusal is met at two stages of growth:
  // for ints at a request that brings the total to 105056 bytes and, later, to 418400.
  const Case cases[] = {
      {"K = int\n", 100000, "MemoryError: memory limit exceeded: 105056 bytes > 100000 bytes"},
      {"K = int\n", 300000, "MemoryError: memory limit exceeded: 418400 bytes > 300000 bytes"},
      {"K = str\n", 100000, "MemoryError: memory limit exceeded: 109984 bytes > 100000 bytes"},
      {"K = str\n", 300000, "MemoryError: memory limit exceeded: 300032 bytes > 300000 bytes"},
  };
  for (const Case& c : cases) {
    // The key line goes first because churn calls K from its first loop on.
    expect_programs({{std::string(c.key) + churn, c.refused}}, c.limit);
  }
}

// NaNs make the order inconsistent and an incomparable item makes every
// later answer "not less": list.sort must still end with every item present
// exactly once, in lists of random shapes around the insertion-sort bound.
TEST(ContainerPrograms, InconsistentOrdersEndAsPermutations) {
  // The fixed seed makes the lists the same on each run, and seed >> 8 drops the low bits, which
  // repeat quickly in a generator of this kind. x == x filters out the NaNs, so numbers is what
  // must survive the sort, while len(got) == n accounts for the NaNs. k takes the path with a key
  // function and m the one without. With 'x' inserted the sort has to raise: ok turns False if it
  // returns. n = 0 is skipped, since rnd() % n would divide by zero and a lone 'x' needs no
  // comparison.
  expect_programs(
      {{"seed = 12345\n"
        "def rnd():\n"
        "    global seed\n"
        "    seed = (seed * 1103515245 + 12345) % 2147483648\n"
        "    return seed >> 8\n"
        "nan = float('nan')\n"
        "ok = True\n"
        "for n in (0, 1, 5, 20, 21, 64, 300, 2000):\n"
        "    for reverse in (False, True):\n"
        "        m = [nan if rnd() % 3 == 0 else rnd() % 50 for _ in range(n)]\n"
        "        numbers = sorted([x for x in m if x == x])\n"
        "        k = m.copy()\n"
        "        m.sort(reverse=reverse)\n"
        "        k.sort(key=lambda v: v, reverse=reverse)\n"
        "        for got in (m, k):\n"
        "            ok = ok and sorted([x for x in got if x == x]) == numbers and len(got) == n\n"
        "        if n:\n"
        "            m.insert(rnd() % n, 'x')\n"
        "            try:\n"
        "                m.sort(reverse=reverse)\n"
        "                ok = False\n"
        "            except TypeError:\n"
        "                pass\n"
        "            ok = ok and m.count('x') == 1 and sorted([x for x in m if x == x and x != 'x']) == numbers\n"
        "ok",
        "ok True"}});
}

// Sets whose removals left holes, read every way a program reads a set:
// iteration (also one that removes and adds while it runs, keeping the
// size), len, repr, ==, the operators, copies, frozenset and its hash, pop,
// membership and the builtins that walk a set. The answers are those of
// sets whose later elements moved down at each removal: insertion order
// without the removed elements.
TEST(ContainerPrograms, SetsWithRemovalsReadInInsertionOrder) {
  // The loop over u shows what "moved down" means for a running iteration. At x == 1 the next
  // position is 2; discarding 0 shifts the others, so position 2 now holds 3, and 2 is never seen.
  // Adding 10 restores the size to 6, so no size change is reported, and 10 is reached at the end:
  // [0, 1, 3, 4, 5, 10]. p is [0, 1, 3, 4, 6, 7] after its removals, so the two pops return 7 and
  // 6. The frozenset hash must agree with that of one built without removals.
  expect_programs(
      {{R"py(s = set(range(10))
for x in (0, 3, 4, 9):
    s.discard(x)
t = {f'w{i}' for i in range(6)}
t.discard('w1')
t.remove('w4')
seen = []
u = set(range(6))
for x in u:
    seen.append(x)
    if x == 1:
        u.discard(0)
        u.add(10)
p = set(range(8))
p.discard(2)
p.discard(5)
popped = [p.pop(), p.pop()]
(list(s), len(s), repr(s), s == {8, 7, 6, 5, 2, 1}, list(s | {0, 11}), list(s & {8, 2, 3}), list(s - {2}),
 list(s ^ {2, 20}), list(s.copy()), hash(frozenset(s)) == hash(frozenset([1, 2, 5, 6, 7, 8])), sorted(t), list(t), str(t),
 seen, popped, list(p), [*s], tuple(s), {*s} == s, frozenset(s), 6 in s, 3 in s, s.isdisjoint({3, 4}), s.issubset(range(9)),
 sum(s), min(s), max(s), list(enumerate(s))[:2], set(s), list(dict.fromkeys(s)))
)py",
        R"py(ok ([1, 2, 5, 6, 7, 8], 6, '{1, 2, 5, 6, 7, 8}', True, [1, 2, 5, 6, 7, 8, 0, 11], [8, 2], [1, 5, 6, 7, 8], [1, 5, 6, 7, 8, 20], [1, 2, 5, 6, 7, 8], True, ['w0', 'w2', 'w3', 'w5'], ['w0', 'w2', 'w3', 'w5'], "{'w0', 'w2', 'w3', 'w5'}", [0, 1, 3, 4, 5, 10], [7, 6], [0, 1, 3, 4], [1, 2, 5, 6, 7, 8], (1, 2, 5, 6, 7, 8), True, frozenset({1, 2, 5, 6, 7, 8}), True, False, True, True, 29, 1, 8, [(0, 1), (1, 2)], {1, 2, 5, 6, 7, 8}, [1, 2, 5, 6, 7, 8]))py"}});
}

// A lookup whose __eq__ changes the set (removals before the compared
// element, adds that grow the set, the compared element's neighbour taken
// out) starts over exactly where it would if every removal had moved the
// later elements down at once: the calls to __eq__ are the record. Half the
// cases hold a hole from an earlier removal when the lookup starts.
TEST(ContainerPrograms, LookupsChangingASetWithHolesStartOverAsBefore) {
  // K values share the hash 7, so a lookup meets them one by one and log records each meeting.
  // Adding K(2) meets 0 and 1, where the action runs once, act being cleared first so that a
  // restarted lookup does not repeat it. Case 0 removes the earlier 5, so the lookup starts over
  // and logs 0, 1 again; case 1 removes nothing and case 3 only adds, so neither restarts. In case
  // 5, K(2) is met before K(1) afterwards. Cases 6 to 11 repeat the six with 4 already discarded;
  // list(log) copies, because log is cleared for the next case.
  expect_programs(
      {{R"py(log = []
class K:
    def __init__(self, n, act=None):
        self.n = n
        self.act = act
    def __hash__(self):
        return 7
    def __eq__(self, o):
        log.append(self.n)
        if self.act is not None:
            act = self.act
            self.act = None
            act()
        return isinstance(o, K) and o.n == self.n
    def __repr__(self):
        return f'K{self.n}'
out = []
for case in range(12):
    early = case >= 6
    case %= 6
    log.clear()
    s = set()
    acts = [
        lambda: s.discard(5),
        lambda: s.discard(99),
        lambda: (s.discard(5), s.add(6)),
        lambda: [s.add(100 + i) for i in range(20)],
        lambda: (s.discard(5), [s.add(200 + i) for i in range(20)]),
        lambda: s.discard(k0),
    ]
    s.add(5)
    s.add(4)
    k0 = K(0)
    s.add(k0)
    s.add(K(1, acts[case]))
    if early:
        s.discard(4)
    s.add(K(2))
    s.add(99)
    s.discard(4)
    found = K(2) in s
    s.discard(K(1))
    out.append((early, case, found, list(log), [x.n if isinstance(x, K) else x for x in s]))
out
)py",
        R"py(ok [(False, 0, True, [0, 0, 1, 0, 1, 0, 1, 2, 0, 1], [0, 2, 99]), (False, 1, True, [0, 0, 1, 0, 1, 2, 0, 1], [5, 0, 2, 99]), (False, 2, True, [0, 0, 1, 0, 1, 0, 1, 2, 0, 1], [0, 6, 2, 99]), (False, 3, True, [0, 0, 1, 0, 1, 2, 0, 1], [5, 0, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 2, 99]), (False, 4, True, [0, 0, 1, 0, 1, 0, 1, 2, 0, 1], [0, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 2, 99]), (False, 5, True, [0, 0, 1, 1, 2, 2, 1], [5, 2, 99]), (True, 0, True, [0, 0, 1, 0, 1, 0, 1, 2, 0, 1], [0, 2, 99]), (True, 1, True, [0, 0, 1, 0, 1, 2, 0, 1], [5, 0, 2, 99]), (True, 2, True, [0, 0, 1, 0, 1, 0, 1, 2, 0, 1], [0, 6, 2, 99]), (True, 3, True, [0, 0, 1, 0, 1, 2, 0, 1], [5, 0, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 2, 99]), (True, 4, True, [0, 0, 1, 0, 1, 0, 1, 2, 0, 1], [0, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 2, 99]), (True, 5, True, [0, 0, 1, 1, 2, 2, 1], [5, 2, 99])])py"}});
}

}  // namespace
}  // namespace jeq::interp
