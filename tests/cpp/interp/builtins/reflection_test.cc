// getattr, hasattr, setattr and isinstance through whole programs.
#include <gtest/gtest.h>

#include <string>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

// Each pair is a program and the summary it must give: "ok" and the value of the last expression,
// or the exception's type and message. The arity cases pin that getattr takes two or three
// arguments, while hasattr and setattr take an exact count, and the wording differs to match.
TEST(ReflectionBuiltins, AttributesByName) {
  expect_programs({
      {"class O: pass\no = O()\nsetattr(o, 'x', 1)\n"
       "(getattr(o, 'x'), getattr(o, 'y', 0), hasattr(o, 'y'), hasattr(o, 'x'), o.x)",
       "ok (1, 0, False, True, 1)"},
      // A name built at run time finds the attribute stored under its interned form.
      {"class O: pass\no = O()\no.value = 3\ngetattr(o, 'val' + 'ue')", "ok 3"},
      {"class O: pass\no = O()\nrepr(o) == '<O object at ' + hex(id(o)) + '>'", "ok True"},
      {"class O: pass\ngetattr(O(), 1)", "TypeError: attribute name must be string, not 'int'"},
      {"class O: pass\nhasattr(O(), None)", "TypeError: attribute name must be string, not 'NoneType'"},
      {"class O: pass\nsetattr(O(), 'x')", "TypeError: setattr expected 3 arguments, got 2"},
      {"getattr(1)", "TypeError: getattr expected at least 2 arguments, got 1"},
      {"getattr(1, 'a', 2, 3)", "TypeError: getattr expected at most 3 arguments, got 4"},
      {"hasattr(1)", "TypeError: hasattr expected 2 arguments, got 1"},
      {"getattr(1, 'real', default=2)", "TypeError: getattr() takes no keyword arguments"},
      {"class O: pass\ngetattr(O(), 'y')", "AttributeError: 'O' object has no attribute 'y'"},
  });
}

// The default stands in only for a missing attribute. For `o.a = 1`, `getattr(o, 'a', 2)` still
// gives 1, and without a default the error reaches the caller, for an int as for an instance.
TEST(ReflectionBuiltins, AGetattrDefaultSwallowsTheAttributeError) {
  expect_programs({
      {"class O: pass\no = O()\no.a = 1\n(getattr(o, 'x', 0), hasattr(o, 'a'), getattr(o, 'a', 2))", "ok (0, True, 1)"},
      {"getattr(1, 'x')", "AttributeError: 'int' object has no attribute 'x'"},
  });
}

// The order inside a class tuple matters. `isinstance(1, (int, 5))` is True because int matches
// before 5 is looked at, but `isinstance('a', (int, 5))` gets as far as 5 and raises TypeError. An
// empty tuple matches nothing, and a class is not an instance of itself.
TEST(ReflectionBuiltins, IsinstanceOverTypesExceptionsAndClasses) {
  expect_programs({
      {"(isinstance(True, int), isinstance(True, object), isinstance(1, bool), isinstance(1, (str, (list, int))))",
       "ok (True, True, False, True)"},
      {"(isinstance(SystemExit(), Exception), isinstance(KeyError(), LookupError), isinstance(KeyError(), "
       "BaseException),"
       " isinstance(ValueError(), KeyError))",
       "ok (False, True, True, False)"},
      {"class A: pass\nclass B: pass\n(isinstance(A(), A), isinstance(A(), B), isinstance(A(), object), isinstance(A, "
       "A))",
       "ok (True, False, True, False)"},
      {"(isinstance(1, ()), isinstance(1, (int, 5)), isinstance([], list))", "ok (False, True, True)"},
      {"isinstance('a', (int, 5))", "TypeError: isinstance() arg 2 must be a type, a tuple of types, or a union"},
      {"isinstance(1, len)", "TypeError: isinstance() arg 2 must be a type, a tuple of types, or a union"},
      {"isinstance(1)", "TypeError: isinstance expected 2 arguments, got 1"},
  });
}

TEST(ReflectionBuiltins, NestedClassInfoCountsOnTheRecursionDepth) {
  std::string twenty = "int";
  // Each pass adds one level: "int" becomes "(int,)", then "((int,),)", up to twenty. The only
  // match lies innermost, so the check has to descend through all of them.
  for (int i = 0; i < 20; ++i) twenty = "(" + twenty + ",)";
  expect_programs({{"isinstance(1, " + twenty + ")", "ok True"}});
  testing::RunHarness h;
  // Ten is fewer than the twenty levels, so the text that gave True under the harness's usual
  // limit must now end in RecursionError.
  h.recursion_limit(10);
  EXPECT_EQ(h.run("isinstance(1, " + twenty + ")").summary(), "RecursionError: maximum recursion depth exceeded");
}

}  // namespace
}  // namespace jeq::interp
