/*
 * Checks how source text becomes the interpreter's tree, or which error it gives instead, by
 * comparing printed text with expected strings. Most checks go through the harness helpers one()
 * and convert_text(); the last test calls parse_program() itself and turns the error into the
 * exception a script would see. Because a failed conversion reports a single error, several
 * sources hold two faults on purpose, and the fault that is reported reveals the order in which
 * parts are converted.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace jeq::interp::testing {
namespace {

// An expected error reads "error N: message @start:end". Among the sources repeated in the
// exception test below, 0 becomes SyntaxError, 1 and 2 NotImplementedError, and 3 ImportError.
struct Case {
  const char* src;
  const char* want;
};

// Uses EXPECT_EQ, so one failing row does not stop the rows after it, and the streamed source
// tells which row failed. The positions flag affects only trees: error rows expect a byte range
// even though the flag is left false.
void check_all(const std::vector<Case>& cases, bool positions = false) {
  for (const Case& c : cases) EXPECT_EQ(one(c.src, positions), c.want) << c.src;
}

// Ranges cover the refused construct, not the whole statement. In "x = yield from y" the yield
// starts after "x = ", giving 4:16. Adjacent string literals count as one construct, so a bad
// escape in the second of two still reports 4:16, from the first quote to the last.
TEST(ConvertTest, Refusals) {
  check_all({
      {"del x", "error 1: the 'del' statement @0:5"},
      {"type X = int", "error 1: type aliases @0:12"},
      {"async def f():\n    async for x in y: pass", "error 1: async for loops @19:41"},
      {"async def f():\n    async with a: pass", "error 1: async context managers (async with) @19:37"},
      {"match x:\n    case 1: pass", "error 1: pattern matching (match statements) @0:25"},
      {"try:\n    pass\nexcept* E:\n    pass", "error 1: exception groups (try*/except*) @0:33"},
      {"yield x", "error 1: yield expressions @0:7"},
      {"x = yield from y", "error 1: yield from expressions @4:16"},
      {"t\"a\"", "error 1: template strings (t-strings) @0:4"},
      {"1j", "error 1: complex constants @0:2"},
      {"x = *a", "error 1: starred expressions (*expr) @4:6"},
      {"[x async for x in y]", "error 1: async comprehensions @3:19"},
      {"from __future__ import annotations as a", "error 1: aliasing a `__future__` feature @23:39"},
      {"from __future__ import barry_as_FLUFL", "error 1: the 'barry_as_FLUFL' future feature @23:37"},
      {"from m import *", "error 2: Wildcard imports (`from ... import *`) are not supported @0:15"},
      {"from . import x", "error 3: attempted relative import with no known parent package @0:15"},
      {"from .m import x", "error 3: attempted relative import with no known parent package @0:16"},
      {"from __future__ import braces", "error 0: future feature braces is not defined @23:29"},
      {"from __future__ import annotations, division", "Pass"},
      {"x = (", "error 0: '(' was never closed @4:5"},
      // Text holds no lone surrogates: a literal that escapes one is refused
      // wherever it stands, a pair of escapes included.
      {"'\\ud800'", "error 1: lone surrogates in string literals @0:8"},
      {"x = 'a' '\\udfff'", "error 1: lone surrogates in string literals @4:16"},
      {"f'{x}\\ud800'", "error 1: lone surrogates in string literals @0:12"},
      {"f'{x:{y}\\U0000dc00}'", "error 1: lone surrogates in string literals @0:20"},
      {"'\\ud83d\\ude00'", "error 1: lone surrogates in string literals @0:14"},
  });
}

// A refused statement hides faults inside it, and an accepted one may skip a part altogether: the
// cause in "raise E from (yield)" is neither converted nor refused. In the elif row the error at
// 36:48 belongs to the last clause, although an earlier clause also holds a yield.
TEST(ConvertTest, RefusalsComeBeforeTheirParts) {
  check_all({
      {"del x\nmatch y:\n    case 1: pass", "error 1: the 'del' statement @0:5"},
      {"def f():\n    x = 1\n    del x", "error 1: the 'del' statement @23:28"},
      // The whole statement is refused before its yield is looked at.
      {"del (yield)", "error 1: the 'del' statement @0:11"},
      {"raise E from (yield)", "Raise (Name E)"},
      {"if a: pass\nelif (yield): pass\nelif (yield from b): pass", "error 1: yield from expressions @36:48"},
      {"with (yield): x = *y", "error 1: starred expressions (*expr) @18:20"},
  });
}

