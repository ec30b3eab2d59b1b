// The walks over parsed expressions, the source generator and the
// identifier test.
#include <gtest/gtest.h>

#include <string>

#include "dump.h"
#include "interp/parse/ident.h"
#include "interp/parse/parser.h"
#include "interp/parse/unparse.h"
#include "interp/parse/walk.h"

namespace jeq::parse {
namespace {

// Hands over the whole result and not just the expression, because the nodes live in its arena;
// callers must keep it while they use expr. A text that fails to parse records a failure and gives
// null.
std::unique_ptr<ParseResult> expr_of(std::string_view src) {
  auto r = parse_expression(src);
  EXPECT_TRUE(r.ok()) << src;
  return r.ok() ? std::move(r.value()) : nullptr;
}

TEST(Walks, DepthGuardCountsLevels) {
  auto two = expr_of("-(-x)");
  auto three = expr_of("-(-(-x))");
  // The guard starts with the levels it allows. -(-x) has three, two minus signs and the name, and
  // just fits; one more minus sign makes four.
  DepthGuard g{3, false};
  ast_depth_guard(g, two->expr);
  EXPECT_FALSE(g.too_deep);
  // The walk gives back each level as it leaves it, so the same guard can serve the next
  // expression.
  EXPECT_EQ(g.remaining, 3);
  ast_depth_guard(g, three->expr);
  EXPECT_TRUE(g.too_deep);
  DepthGuard none{0, false};
  auto leaf = expr_of("x");
  ast_depth_guard(none, leaf->expr);
  EXPECT_TRUE(none.too_deep);
  // Fields of f-strings and their specs count as levels too.
  DepthGuard f{2, false};
  auto fs = expr_of("f'{a:{-b}}'");
  ast_depth_guard(f, fs->expr);
  EXPECT_TRUE(f.too_deep);
}

TEST(Walks, NamedExpressionFinder) {
  // A lambda's default is searched but its body is not, because the default is evaluated where the
  // lambda is written and the body only when it is called. A comprehension's condition does count,
  // as a name bound there belongs to the enclosing scope.
  const std::pair<const char*, bool> cases[] = {
      {"[y := 1]", true},       {"lambda a=(y := 1): 0", true},       {"lambda: (y := 1)", false},
      {"f(x)[(z := 2)]", true}, {"[a for a in b if (c := a)]", true}, {"f'{(w := 3)}'", true},
      {"a + b", false},
  };
  for (const auto& [src, want] : cases) {
    auto e = expr_of(src);
    // The walk reports through this flag, so it must start as false for every case.
    bool found = false;
    ast_contains_named_expr(found, e->expr);
    EXPECT_EQ(found, want) << src;
  }
}

TEST(Walks, ConcatenatedLiteralsAreJoined) {
  auto s = expr_of("\"a\" \"b\"");
  // The tree is changed in place, and the arena passed along is the one that already holds it, so
  // joined parts live as long as the nodes that refer to them.
  ast_concat_literal_parts(s->arena, s->expr);
  auto* str = as<StrExpr>(s->expr);
  ASSERT_EQ(str->pieces.size(), 1u);
  EXPECT_EQ(str->pieces[0].value, "ab");
  auto f = expr_of("f'{x}' 'y'");
  ast_concat_literal_parts(f->arena, f->expr);
  auto* fs = as<StrExpr>(f->expr);
  // One piece remains with two elements in source order: the field x, then the text y, which is
  // told apart by its null field.
  ASSERT_EQ(fs->pieces.size(), 1u);
  ASSERT_EQ(fs->pieces[0].elements.size(), 2u);
  EXPECT_NE(fs->pieces[0].elements[0].field, nullptr);
  EXPECT_EQ(fs->pieces[0].elements[1].field, nullptr);
  EXPECT_EQ(fs->pieces[0].elements[1].text, "y");
  // Nested literals are joined too, and the u prefix survives.
  auto n = expr_of("g(u'a' 'b', b'c' b'd')");
  ast_concat_literal_parts(n->arena, n->expr);
  auto* call = as<CallExpr>(n->expr);
  EXPECT_EQ(as<StrExpr>(call->args[0])->pieces.size(), 1u);
  EXPECT_EQ(as<StrExpr>(call->args[0])->pieces[0].prefix, kPrefixU);
  EXPECT_EQ(as<StrExpr>(call->args[1])->pieces[0].value, "cd");
  EXPECT_EQ(unparse_expr(n->expr), "g(u'ab', b'cd')");
}

TEST(SourceGenerator, RendersInUnparseStyle) {
  // Parentheses follow the tree and not the source: those around a conditional in the else branch
  // vanish, while 2 ** -1 gains a pair. The blank in f'{ {1}}' keeps the two braces from reading
  // as an escaped one, and the blank in 1 .real keeps the dot out of the number. 1e400 is infinite
  // as a double, so it is written as 1e309, which overflows in the same way.
  const std::pair<const char*, const char*> cases[] = {
      {"-(a + b) * c", "-(a + b) * c"},
      {"f'{x!r:>{w}}'", "f'{x!r:>{w}}'"},
      {"\"List[int]\"", "'List[int]'"},
      {"\"it's\"", "\"it's\""},
      {"(a, b)", "(a, b)"},
      {"x[1:2, ::3]", "x[1:2, ::3]"},
      {"a if b else (c if d else e)", "a if b else c if d else e"},
      {"(a if b else c) if d else e", "(a if b else c) if d else e"},
      {"(-1) ** 2", "(-1) ** 2"},
      {"2 ** -1", "2 ** (-1)"},
      {"a ** b ** c", "a ** b ** c"},
      {"(a ** b) ** c", "(a ** b) ** c"},
      {"not (a and b)", "not (a and b)"},
      {"lambda a, /, b=1, *c, d, **e: 0", "lambda a, /, b=1, *c, d, **e: 0"},
      {"{**a, 'k': 1}", "{**a, 'k': 1}"},
      {"[x async for x in y if x]", "[x async for x in y if x]"},
      {"f'{x = }'", "f'{x = }'"},
      {"f'{ {1}}'", "f'{ {1}}'"},
      {"1 .real", "1 .real"},
      {"1e400", "1e309"},
      {"set()", "set()"},
      {"(yield)", "(yield)"},
      {"await f()", "await f()"},
  };
  for (const auto& [src, want] : cases) {
    auto e = expr_of(src);
    EXPECT_EQ(unparse_expr(e->expr), want) << src;
  }
}

TEST(SourceGenerator, OutputParsesBackToAnEqualTree) {
  testing::DumpOptions plain;
  // The output may use other quotes or spacing than the source, so ranges would differ even
  // between equal trees.
  plain.positions = false;
  for (const char* src : {"a < b < c", "x[*a]", "f(*a, k=1, **m)", "{1, 2}", "t'{a!s:{b}}'", "'\\x00\\n\\'\"'",
                          "b'\\xff\"'", "(x := 1)", "f'{x=:>4}'", "'\\ud800'", "f'{{}}{\"q\"}'"}) {
    auto e = expr_of(src);
    std::string out = unparse_expr(e->expr);
    auto again = parse_expression(out);
    ASSERT_TRUE(again.ok()) << src << " => " << out;
    // Each tree is dumped with the text it was parsed from, the second with the generator's
    // output.
    EXPECT_EQ(testing::dump_expr(again.value()->expr, out, plain), testing::dump_expr(e->expr, src, plain))
        << src << " => " << out;
  }
}

TEST(Identifiers, ValidNames) {
  for (const char* ok : {"\xc3\xa9", "match", "_", "case", "type", "x1", "\xe2\x84\x98"}) {
    EXPECT_TRUE(is_valid_name(ok)) << ok;
  }
  // None and class have the form of an identifier but are reserved, which is why is_identifier
  // accepts None further down. The last entry is the euro sign, which is no letter.
  for (const char* bad : {"1x", "a b", "", "None", "class", "a-b", "\xe2\x82\xac"}) {
    EXPECT_FALSE(is_valid_name(bad)) << bad;
  }
  EXPECT_TRUE(is_identifier("None"));
  // A lone 0xff byte is not valid UTF-8, so it cannot be an identifier.
  EXPECT_FALSE(is_identifier("\xff"));
}

TEST(Identifiers, ThirtyFiveReservedWords) {
  for (const char* w : kReservedWords) EXPECT_TRUE(is_keyword(w)) << w;
  // Words that are special only in some statements are not reserved, and the test is
  // case-sensitive: none is an ordinary name.
  for (const char* w : {"match", "case", "type", "_", "print", "none"}) EXPECT_FALSE(is_keyword(w));
}

}  // namespace
}  // namespace jeq::parse
