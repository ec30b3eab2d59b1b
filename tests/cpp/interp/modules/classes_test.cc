// dataclasses and collections.namedtuple as whole programs: decoration and
// its refusals (each leaving the class unchanged), the generated
// constructors with CPython's argument errors, and the named-tuple class
// checks.
#include <gtest/gtest.h>

#include <string>

#include "interp/modules/err_helper.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

// Builds Python programs from shared pieces of text and compares what the interpreter prints with
// the exact expected results and error messages. A program is the imports here, then the err()
// helper, then a body whose last expression becomes the result. Since err() turns an exception
// into text, one tuple can show both values and refusals, and its items run from left to right, so
// later items see what earlier ones did. The dataclass tests come first, then those of namedtuple,
// whose argument checks run in a different order.
const char* const kPrelude =
    "from dataclasses import dataclass, is_dataclass, FrozenInstanceError\n"
    "from collections import namedtuple\n";

// The helper must precede the body, which calls err(). The first operand is made a std::string
// because two plain C strings cannot be added.
std::string with_prelude(const std::string& body) { return std::string(kPrelude) + testing::kErrHelper + body; }

// P has one required and one default field, so its errors give a range of counts; F has a single
// frozen field. The text ends with a complete statement and a newline, so a body can follow
// directly.
const char* const kPoint =
    "@dataclass\n"
    "class P:\n"
    "    x: int\n"
    "    y: int = 0\n"
    "@dataclass(frozen=True)\n"
    "class F:\n"
    "    a: str\n"
    "p = P(1)\n";

// The counts in the messages include self: P(1, 2, 3) passes three values and is reported as 4
// given, against 2 to 3 allowed. R has no defaults, so its message gives the single number 4 in
// place of a range.
TEST(Dataclasses, GeneratedInitReprEqualityAndFrozen) {
  // The write to the frozen field goes through setattr because an assignment statement cannot
  // stand in a lambda. FrozenInstanceError is reported by its own name only because err() tries it
  // before AttributeError, its base.
  testing::expect_programs({
      {with_prelude(std::string(kPoint) +
                    "(repr(p), p == P(1, 0), is_dataclass(p), err(lambda: P(1, 2, 3)), err(lambda: P()), "
                    "err(lambda: P(1, z=3)), err(lambda: setattr(F('v'), 'a', 'w')), err(lambda: p < P(2)))"),
       "ok ('P(x=1, y=0)', True, True, 'TypeError: P.__init__() takes from 2 to 3 positional arguments but 4 were "
       "given', \"TypeError: P.__init__() missing 1 required positional argument: 'x'\", \"TypeError: P.__init__() "
       "got an unexpected keyword argument 'z'\", \"FrozenInstanceError: cannot assign to field 'a'\", \"TypeError: "
       "'<' not supported between instances of 'P' and 'P'\")"},
      // Keywords are looked at before the positional count; defaults are
      // shared, not copied.
      {with_prelude(std::string(kPoint) +
                    "(err(lambda: P(1, 2, 3, x=2)), err(lambda: P(1, x=2)), repr(P(y=2, x=1)), P(1).y is P(2).y, "
                    "F('v') == F('v'), F('v').a)"),
       "ok (\"TypeError: P.__init__() got multiple values for argument 'x'\", \"TypeError: P.__init__() got multiple "
       "values for argument 'x'\", 'P(x=1, y=2)', True, True, 'v')"},
      {with_prelude("@dataclass\nclass R:\n    a: int\n    b: int\n    c: int\n"
                    "(err(lambda: R()), err(lambda: R(1, 2, 3, 4)), repr(R(c=3, b=2, a=1)))"),
       "ok (\"TypeError: R.__init__() missing 3 required positional arguments: 'a', 'b', and 'c'\", 'TypeError: "
       "R.__init__() takes 4 positional arguments but 5 were given', 'R(a=1, b=2, c=3)')"},
  });
}