TEST(ConvertTest, ControlFlowShapes) {
  // There is no elif node: the clause becomes an If that is the sole statement of the outer else
  // block.
  EXPECT_EQ(convert_text("if a: pass\nelif b: pass\nelse: pass"),
            "If (Name a)\n  Pass\nelse\n  If (Name b)\n    Pass\n  else\n    Pass\n");
  // Several with items become nested With nodes, the first outermost. All three carry the range of
  // the whole statement, 0:18, while the body keeps its own, 14:18.
  EXPECT_EQ(convert_text("with a, b, c: pass", true),
            "@0:18 With (Name a @5:6)\n  @0:18 With (Name b @8:9)\n    @0:18 With (Name c @11:12)\n"
            "      @14:18 Pass\n");
  EXPECT_EQ(convert_text("with a as (x, y), b: pass"), "With (Name a) as [x y]\n  With (Name b)\n    Pass\n");
  EXPECT_EQ(convert_text("for a, *b in t:\n    break\nelse:\n    continue"),
            "For [a *b] in (Name t)\n  Break\nelse\n  Continue\n");
  EXPECT_EQ(convert_text("while x: pass"), "While (Name x)\n  Pass\n");
  EXPECT_EQ(convert_text("try:\n    pass\nexcept E as e:\n    pass\nexcept:\n    pass\nelse:\n    pass\n"
                         "finally:\n    pass"),
            "Try\n  Pass\nexcept (Name E) as e\n  Pass\nexcept\n  Pass\nelse\n  Pass\nfinally\n  Pass\n");
  EXPECT_EQ(one("assert x, 'm'"), "Assert (Name x) (Literal Str 'm')");
  EXPECT_EQ(one("return"), "Return");
  EXPECT_EQ(one("global a, b"), "Global a b");
  // The name is written with the single character U+FB01, a ligature. Identifiers are normalised
  // as Python does it, so the tree holds the two letters "fi".
  EXPECT_EQ(one("def f():\n    nonlocal \xef\xac\x81"),
            "FunctionDef f (posonly=[] params=[] var_args=- kwonly=[] var_kwargs=-)\n  Nonlocal fi");
  // A chain of the same boolean operator nests to the right, so b and c form the inner node.
  // Operators are printed as enum numbers; 13 is "and" and 14 is "or".
  EXPECT_EQ(one("a and b and c"), "Expr (Op (Name a) 13 (Op (Name b) 13 (Name c)))");
  EXPECT_EQ(one("a and b or c", true),
            "@0:12 Expr (Op (Op (Name a @0:1) 13 (Name b @6:7) @0:7) 14 (Name c @11:12) @0:12)");
  EXPECT_EQ(one(""), "");
}

TEST(ConvertTest, PositionsCountBytesOfTheWholeText) {
  // A byte-order mark is skipped, but its three bytes count.
  EXPECT_EQ(one("\xef\xbb\xbfx = 1", true), "@3:8 Assign x @3:4 = (Literal Int 1 @7:8)");
  // The loop's range ends at 27 with its last statement, before the newline. The name after
  // "global " starts at 35 and takes five bytes for three characters, which puts the end at 40.
  EXPECT_EQ(convert_text("while 1:\n  break\n  continue\nglobal \xc3\xa9t\xc3\xa9", true),
            "@0:27 While (Literal Int 1 @6:7)\n  @11:16 Break\n  @19:27 Continue\n@28:40 Global \xc3\xa9t\xc3\xa9\n");
  EXPECT_EQ(one("'\xc3\xa9' + x", true), "@0:8 Expr (Op (Literal Str '\xc3\xa9' @0:4) 0 (Name x @7:8) @0:8)");
}

// Each source holds two refused constructs, and the expected error names the one converted first.
// Changing the conversion order changes which error users see, even if the trees stay the same.
TEST(ConvertTest, FailureOrder) {
  check_all({
      // The body of a with statement is converted before its items.
      {"with (yield): (yield from x)", "error 1: yield from expressions @15:27"},
      // elif clauses are converted last to first.
      {"if a: pass\nelif (yield): pass\nelif t'x': pass", "error 1: template strings (t-strings) @35:39"},
      // An augmented assignment converts its value before its target.
      {"(yield)[0] += 1j", "error 1: complex constants @14:16"},
  });
}

// What the script sees: one frame quoting the source.
TEST(ConvertTest, ErrorsReachTheScriptAsExceptions) {
  // Hides the outer Case within this test, since these rows also need the exception type and the
  // two traceback flags.
  struct Case {
    const char* src;
    ExcType type;
    const char* message;
    bool hide_caret;
    bool hide_frame_name;
  };
  const Case cases[] = {
      {"x = 1\ndel x", ExcType::NotImplementedError, "The tesk syntax parser does not yet support the 'del' statement",
       false, false},
      {"from . import x", ExcType::ImportError, "attempted relative import with no known parent package", true, false},
      {"from m import *", ExcType::NotImplementedError, "Wildcard imports (`from ... import *`) are not supported",
       false, false},
      {"from __future__ import braces", ExcType::SyntaxError, "future feature braces is not defined", false, true},
      {"x = (", ExcType::SyntaxError, "'(' was never closed", false, true},
  };
  for (const Case& c : cases) {
    Interns interns;
    auto r = parse_program(c.src, "<jeq>", interns);
    // Must be an ASSERT: the next line reads the error, which exists only when parsing failed.
    ASSERT_FALSE(r.ok()) << c.src;
    ParseError e = r.error();
    const TeskException ex = std::move(e).into_exception("<jeq>", c.src);
    EXPECT_EQ(ex.exc_type, c.type) << c.src;
    EXPECT_EQ(ex.message, c.message) << c.src;
    // Stops the test before traceback[0] is read from an empty list.
    ASSERT_EQ(ex.traceback.size(), 1u) << c.src;
    EXPECT_EQ(ex.traceback[0].filename, "<jeq>");
    EXPECT_EQ(ex.traceback[0].hide_caret, c.hide_caret) << c.src;
    EXPECT_EQ(ex.traceback[0].hide_frame_name, c.hide_frame_name) << c.src;
  }
  Interns interns;
  auto r = parse_program("x = 1\ndel x", "<jeq>", interns);
  ParseError e = r.error();
  const TeskException ex = std::move(e).into_exception("<jeq>", "x = 1\ndel x");
  EXPECT_EQ(ex.traceback[0].start.line, 2u);
  EXPECT_EQ(ex.traceback[0].start.column, 1u);
  ASSERT_NE(ex.traceback[0].preview_line, nullptr);
  EXPECT_EQ(*ex.traceback[0].preview_line, "del x");
}

}  // namespace
}  // namespace jeq::interp::testing
