// print(): what reaches the run's writer, and what is refused before or
// after part of it was written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;

// The writer's text is kept apart from the summary because a program can print part of its output
// and still end in an error.
struct PrintCase {
  std::string source;
  std::string printed;
  std::string summary;
};

// Each program in a fresh harness: what it printed and how it ended.
void expect_prints(const std::vector<PrintCase>& cases) {
  for (const PrintCase& c : cases) {
    RunHarness h;
    auto out = h.run(c.source);
    EXPECT_EQ(out.printed, c.printed) << c.source;
    EXPECT_EQ(out.summary(), c.summary) << c.source;
  }
}

const char* const kRaisingStr =
    "class E:\n"
    "    def __str__(self):\n"
    "        raise ValueError('no str')\n";

// None for `sep` or `end` means the default, a space or a newline. A string is written bare as an
// argument but quoted inside a list. The summary is the value of the last expression, so a
// trailing 7 gives "ok 7" whatever was printed.
TEST(Print, WritesTheValuesTheirSeparatorsAndTheTerminator) {
  expect_prints({
      {"print()", "\n", "ok None"},
      {"print(1, 2, 3)", "1 2 3\n", "ok None"},
      {"print('a', 'b', sep='', end='')", "ab", "ok None"},
      {"print(sep=None, end=None)", "\n", "ok None"},
      {"k = 'se' + 'p'\nprint(1, 2, **{k: '-'})", "1-2\n", "ok None"},
      {"print('x', None, 1.5, [1, 'a'], (2,), end='!')", "x None 1.5 [1, 'a'] (2,)!", "ok None"},
      {"print('é', 'ü', sep='ß' + '')", "éßü\n", "ok None"},
      {"print(1, file=None, flush=True)", "1\n", "ok None"},
      {"print(1, flush=[])\nprint(2)", "1\n2\n", "ok None"},
      {"print(1, end=None)\n7", "1\n", "ok 7"},
  });
}

// Bad keywords are refused before any output, but values are turned into text one at a time. In
// `print(1, E())` the 1 and the space are out before `__str__` raises, and a handler that prints
// continues on the same line.
TEST(Print, RefusalsWriteNothingOrKeepWhatWasWritten) {
  expect_prints({
      {"print(1, sep=3)", "", "TypeError: sep must be None or a string, not int"},
      {"print(1, end=b'')", "", "TypeError: end must be None or a string, not bytes"},
      {"print(1, file=5)", "", "TypeError: print() 'file' argument is not supported"},
      // The file check comes before the checks of sep and end.
      {"print(1, sep=3, file=5)", "", "TypeError: print() 'file' argument is not supported"},
      {"print(1, x=2)", "", "TypeError: print() got an unexpected keyword argument 'x'"},
      {"print(1, foo=2, sep=3)", "", "TypeError: print() got an unexpected keyword argument 'foo'"},
      // The separator before the value that fails is already written.
      {std::string(kRaisingStr) + "print(1, E())", "1 ", "ValueError: no str"},
      {std::string(kRaisingStr) + "print(E(), 1)", "", "ValueError: no str"},
      {std::string(kRaisingStr) + "try:\n    print(1, 2, E(), sep='--')\nexcept ValueError:\n    print('caught')",
       "1--2--caught\n", "ok None"},
  });
}

TEST(Print, AWriterPastItsCapRaisesACatchableMemoryError) {
  RunHarness h;
  // The cap covers the whole run: "abc" and its newline are 4 bytes, and 20 more would make 24
  // against 10. The refused text is not written in part, so the output stays "abc\n". In the fresh
  // harness below, the same 20 bytes fail on their own and are reported as 20.
  h.print_cap(10);
  auto out = h.run(
      "print('abc')\n"
      "try:\n"
      "    print('x' * 20)\n"
      "    r = 'not raised'\n"
      "except MemoryError as e:\n"
      "    r = f'{e}'\n"
      "r");
  EXPECT_EQ(out.printed, "abc\n");
  EXPECT_EQ(out.summary(), "ok 'memory limit exceeded: 24 bytes > 10 bytes'");
  RunHarness alone;
  alone.print_cap(10);
  EXPECT_EQ(alone.run("print('x' * 20)").summary(), "MemoryError: memory limit exceeded: 20 bytes > 10 bytes");
}

TEST(Print, TextBeforeAndAfterAPauseReachesTheWriterOfItsStretch) {
  RunHarness h;
  h.input("f", TeskObject::function(TeskFunction{"f", std::nullopt}));
  // The call of `f` pauses the run until this supplies 5. Output is collected separately for each
  // stretch between pauses, so the text before the call and the text after it arrive as two
  // entries.
  h.on_call_return("f", [] { return TeskObject::integer(5); });
  auto out = h.run("print('before')\nx = f()\nprint('after', x)\nx");
  EXPECT_EQ(out.summary(), "ok 5");
  EXPECT_EQ(out.printed_stretches, (std::vector<std::string>{"before\n", "after 5\n"}));
}

}  // namespace
}  // namespace jeq::interp