// The decorator must hand back the very class it was given, both when called bare and when called
// with options first. Option values count by truth: init=1 passes as True and frozen=[1] is stored
// as True.
TEST(Dataclasses, DecorationFormsAndOptions) {
  // Refused options are reported before the target is looked at, so dataclass(5, repr=False) names
  // repr and not the int. With init=False and order=True together, init is the one named. The
  // first program has no err(), so there the exception ends the run and is itself the expected
  // outcome.
  testing::expect_programs({
      {"from dataclasses import dataclass\n@dataclass(order=True)\nclass P:\n    x: int",
       "NotImplementedError: dataclass() does not yet support the order option"},
      {with_prelude("class A:\n    x: int\n"
                    "d = dataclass()\nB = d(type('B', (), {}) if False else A)\n"
                    "class C:\n    pass\n"
                    "(B is A, dataclass(C) is C, is_dataclass(C), is_dataclass(C()), is_dataclass(5), "
                    "is_dataclass(dataclass), err(lambda: is_dataclass()), err(lambda: is_dataclass(1, 2)), "
                    "err(lambda: is_dataclass(A, x=1)), A.__dataclass_params__, list(A.__dataclass_fields__))"),
       "ok (True, True, True, True, False, False, 'TypeError: is_dataclass() takes exactly one argument (0 given)', "
       "'TypeError: is_dataclass() takes exactly one argument (2 given)', 'TypeError: is_dataclass() takes exactly "
       "one argument (1 given)', _DataclassParams(init=True,repr=True,eq=True,order=False,unsafe_hash=False,"
       "frozen=False,match_args=True,kw_only=False,slots=False,weakref_slot=False), ['x'])"},
      {with_prelude("class C:\n    pass\n"
                    "[err(lambda: dataclass(C, init=False, order=True)), err(lambda: dataclass(C, init=1) is C), "
                    "err(lambda: dataclass(frozen=[1])(C).__dataclass_params__.frozen), "
                    "err(lambda: dataclass(5, repr=False)), err(lambda: dataclass(5)), err(lambda: dataclass(C())), "
                    "err(lambda: dataclass(C, C))]"),
       "ok ['NotImplementedError: dataclass() does not yet support the init option', True, True, "
       "'NotImplementedError: dataclass() does not yet support the repr option', \"TypeError: dataclass() should be "
       "called on a class, not 'int'\", \"TypeError: dataclass() should be called on a class, not 'C'\", "
       "'TypeError: dataclass() takes from 0 to 1 positional arguments but 2 were given']"},
  });
}

// A refusal must come before anything is written to the class. If the fields were stored first and
// checked afterwards, hasattr would yield True in the second place of the tuple.
TEST(Dataclasses, RefusedClassesStayUnchanged) {
  // The order matters: the failing call runs first, and the two queries then look at what it left
  // behind. The class is decorated here and not with @dataclass, since a decorator would raise
  // outside err() and end the program.
  const std::string check = "(err(lambda: dataclass(C)), hasattr(C, '__dataclass_fields__'), is_dataclass(C))";
  // The message names the nearest default before the offending field: with a = 1, b = 2 and a bare
  // c, it is 'b'. In the last program a has a default and c has none, which is accepted only
  // because a is no field, so C(1) sets c. An empty tuple may be a default, while a list or dict
  // may not.
  testing::expect_programs({
      {with_prelude("class C:\n    a: int = 1\n    b: int\n" + check),
       "ok (\"TypeError: non-default argument 'b' follows default argument 'a'\", False, False)"},
      {with_prelude("class C:\n    a: int = 1\n    b: int = 2\n    c: int\n" + check),
       "ok (\"TypeError: non-default argument 'c' follows default argument 'b'\", False, False)"},
      {with_prelude("class C:\n    x: list = []\n" + check),
       "ok (\"ValueError: mutable default <class 'list'> for field x is not allowed: use default_factory\", False, "
       "False)"},
      {with_prelude("class C:\n    x: dict = {}\n" + check),
       "ok (\"ValueError: mutable default <class 'dict'> for field x is not allowed: use default_factory\", False, "
       "False)"},
      {with_prelude("class C:\n    def __post_init__(self):\n        pass\n" + check),
       "ok ('NotImplementedError: dataclass() does not yet support __post_init__ in a class body, which would be "
       "silently skipped', False, False)"},
      {with_prelude("class C:\n    v: 'InitVar[int]'\n" + check),
       "ok ('NotImplementedError: dataclass() does not yet support InitVar (field v), which would become an "
       "ordinary field', False, False)"},
      // ClassVar annotations are no fields, quoted or behind a module.
      {with_prelude("@dataclass\nclass C:\n    a: 'ClassVar[int]' = 1\n    b: \"'typing.ClassVar'\"\n    c: int\n"
                    "    d: 'ClassVarX' = 2\n    e: tuple = ()\n(list(C.__dataclass_fields__), repr(C(1)))"),
       "ok (['c', 'd', 'e'], 'C(c=1, d=2, e=())')"},
  });
}

