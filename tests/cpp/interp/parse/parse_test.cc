// The tree the parser builds, checked through its normalised dump.
#include <gtest/gtest.h>

#include <string>

#include "dump.h"
#include "interp/parse/parser.h"

namespace jeq::parse {
namespace {

// Folds both outcomes into one string, so that a test can compare a tree or an error in the same
// way. A failure starts with "ERR ", which is what the rfind("ERR", 0) checks below look for at
// position 0.
std::string dump(std::string_view src) {
  auto r = parse_module(src);
  if (!r.ok()) return "ERR " + r.error().message;
  return testing::dump_module(*r.value(), src);
}

// A source text and the whole dump expected for it; tests that look only for a fragment of the
// dump use a pair instead.
struct Case {
  const char* src;
  const char* dump;
};

// Grammar newer than some hosts, written out by hand.
TEST(Parser, NewerGrammarAgainstHandWrittenDumps) {
  // A suffix such as @3:6 is a half-open range of byte offsets into the source. In t'a{b}' the
  // braces stand at bytes 3 and 5, so the interpolation is @3:6, its name b is @4:5 and the whole
  // literal is @0:7. Literal text inside an f-string or t-string carries no range in the dump.
  const Case cases[] = {
      {"t'a{b}'",
       "Module{body=[Expr{value=TemplateStr{values=[Constant{value=\"a\"},Interpolation{value="
       "Name{id=\"b\"}@4:5,str=\"b\",conversion=int:-1}@3:6]}@0:7}@0:7]}"},
      {"try:\n  pass\nexcept A, B:\n  pass\n",
       "Module{body=[Try{body=[Pass{}@7:11],handlers=[ExceptHandler{type=Tuple{elts=[Name{id="
       "\"A\"}@19:20,Name{id=\"B\"}@22:23]}@19:23,body=[Pass{}@27:31]}@12:31]}@0:31]}"},
      {"try:\n  pass\nexcept* A, B:\n  pass\n",
       "Module{body=[TryStar{body=[Pass{}@7:11],handlers=[ExceptHandler{type=Tuple{elts=[Name{id="
       "\"A\"}@20:21,Name{id=\"B\"}@23:24]}@20:24,body=[Pass{}@28:32]}@12:32]}@0:32]}"},
      {"def f[T = int](): pass",
       "Module{body=[FunctionDef{name=\"f\",args=arguments{},body=[Pass{}@18:22],type_params=["
       "TypeVar{name=\"T\",default_value=Name{id=\"int\"}@10:13}@6:13]}@0:22]}"},
      {"f\"{\"a\"}\"",
       "Module{body=[Expr{value=JoinedStr{values=[FormattedValue{value=Constant{value=\"a\"}@3:6,"
       "conversion=int:-1}@2:7]}@0:8}@0:8]}"},
      {"f'''{x # note\n}'''",
       "Module{body=[Expr{value=JoinedStr{values=[FormattedValue{value=Name{id=\"x\"}@5:6,"
       "conversion=int:-1}@4:15]}@0:18}@0:18]}"},
      {"f'{x\n+ 1}'",
       "Module{body=[Expr{value=JoinedStr{values=[FormattedValue{value=BinOp{left=Name{id=\"x\"}"
       "@3:4,op=Add{},right=Constant{value=int:1}@7:8}@3:8,conversion=int:-1}@2:9]}@0:10}@0:10]}"},
      {"type X[*Ts, **P, T: int = str] = list[T]",
       "Module{body=[TypeAlias{name=Name{id=\"X\"}@5:6,type_params=[TypeVarTuple{name=\"Ts\"}@7:10,"
       "ParamSpec{name=\"P\"}@12:15,TypeVar{name=\"T\",bound=Name{id=\"int\"}@20:23,default_value="
       "Name{id=\"str\"}@26:29}@17:29],value=Subscript{value=Name{id=\"list\"}@33:37,slice=Name{id="
       "\"T\"}@38:39}@33:40}@0:40]}"},
  };
  // The whole dump is compared, so a changed range, field order or default shows up here as well
  // as a wrong node.
  for (const Case& c : cases) EXPECT_EQ(dump(c.src), c.dump) << c.src;
}

// Adjacent t-strings join, but a t-string beside a plain string or an f-string is an error. The
// last check is about exception lists: they may go without parentheses only when no "as" follows.
TEST(Parser, TStringsConcatenateOnlyWithTStrings) {
  EXPECT_EQ(dump("t'a' 'b'"), "ERR cannot mix t-string literals with string or bytes literals");
  EXPECT_EQ(dump("t'a' f'b'"), "ERR cannot mix t-string literals with string or bytes literals");
  // Only success matters here: rfind with start 0 returns 0 exactly when the dump begins with
  // "ERR", so any other result means that the text parsed.
  EXPECT_NE(dump("t'a' t'b'").rfind("ERR", 0), 0u);
  EXPECT_EQ(dump("try:\n  pass\nexcept A, B as e:\n  pass\n"),
            "ERR multiple exception types must be parenthesized when using 'as'");
}

// Any expression stands where a target is expected; the conversion refuses it.
TEST(Parser, WidenedTargetsKeepTheExpression) {
  // Calls, constants and sums stay in the target position as ordinary expression nodes. In x = 1 =
  // 2 the targets are the name x and the constant 1, and only the last part is the value. A dict
  // comprehension over **d has a value but no key, and the tuple target in a, b: int gives
  // simple=0.
  const Case cases[] = {
      {"f() = 1",
       "Module{body=[Assign{targets=[Call{func=Name{id=\"f\"}@0:1}@0:3],value=Constant{value="
       "int:1}@6:7}@0:7]}"},
      {"x = 1 = 2",
       "Module{body=[Assign{targets=[Name{id=\"x\"}@0:1,Constant{value=int:1}@4:5],value=Constant{"
       "value=int:2}@8:9}@0:9]}"},
      {"del f()", "Module{body=[Delete{targets=[Call{func=Name{id=\"f\"}@4:5}@4:7]}@0:7]}"},
      {"for f() in x: pass",
       "Module{body=[For{target=Call{func=Name{id=\"f\"}@4:5}@4:7,iter=Name{id=\"x\"}@11:12,body=["
       "Pass{}@14:18]}@0:18]}"},
      {"(a.b := 1)",
       "Module{body=[Expr{value=NamedExpr{target=Attribute{value=Name{id=\"a\"}@1:2,attr=\"b\"}@1:4,"
       "value=Constant{value=int:1}@8:9}@1:9}@0:10]}"},
      {"a + 1 += 2",
       "Module{body=[AugAssign{target=BinOp{left=Name{id=\"a\"}@0:1,op=Add{},right=Constant{value="
       "int:1}@4:5}@0:5,op=Add{},value=Constant{value=int:2}@9:10}@0:10]}"},
      {"{**d for d in ds}",
       "Module{body=[Expr{value=DictComp{value=Name{id=\"d\"}@3:4,generators=[comprehension{target="
       "Name{id=\"d\"}@9:10,iter=Name{id=\"ds\"}@14:16,is_async=int:0}]}@0:17}@0:17]}"},
      {"with a as f(): pass",
       "Module{body=[With{items=[withitem{context_expr=Name{id=\"a\"}@5:6,optional_vars=Call{func="
       "Name{id=\"f\"}@10:11}@10:13}],body=[Pass{}@15:19]}@0:19]}"},
      {"a, b: int",
       "Module{body=[AnnAssign{target=Tuple{elts=[Name{id=\"a\"}@0:1,Name{id=\"b\"}@3:4]}"
       "@0:4,annotation=Name{id=\"int\"}@6:9,simple=int:0}@0:9]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.src), c.dump) << c.src;
}

// Constructs the conversion refuses still parse into their own nodes.
TEST(Parser, RefusableConstructsParse) {
  // Each entry pairs a text with a fragment that its dump must contain, so fields outside the
  // fragment are not checked. Some entries pin the soft keywords: match, case, type and _ remain
  // plain names unless the statement has the right shape, so match(x) is a call.
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and the 18 hex
  // digits after it make 2^72 - 1, so integers must keep their full value.
  const std::pair<const char*, const char*> cases[] = {
      {"del x", "Delete{targets=[Name{id=\"x\"}"},
      {"type X[T] = list[T]", "TypeAlias{name=Name{id=\"X\"}@5:6,type_params=[TypeVar{name=\"T\"}"},
      {"async def f():\n  async for x in y: pass\n  async with a as b: pass\n", "AsyncFor{target=Name{id=\"x\"}"},
      {"async def f():\n  async with a as b: pass\n", "AsyncWith{items=[withitem{"},
      {"try:\n  pass\nexcept* E:\n  pass\n", "TryStar{"},
      {"match p:\n  case [1, *r] | {'k': 2, **rest} | C(1, a=2) as z if z:\n    pass\n",
       "MatchAs{pattern=MatchOr{patterns=[MatchSequence{patterns=[MatchValue{value=Constant{value="
       "int:1}@17:18}@17:18,MatchStar{name=\"r\"}@20:22]}@16:23,MatchMapping{keys=[Constant{value="
       "\"k\"}@27:30],patterns=[MatchValue{value=Constant{value=int:2}@32:33}@32:33],rest=\"rest\"}"
       "@26:42,MatchClass{cls=Name{id=\"C\"}@45:46,patterns=[MatchValue{value=Constant{value=int:1}"
       "@47:48}@47:48],kwd_attrs=[\"a\"],kwd_patterns=[MatchValue{value=Constant{value=int:2}@52:53}"
       "@52:53]}@45:54]}@16:54,name=\"z\"}@16:59,guard=Name{id=\"z\"}@63:64"},
      {"def g():\n  yield\n", "Yield{}@11:16"},
      {"x = yield from y", "YieldFrom{value=Name{id=\"y\"}@15:16}@4:16"},
      {"t\"a\"", "TemplateStr{values=[Constant{value=\"a\"}]}@0:4"},
      {"1j", "Constant{value=complex:3ff0000000000000}@0:2"},
      {"x = *a,", "Starred{value=Name{id=\"a\"}@5:6}@4:6"},
      {"f(**a, **b)", "keywords=[keyword{value=Name{id=\"a\"}@4:5}@2:5,keyword{value=Name{id=\"b\"}"},
      {"async def f():\n  [x async for x in y]\n", "is_async=int:1"},
      {"from . import x", "ImportFrom{names=[alias{name=\"x\"}@14:15],level=int:1}@0:15"},
      {"from m import *", "ImportFrom{module=\"m\",names=[alias{name=\"*\"}@14:15],level=int:0}"},
      {"class C(B, metaclass=M): pass",
       "ClassDef{name=\"C\",bases=[Name{id=\"B\"}@8:9],keywords=[keyword{arg=\"metaclass\",value="
       "Name{id=\"M\"}@21:22}@11:22]"},
      {"match = 1", "Assign{targets=[Name{id=\"match\"}@0:5]"},
      {"f(x := 1)", "args=[NamedExpr{target=Name{id=\"x\"}@2:3,value=Constant{value=int:1}@7:8}@2:8]"},
      {"match(x)", "Call{func=Name{id=\"match\"}@0:5,args=[Name{id=\"x\"}@6:7]}"},
      {"case = type = _ = 1", "targets=[Name{id=\"case\"}@0:4,Name{id=\"type\"}@7:11,Name{id=\"_\"}"},
      {"print(match, type)", "args=[Name{id=\"match\"}@6:11,Name{id=\"type\"}@13:17]"},
      {"x = 1 if y else lambda: 2", "orelse=Lambda{args=arguments{},body=Constant{value=int:2}"},
      {"@a.b[c](d)\ndef f(): pass", "decorator_list=[Call{func=Subscript{"},
      {"with (a as b, c as d,): pass", "items=[withitem{context_expr=Name{id=\"a\"}@6:7,optional_vars="},
      {"with (a, b) as c: pass", "context_expr=Tuple{elts=[Name{id=\"a\"}@6:7,Name{id=\"b\"}@9:10]}@5:11"},
      {"x = 00 + 0x_1 + 1_0.5e-1_0", "Constant{value=int:0}@4:6"},
      {"x = 1if y else 2", "IfExp{test=Name{id=\"y\"}@8:9,body=Constant{value=int:1}@4:5"},
      {"x = 18446744073709551616", "Constant{value=int:18446744073709551616}"},
      {"x = 0xFFFFFFFFFFFFFFFFFF", "Constant{value=int:4722366482869645213695}"},
  };
  for (const auto& [src, part] : cases) {
    std::string d = dump(src);
    // The failure message prints the whole dump, since the fragment alone would not show what was
    // built instead.
    EXPECT_NE(d.find(part), std::string::npos) << src << "\n" << d;
  }
}

// IPython escape commands parse as nodes (so that the conversion can refuse
// them by name): a whole line starting with `!`, `%` or `?`, or an
// assignment's value starting with `!` or `%`.
TEST(Parser, IPythonEscapeCommands) {
  // The kind holds the one or two escape characters and the value holds the rest of the line, so a
  // # there is text and starts no comment: x = !ls # all gives the value "ls # all" at @4:13. The
  // errors at the end mark the borders: an escape is refused after a semicolon, after +=, as a
  // call argument and after ==.
  const Case cases[] = {
      {"!ls -l", "Module{body=[IpyEscapeCommand{kind=\"!\",value=\"ls -l\"}@0:6]}"},
      {"!!ls", "Module{body=[IpyEscapeCommand{kind=\"!!\",value=\"ls\"}@0:4]}"},
      {"%time 1", "Module{body=[IpyEscapeCommand{kind=\"%\",value=\"time 1\"}@0:7]}"},
      {"%%timeit x", "Module{body=[IpyEscapeCommand{kind=\"%%\",value=\"timeit x\"}@0:10]}"},
      {"?len\n??len",
       "Module{body=[IpyEscapeCommand{kind=\"?\",value=\"len\"}@0:4,"
       "IpyEscapeCommand{kind=\"??\",value=\"len\"}@5:10]}"},
      {"x = !ls # all",
       "Module{body=[Assign{targets=[Name{id=\"x\"}@0:1],value=IpyEscapeCommand{kind=\"!\",value=\"ls # all\"}"
       "@4:13}@0:13]}"},
      {"a = b = %who",
       "Module{body=[Assign{targets=[Name{id=\"a\"}@0:1,Name{id=\"b\"}@4:5],value=IpyEscapeCommand{kind="
       "\"%\",value=\"who\"}@8:12}@0:12]}"},
      {"x: int = !ls",
       "Module{body=[AnnAssign{target=Name{id=\"x\"}@0:1,annotation=Name{id=\"int\"}@3:6,value="
       "IpyEscapeCommand{kind=\"!\",value=\"ls\"}@9:12,simple=int:1}@0:12]}"},
      // Inside a block; a backslash at the end of the line continues it.
      {"if x:\n    %time \\\n  f()\ny = 1",
       "Module{body=[If{test=Name{id=\"x\"}@3:4,body=[IpyEscapeCommand{kind=\"%\",value=\"time \\u{5c}\\u{a}  f()\"}"
       "@10:23]}@0:23,Assign{targets=[Name{id=\"y\"}@24:25],value=Constant{value=int:1}@28:29}@24:29]}"},
      // Elsewhere the characters keep their meaning.
      {"x = (1\n% 2)",
       "Module{body=[Assign{targets=[Name{id=\"x\"}@0:1],value=BinOp{left=Constant{value=int:1}@5:6,op=Mod{},"
       "right=Constant{value=int:2}@9:10}@5:10}@0:11]}"},
      {"x = a != b",
       "Module{body=[Assign{targets=[Name{id=\"x\"}@0:1],value=Compare{left=Name{id=\"a\"}@4:5,ops=[NotEq{}],"
       "comparators=[Name{id=\"b\"}@9:10]}@4:10}@0:10]}"},
      {"x = 1; !ls", "ERR invalid syntax"},
      {"x += !ls", "ERR invalid syntax"},
      {"f(x=!y)", "ERR invalid syntax"},
      {"x == %y", "ERR invalid syntax"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.src), c.dump) << c.src;
}

TEST(Parser, StringLiterals) {
  const std::pair<const char*, const char*> cases[] = {
      {"'\\q'", "Constant{value=\"\\u{5c}q\"}"},
      {"'\\N{LATIN SMALL LETTER E WITH ACUTE}'", "Constant{value=\"\\u{e9}\"}"},
      {"'\\N{NBSP}'", "Constant{value=\"\\u{a0}\"}"},
      {"b'\\x41\\101\\u'", "Constant{value=b\"AA\\x5cu\"}"},
      {"r'\\n' '\\n'", "Constant{value=\"\\u{5c}n\\u{a}\"}"},
      {"'a\\\nb'", "Constant{value=\"ab\"}"},
      {"'''a\r\nb\rc'''", "Constant{value=\"a\\u{a}b\\u{a}c\"}"},
      {"f'{{}}{x!r:>{w}}'", "values=[Constant{value=\"{}\"},FormattedValue{value=Name{id=\"x\"}"},
      {"f'{x = }'", "Constant{value=\"x = \"},FormattedValue{value=Name{id=\"x\"}@3:4,conversion=int:114}"},
      {"f'{x!=y}'", "Compare{left=Name{id=\"x\"}@3:4,ops=[NotEq{}]"},
      {"f'{x[1:2]:>3}'", "Slice{lower=Constant{value=int:1}"},
      {"f'{a:{b:{c}}}'", "format_spec=JoinedStr{values=[FormattedValue{value=Name{id=\"b\"}"},
      {"f'\\N{DIGIT ONE}{x}'", "Constant{value=\"1\"},FormattedValue"},
      {"rf'\\{x}'", "Constant{value=\"\\u{5c}\"},FormattedValue{value=Name{id=\"x\"}"},
      {"u'a' 'b'", "Constant{value=\"ab\"}@0:8"},
  };
  // As with the fragments above, find is enough here: the literal sits inside larger nodes whose
  // fields are not under test.
  for (const auto& [src, part] : cases) {
    std::string d = dump(src);
    EXPECT_NE(d.find(part), std::string::npos) << src << "\n" << d;
  }
}

TEST(Parser, NonAsciiNamesAreNormalised) {
  // The three bytes encode the single ligature U+FB01, which normalises to the two letters fi. The
  // range stays @0:3 because it counts source bytes, not the letters of the normalised name.
  EXPECT_NE(dump("\xef\xac\x81 = 1").find("Name{id=\"fi\"}@0:3"), std::string::npos);
  // Two bytes for each accented letter and one for the t make the five bytes of @0:5.
  EXPECT_NE(dump("\xc3\xa9t\xc3\xa9 = 1").find("Name{id=\"\\u{e9}t\\u{e9}\"}@0:5"), std::string::npos);
}

// The mark takes three bytes, so x is found at 3 and not at 0. Offsets can thus index the caller's
// text directly, with no correction for the mark.
TEST(Parser, ByteOrderMarkIsSkippedButCounted) {
  EXPECT_EQ(dump("\xef\xbb\xbfx = 1"),
            "Module{body=[Assign{targets=[Name{id=\"x\"}@3:4],value=Constant{value=int:1}@7:8}@3:8]}");
}

// class_offsets lists, in source order, the byte offset of the class keyword itself.
TEST(Parser, ClassKeywordOffsets) {
  std::string src = "@d\nclass C: pass\nx = 1\nclass D: pass";
  auto r = parse_module(src);
  ASSERT_TRUE(r.ok());
  // The decorator line takes 3 bytes, so the first keyword is at 3 and not at the @ sign. The
  // class line adds 14 and the assignment 6, which puts the second at 23.
  EXPECT_EQ(r.value()->class_offsets, (std::vector<uint32_t>{3, 23}));
  auto q = parse_module("s = 'class'  # class\nclass E: pass\n");
  ASSERT_TRUE(q.ok());
  // The word inside the string and the one in the comment are not counted; the first line takes 21
  // bytes with its line feed, so the only entry is 21.
  EXPECT_EQ(q.value()->class_offsets, (std::vector<uint32_t>{21}));
}

TEST(Parser, EmptyTextsParseToNoStatements) {
  // Lines of blanks, tabs or comments alone open no block, whatever their indentation, and a text
  // made only of the byte order mark is empty too.
  for (const char* src : {"", "\n\n", "# only a comment", "  \n\t\n", "\xef\xbb\xbf"}) {
    auto r = parse_module(src);
    ASSERT_TRUE(r.ok()) << src;
    EXPECT_TRUE(r.value()->body.empty());
  }
}

// A lone expression may have line feeds and blanks around it, and the leading blank is not taken
// as indentation. Offsets still count from the start of the text: the line feed and the blank put
// a at byte 2.
TEST(Parser, ExpressionMode) {
  auto r = parse_expression("\n a + b \n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(testing::dump_expr(r.value()->expr, "\n a + b \n"),
            "BinOp{left=Name{id=\"a\"}@2:3,op=Add{},right=Name{id=\"b\"}@6:7}@2:7");
  // An assignment is a statement, so this entry point refuses a text that parse_module accepts.
  EXPECT_FALSE(parse_expression("x = 1").ok());
}

}  // namespace
}  // namespace jeq::parse

namespace jeq::parse {
namespace {

// Ranges count the raw line ends. The lone "\r" at byte 5 takes one byte, so y starts at 6; the
// "\r\n" at bytes 11 and 12 takes two, so z starts at 13.
TEST(Parser, LineEndsAndIndentation) {
  // "\r\n" and a lone "\r" end lines; a form feed resets the indentation
  // count; tabs advance to the next multiple of 8.
  EXPECT_EQ(dump("x = 1\ry = 2\r\nz = 3"),
            "Module{body=[Assign{targets=[Name{id=\"x\"}@0:1],value=Constant{value=int:1}@4:5}@0:5,"
            "Assign{targets=[Name{id=\"y\"}@6:7],value=Constant{value=int:2}@10:11}@6:11,"
            "Assign{targets=[Name{id=\"z\"}@13:14],value=Constant{value=int:3}@17:18}@13:18]}");
  EXPECT_NE(dump("if x:\n\tpass\n\tpass\n").rfind("ERR", 0), 0u);
  // The form feed drops the two blanks before it, leaving a count of 2, which matches the two
  // blanks of the next line. Without the reset the first line would stand at 4 and the second
  // would match no open block.
  EXPECT_NE(dump("if x:\n  \f  pass\n  pass\n").rfind("ERR", 0), 0u);
  // A tab reaches column 8 too, but only by tab stops: inconsistent.
  EXPECT_EQ(dump("if x:\n        pass\n\tpass\n"), "ERR inconsistent use of tabs and spaces in indentation");
  // The inner line repeats the tab of the line above and adds eight blanks, so it is deeper
  // however wide a tab is taken to be, and the mix is accepted.
  EXPECT_NE(dump("if x:\n\tif y:\n\t        pass\n").rfind("ERR", 0), 0u);
}

// The tree's storage stays within a small multiple of the text: 32 bytes
// per source byte for ordinary code, twice that for texts made only of the
// smallest nodes.
TEST(Parser, ArenaStaysSmall) {
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The sample mixes parameters, a comprehension, conditions, a dict and an f-string, so the bound
  // is measured over many node kinds. Repeating it 2000 times makes any fixed starting cost of the
  // arena negligible.
  std::string code = repeat(
      "def f(a, b=1, *c, **d):\n"
      "    x = [i * 2 for i in range(a) if i % 3]\n"
      "    if x and not b:\n"
      "        return {'k': x, 'n': len(x)}\n"
      "    return f'{a!r:>4} {b}'\n",
      2000);
  auto ordinary = parse_module(code);
  ASSERT_TRUE(ordinary.ok());
  // reserved() is compared with the length of the text, so growth in the size of a common node, or
  // in the arena's unused space, can break this bound.
  EXPECT_LE(ordinary.value()->arena.reserved(), 32 * code.size());
  // These texts pack the most nodes into the fewest bytes. "a;" spends two bytes on a whole
  // statement, so the factor of 64 leaves 128 bytes for the statement and its name together, along
  // with their share of the lists.
  const std::string texts[] = {
      repeat("a;", 100000),
      repeat("a\n", 100000),
      "x = [" + repeat("1,", 100000) + "]",
      "x = f'" + repeat("{a}b", 50000) + "'",
      "x = (" + repeat("f(),", 50000) + ")",
      "match x:\n  case " + repeat("1|", 50000) + "1: pass\n",
  };
  for (const std::string& t : texts) {
    auto r = parse_module(t);
    // The tree must exist before its arena is measured, so a text that fails to parse ends the
    // test here.
    ASSERT_TRUE(r.ok()) << t.substr(0, 30);
    EXPECT_LE(r.value()->arena.reserved(), 64 * t.size()) << t.substr(0, 30);
  }
}

}  // namespace
}  // namespace jeq::parse
