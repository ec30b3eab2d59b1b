// Programs whose text conversion is built but which need language features
// other work brings: user classes and functions ("Function calls, closures,
// classes and context managers") and item stores ("Attributes, subscripts
// and iteration"). Each table is skipped, naming the missing feature, until
// a probe program shows the feature works; then it runs in full.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::RunHarness;
using testing::RunOutcome;

// Whether a probe program runs; the reason to skip when it does not.
std::optional<std::string> missing(const char* probe, const char* feature) {
  RunHarness h;
  RunOutcome r = h.run(probe);
  if (r.ok) return std::nullopt;
  return std::string("waits for ") + feature + " (" + r.error_text() + ")";
}

constexpr const char* kClassProbe = "class A:\n    def __repr__(self):\n        return 'A!'\nf'{A()!r}'";
constexpr const char* kClasses = "user classes with __repr__ and __str__";
constexpr const char* kFunctionProbe = "def f(x=1):\n    pass\nf";
constexpr const char* kFunctions = "functions with defaults";
constexpr const char* kItemStoreProbe = "x = {}\nx['k'] = 1\nx";
constexpr const char* kItemStores = "item stores";

TEST(TextPending, ClassesAndTheirReprs) {
  if (auto why = missing(kClassProbe, kClasses)) GTEST_SKIP() << *why;
  expect_programs({
      {"class A:\n    def __repr__(self):\n        return 'A!'\nclass B:\n    pass\nf\"{[A(), A()]!r} {A()} {B}\"",
       "ok \"[A!, A!] A! <class 'B'>\""},
      {"class A:\n    def __repr__(self):\n        return 5\nf'{A()!r}'",
       "TypeError: __repr__ returned non-string (type int)"},
      {"class A:\n    def __str__(self):\n        return 5\nf'{A()}'", "TypeError: __str__ returned non-string (type int)"},
      {"class A:\n    def __repr__(self):\n        return 'r'\nf'{A()}'", "ok 'r'"},
      {"class A:\n    def __str__(self):\n        return 's'\n    def __repr__(self):\n        return 'r'\n"
       "a = A()\nf'{a} {a!r} {[a]}'",
       "ok 's r [r]'"},
      {"class A:\n    def __repr__(self):\n        raise ValueError('boom')\ntry:\n    f'{[1, [A()]]!r}'\n"
       "except ValueError as e:\n    r = f'{e}'\nr",
       "ok 'boom'"},
  });
  RunHarness h;
  RunOutcome plain = h.run("class A:\n    pass\nf'{A()!r}'");
  ASSERT_TRUE(plain.ok) << plain.error_text();
  EXPECT_TRUE(std::regex_match(plain.result, std::regex("'<A object at 0x[0-9a-f]+>'"))) << plain.result;
}

// An assertion operand whose __repr__ raises: before the budget is spent the
// assertion has no message; after the cut the text keeps its "…".
TEST(TextPending, AssertionOperandsWithRaisingReprs) {
  if (auto why = missing(kClassProbe, kClasses)) GTEST_SKIP() << *why;
  expect_programs({
      {"class A:\n    def __repr__(self):\n        raise ValueError('boom')\nassert [1, A()] is None",
       "AssertionError"},
      {"class A:\n    def __repr__(self):\n        raise ValueError('boom')\nassert ['" + std::string(130, 'x') +
           "', A()] is None",
       "AssertionError: assert ['" + std::string(118, 'x') + "\xe2\x80\xa6 is None"},
  });
}

TEST(TextPending, FunctionsWithDefaults) {
  if (auto why = missing(kFunctionProbe, kFunctions)) GTEST_SKIP() << *why;
  expect_programs({
      {"def f(x=1):\n    pass\nf'{f!r}'", "ok \"<function 'f' at 0x0>\""},
      {"def g():\n    pass\nf'{g!r}'", "ok \"<function 'g' at 0xc>\""},
  });
}

TEST(TextPending, ItemStoresIntoContainers) {
  if (auto why = missing(kItemStoreProbe, kItemStores)) GTEST_SKIP() << *why;
  expect_programs({
      {"x = {}\nx['k'] = x\nf'{x!r}'", "ok \"{'k': {...}}\""},
      {"x = {}\nx['k'] = x\nf'{x}'", "ok \"{'k': {'k': {...}}}\""},
  });
}

}  // namespace
}  // namespace jeq::interp
