// Scope-analysis errors as the program's caller sees them.
#include <gtest/gtest.h>

#include "harness.h"
#include "interp/parse/front_error.h"

namespace jeq::interp::testing {
namespace {

// Each source must fail preparation, and its error is then turned into the exception a caller
// receives. Type, text and position are compared on that exception, so the conversion is tested
// together with the analysis.
TEST(ExceptionTest, ReportsThroughTheFrontEndError) {
  struct Case {
    const char* src;
    ExcType type;
    const char* message;
    uint32_t line;
    uint32_t column;
  };
  const Case cases[] = {
      {"def f():\n    x = 1\n    global x", ExcType::SyntaxError, "name 'x' is assigned to before global declaration",
       3, 5},
      {"x = 1\nnonlocal x", ExcType::SyntaxError, "nonlocal declaration not allowed at module level", 2, 1},
      {"f = lambda a, a: 0", ExcType::SyntaxError, "duplicate argument 'a' in function definition", 1, 5},
      {"def g():\n    x = 1\n    class C:\n        x = 2\n        def m(self): return x", ExcType::NotImplementedError,
       "The tesk syntax parser does not yet support class member 'x' that shadows a captured variable of the "
       "same name from an enclosing scope",
       3, 5},
      // A `:=` may not bind the iteration variable of any comprehension
      // around it; the error points at the name.
      {"s = [1]\n[x := 1 for x in s]", ExcType::SyntaxError,
       "assignment expression cannot rebind comprehension iteration variable 'x'", 2, 2},
      {"def f(s):\n    return [y for x in s if (x := 1)]", ExcType::SyntaxError,
       "assignment expression cannot rebind comprehension iteration variable 'x'", 2, 30},
      {"[(a, b) for a, b in s if (b := 1)]", ExcType::SyntaxError,
       "assignment expression cannot rebind comprehension iteration variable 'b'", 1, 27},
      {"[[(x := 1) for y in s] for x in s]", ExcType::SyntaxError,
       "assignment expression cannot rebind comprehension iteration variable 'x'", 1, 4},
      {"{x: (x := 1) for x in s}", ExcType::SyntaxError,
       "assignment expression cannot rebind comprehension iteration variable 'x'", 1, 6},
      // Inside an iterable, where the variable is already in scope, the
      // error points at the whole expression.
      {"[i for i in s for j in [(i := 1)]]", ExcType::SyntaxError,
       "assignment expression cannot be used in a comprehension iterable expression", 1, 26},
      {"[[0 for y in (x := s)] for x in s]", ExcType::SyntaxError,
       "assignment expression cannot be used in a comprehension iterable expression", 1, 15},
      // Any target, not only an iteration variable, anywhere in any
      // iterable, a lambda's body and an inner comprehension included.
      {"[x for x in (y := s)]", ExcType::SyntaxError,
       "assignment expression cannot be used in a comprehension iterable expression", 1, 14},
      {"{x: 1 for a in s for x in f(y := a)}", ExcType::SyntaxError,
       "assignment expression cannot be used in a comprehension iterable expression", 1, 29},
      {"[x for x in (lambda: (y := s))()]", ExcType::SyntaxError,
       "assignment expression cannot be used in a comprehension iterable expression", 1, 23},
      {"def f(s):\n    return (x for x in [(z := 1) for y in s])", ExcType::SyntaxError,
       "assignment expression cannot be used in a comprehension iterable expression", 2, 26},
  };
  for (const Case& c : cases) {
    // Each row gets a run of its own, so names and slots of one source cannot affect the next.
    PrepareRun run(c.src);
    // Stops the test here, because the lines below need an error to read.
    ASSERT_FALSE(run.result.ok()) << c.src;
    ParseError e = run.result.error();
    // The conversion consumes the local error, so nothing may read it after this line. The source
    // text is passed in again next to the file name.
    const TeskException ex = std::move(e).into_exception("<jeq>", c.src);
    EXPECT_EQ(ex.exc_type, c.type) << c.src;
    EXPECT_EQ(ex.message, c.message) << c.src;
    // Exactly one frame is expected, and the test must stop otherwise, since the next lines index
    // it.
    ASSERT_EQ(ex.traceback.size(), 1u) << c.src;
    EXPECT_EQ(ex.traceback[0].start.line, c.line) << c.src;
    EXPECT_EQ(ex.traceback[0].start.column, c.column) << c.src;
  }
}

}  // namespace
}  // namespace jeq::interp::testing