// The counts include the class itself and ignore defaults, so Pt(1, 2, 3) reads as 3 allowed and 4
// given, with no range. Defaults belong to the rightmost fields: defaults=[0] on 'x, y' gives y
// the 0 and leaves x required.
TEST(Namedtuple, ClassChecksAndConstruction) {
  // Too many positional values win over a bad keyword here, as in Pt(1, 2, 3, z=1), the reverse of
  // the dataclass constructor. With rename=True a bad name becomes an underscore and its index:
  // 'def' is a keyword at index 1 and the second 'abc' a duplicate at index 3, giving '_1' and
  // '_3'. Without it, every name is checked as an identifier before duplicates are sought, so 'a a
  // 1' complains of '1'.
  testing::expect_programs({
      {with_prelude("Pt = namedtuple('Pt', 'x, y', defaults=[0])\n"
                    "(Pt._fields, Pt(1) == (1, 0), err(lambda: Pt(1, 2, 3)), err(lambda: Pt(1, z=1, x=2)), "
                    "namedtuple('R', ['abc', 'def', 'ghi', 'abc'], rename=True)._fields, "
                    "err(lambda: namedtuple('P', 'x x')), err(lambda: namedtuple('class', 'x')))"),
       "ok (('x', 'y'), True, 'TypeError: Pt.__new__() takes 3 positional arguments but 4 were given', "
       "\"TypeError: Pt.__new__() got an unexpected keyword argument 'z'\", ('abc', '_1', 'ghi', '_3'), "
       "\"ValueError: Encountered duplicate field name: 'x'\", \"ValueError: Type names and field names cannot be a "
       "keyword: 'class'\")"},
      {with_prelude("Pt = namedtuple('Pt', 'x, y', defaults=[0])\n"
                    "(err(lambda: Pt(y=1)), Pt(y=5, x=1), Pt._field_defaults, namedtuple('E', '')._fields, "
                    "namedtuple('Q', 'a b,c \\u3000 d')._fields, err(lambda: Pt(1, 2, 3, z=1)), "
                    "err(lambda: Pt(1, x=2, y=3)), Pt(1, 2).y)"),
       "ok (\"TypeError: Pt.__new__() missing 1 required positional argument: 'x'\", Pt(x=1, y=5), {'y': 0}, (), "
       "('a', 'b', 'c', 'd'), 'TypeError: Pt.__new__() takes 3 positional arguments but 4 were given', "
       "\"TypeError: Pt.__new__() got multiple values for argument 'x'\", 2)"},
      {with_prelude("[err(lambda: namedtuple('Q', [1, 2])), namedtuple('Q', [1, 2], rename=True)._fields, "
                    "err(lambda: namedtuple(5, 'a')), err(lambda: namedtuple('Q', '_x')), "
                    "namedtuple('Q', '_x', rename=True)._fields, err(lambda: namedtuple('Q', 'a', defaults=(1, 2))), "
                    "namedtuple('Q', 'a', module=42).__module__, namedtuple('Q', 'a').__module__, "
                    "err(lambda: namedtuple('Q', 'a a 1')), err(lambda: namedtuple('Q', 5)), "
                    "err(lambda: namedtuple('Q', \"a'b\")), namedtuple('Q', 'zq1 zq2')(zq2=2, zq1=1).zq2]"),
       "ok [\"ValueError: Type names and field names must be valid identifiers: '1'\", ('_0', '_1'), "
       "\"ValueError: Type names and field names must be valid identifiers: '5'\", \"ValueError: Field names cannot "
       "start with an underscore: '_x'\", ('_0',), 'TypeError: Got more default values than field names', 42, "
       "'__main__', \"ValueError: Type names and field names must be valid identifiers: '1'\", \"TypeError: 'int' "
       "object is not iterable\", 'ValueError: Type names and field names must be valid identifiers: \"a\\'b\"', 2]"},
  });
}

}  // namespace
}  // namespace jeq::interp
