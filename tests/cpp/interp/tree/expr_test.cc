/*
 * Checks the tree built for expressions, mostly as tables of a source and its printed form. The
 * integer and interning tests call parse_program() with an Interns of their own, because a dump
 * shows bytes and big integers only as indexes; the contents, hashes and counts have to be read
 * from that table. Those indexes start at zero in a new Interns, so reusing one between parses
 * would shift the expected numbers.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace jeq::interp::testing {
namespace {

// Operators appear as enum numbers, such as 2 for < and 7 for "is not". A generator expression and
// a list comprehension give the same ListComp node, so the tree does not record which was written.
TEST(ExprTest, ExpressionKinds) {
  const std::pair<const char*, const char*> cases[] = {
      {"not a", "Expr (Not (Name a))"},
      {"-a + +b - ~c", "Expr (Op (Op (Neg (Name a)) 0 (Pos (Name b))) 1 (Invert (Name c)))"},
      {"a if b else c", "Expr (IfElse (Name b) (Name a) (Name c))"},
      {"a < b", "Expr (CmpOp (Name a) 2 (Name b))"},
      {"a < b is not c", "Expr (ChainCmp (Name a) 2 (Name b) 7 (Name c))"},
      {"(x for x in y)", "Expr (ListComp (Name x) for x in (Name y))"},
      {"[x for x in y]", "Expr (ListComp (Name x) for x in (Name y))"},
      {"{x for a in b for x in a if p if q}",
       "Expr (SetComp (Name x) for a in (Name b) for x in (Name a) if (Name p) if (Name q))"},
      {"{k: v for k, v in d}", "Expr (DictComp (Name k):(Name v) for [k v] in (Name d))"},
      {"{**a, 'k': 1}", "Expr (Dict **(Name a) (Literal Str 'k'):(Literal Int 1))"},
      {"{1, *s}", "Expr (Set (Literal Int 1) *(Name s))"},
      {"[1, *s]", "Expr (List (Literal Int 1) *(Name s))"},
      {"(1, *s)", "Expr (Tuple (Literal Int 1) *(Name s))"},
      {"a[1:2]", "Expr (Subscript (Name a) (Slice (Literal Int 1) (Literal Int 2) -))"},
      {"a[::3, 1]", "Expr (Subscript (Name a) (Tuple (Slice - - (Literal Int 3)) (Literal Int 1)))"},
      {"a.b", "Expr (AttrGet (Name a) .b)"},
      {"(x := 1)", "Expr (Named x (Literal Int 1))"},
      {"async def f():\n    await x",
       "AsyncFunctionDef f (posonly=[] params=[] var_args=- kwonly=[] var_kwargs=-)\n"
       "  Expr (Await (Name x))"},
      {"lambda: 0",
       "Expr (LambdaRaw <lambda> (posonly=[] params=[] var_args=- kwonly=[] var_kwargs=-) (Literal Int 0))"},
      {"lambda a, /, b, *c, d=1, **e: 0",
       "Expr (LambdaRaw <lambda> (posonly=[a] params=[b] var_args=c kwonly=[d=(Literal Int 1)] var_kwargs=e) "
       "(Literal Int 0))"},
      {"lambda a=1, *, b=2: a",
       "Expr (LambdaRaw <lambda> (posonly=[] params=[a=(Literal Int 1)] var_args=- kwonly=[b=(Literal Int 2)] "
       "var_kwargs=-) (Name a))"},
      {"True, False, None, ..., 1.5",
       "Expr (Tuple (Literal True) (Literal False) (Literal None) "
       "(Literal Ellipsis) (Literal Float 1.5))"},
      {"'a' 'b'", "Expr (Literal Str 'ab')"},
      {"b'ab' b'cd'", "Expr (Literal Bytes #0)"},
      {"x or y", "Expr (Op (Name x) 14 (Name y))"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(one(src), want) << src;
}

// The table shows how a shape is chosen. Up to two positional arguments have shapes of their own,
// three or more use Args, and keywords alone use Kwargs. ArgsKargs holds a mix with at most one *
// and one **. A positional argument after *a, or a second * or **, needs GeneralizedCall, which
// keeps the order of the items.
TEST(ExprTest, Calls) {
  const std::pair<const char*, const char*> cases[] = {
      {"f()", "Expr (Call f Empty)"},
      {"f(a)", "Expr (Call f One (Name a))"},
      {"f(a, b)", "Expr (Call f Two (Name a) (Name b))"},
      {"f(a, b, c)", "Expr (Call f Args (Name a) (Name b) (Name c))"},
      {"f(k=1)", "Expr (Call f Kwargs k=(Literal Int 1))"},
      {"f(a, k=1)", "Expr (Call f ArgsKargs args=[(Name a)] var_args=- kwargs=[k=(Literal Int 1)] var_kwargs=-)"},
      {"f(*a)", "Expr (Call f ArgsKargs args=- var_args=(Name a) kwargs=- var_kwargs=-)"},
      {"f(x, *a, **m)", "Expr (Call f ArgsKargs args=[(Name x)] var_args=(Name a) kwargs=- var_kwargs=(Name m))"},
      {"f(**m, k=1)", "Expr (Call f ArgsKargs args=- var_args=- kwargs=[k=(Literal Int 1)] var_kwargs=(Name m))"},
      {"f(*a, b)", "Expr (Call f GeneralizedCall *(Name a) (Name b))"},
      {"f(*a, *b)", "Expr (Call f GeneralizedCall *(Name a) *(Name b))"},
      {"f(**a, **b)", "Expr (Call f GeneralizedCall **(Name a) **(Name b))"},
      {"f(**a, k=1, **b)", "Expr (Call f GeneralizedCall **(Name a) k=(Literal Int 1) **(Name b))"},
      {"o.m(1)", "Expr (AttrCall (Name o) .m One (Literal Int 1))"},
      {"f()()", "Expr (IndirectCall (Call f Empty) Empty)"},
      {"f(x for x in y)", "Expr (Call f One (ListComp (Name x) for x in (Name y)))"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(one(src), want) << src;
  // The key's range 2:3 stands apart from the value's 4:5, and the call spans the whole text, 0:6.
  EXPECT_EQ(one("f(k=1)", true), "@0:6 Expr (Call f @0:1 Kwargs k @2:3=(Literal Int 1 @4:5) @0:6)");
}

// Covers both limits on integer literals: the number of decimal digits accepted, and the largest
// value stored directly in the node.
TEST(ExprTest, Integers) {
  Interns interns;
  // Exactly 4300 digits still parse, and one more digit is an error.
  const std::string big_decimal(4300, '7');
  ASSERT_TRUE(parse_program(big_decimal, "<jeq>", interns).ok());
  EXPECT_EQ(one(std::string(4301, '7')),
            "error 0: Exceeds the limit (4300 digits) for integer string conversion: value has 4301 digits; "
            "consider hexadecimal for large integer literals @0:4301");
  // The digit limit applies to decimal text only, so 5000 hexadecimal digits are accepted and go
  // to the big integer table.
  EXPECT_EQ(one("0x" + std::string(5000, 'f')), "Expr (Literal LongInt #0)");
  // This is 2^63 - 1, the largest signed 64-bit value. One more, as parsed below, becomes a
  // LongInt.
  EXPECT_EQ(one("9223372036854775807"), "Expr (Literal Int 9223372036854775807)");

  Interns two;
  // The first and third literals are equal, yet each gets its own entry: the table appends without
  // looking for duplicates.
  auto r = parse_program("9223372036854775808\n18446744073709551616\n9223372036854775808", "<jeq>", two);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(dump_body(*r, two), "Expr (Literal LongInt #0)\nExpr (Literal LongInt #1)\nExpr (Literal LongInt #2)\n");
  // Stops the test if entries are missing, before they are read by index.
  ASSERT_EQ(two.long_int_count(), 3u);
  EXPECT_EQ(two.long_int(0).value.to_decimal(), "9223372036854775808");
  EXPECT_EQ(two.long_int(1).value.to_decimal(), "18446744073709551616");
  EXPECT_EQ(two.long_int(0).hash, two.long_int(2).hash);
  // The hash stored with the entry must match what long_int_hash_code() computes from the value.
  EXPECT_EQ(two.long_int(0).hash, long_int_hash_code(two.long_int(0).value));
}

// A format spec takes one of three ways. Specs such as >10 become a static number; ones with
// nested fields, or that the static form does not take, stay as text in a Dynamic spec; and a few
// are errors. Width shows all three: 10 is static, 1048576 stays text and twenty nines are
// refused. Error ranges cover the spec alone, so 'dd' after the five bytes f'{x: gives 5:7. The
// prefix of an = field is the exact source text, spaces included.
TEST(ExprTest, FStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"f'{x:>10}'", "Expr (FString (Interp (Name x) conv=0 spec=Static:164384))"},
      {"f'{x:,.2f}'", "Expr (FString (Interp (Name x) conv=0 spec=Static:1369094338260238368))"},
      {"f'{x=}'", "Expr (FString (Interp (Name x) conv=0 prefix='x='))"},
      {"f'{x=:}'", "Expr (FString (Interp (Name x) conv=1 prefix='x='))"},
      {"f'{x = }'", "Expr (FString (Interp (Name x) conv=0 prefix='x = '))"},
      {"f'{ x.y=!r:>4}'", "Expr (FString (Interp (AttrGet (Name x) .y) conv=2 prefix=' x.y=' spec=Static:66080))"},
      {"f'{x:{w}}'", "Expr (FString (Interp (Name x) conv=0 spec=(Dynamic (Interp (Name w) conv=0))))"},
      {"f'{x:a{w!r:>3}b}'",
       "Expr (FString (Interp (Name x) conv=0 spec=(Dynamic (Text 'a') (Interp (Name w) conv=2) (Text 'b'))))"},
      {"f'{x:z}'", "Expr (FString (Interp (Name x) conv=0 spec=(Dynamic (Text 'z'))))"},
      {"f'{x:z.1f}'", "Expr (FString (Interp (Name x) conv=0 spec=(Dynamic (Text 'z.1f'))))"},
      {"f'{x:\xc4\x80>5}'", "Expr (FString (Interp (Name x) conv=0 spec=(Dynamic (Text '\xc4\x80>5'))))"},
      {"f'{x:1048576}'", "Expr (FString (Interp (Name x) conv=0 spec=(Dynamic (Text '1048576'))))"},
      {"f'{x:.2097151}'", "Expr (FString (Interp (Name x) conv=0 spec=(Dynamic (Text '.2097151'))))"},
      {"f'{x:q}'", "Expr (FString (Interp (Name x) conv=0 spec=(Dynamic (Text 'q'))))"},
      {"f'{x:.}'", "Expr (FString (Interp (Name x) conv=0 spec=(Dynamic (Text '.'))))"},
      {"f'{x:%Y-%m}'", "Expr (FString (Interp (Name x) conv=0 spec=(Dynamic (Text '%Y-%m'))))"},
      {"f'{x:dd}'", "error 0: Invalid format specifier 'dd' @5:7"},
      {"f'{x:99999999999999999999}'",
       "error 0: Invalid format specifier '99999999999999999999': width or precision overflows usize @5:25"},
      {"f'abc'", "Expr (Literal Str 'abc')"},
      {"'ab' f'c'", "Expr (FString (Text 'ab') (Text 'c'))"},
      {"'' f'{x}'", "Expr (FString (Interp (Name x) conv=0))"},
      {"f''", "Expr (FString)"},
      {"f'a{x!s}b' 'c'", "Expr (FString (Text 'a') (Interp (Name x) conv=1) (Text 'b') (Text 'c'))"},
      {"f'{x!a}'", "Expr (FString (Interp (Name x) conv=3))"},
      {"f'{ x  +1=}'", "Expr (FString (Interp (Op (Name x) 0 (Literal Int 1)) conv=0 prefix=' x  +1='))"},
      {"f'{x=:>3}'", "Expr (FString (Interp (Name x) conv=0 prefix='x=' spec=Static:49696))"},
      {"f'{(yield)}'", "error 1: yield expressions @4:9"},
  };
  for (const auto& [src, want] : cases) EXPECT_EQ(one(src), want) << src;
}

// Looks at how literals are shared. Equal strings get one id, while equal bytes literals get an
// entry each, here indexes 0 and 1, with the same hash.
TEST(ExprTest, Interning) {
  Interns interns;
  auto r = parse_program("x.append(b'x', b'x', b'', 'same', 'same', lambda: 0, lambda: 1)", "<jeq>", interns);
  ASSERT_TRUE(r.ok());
  // The file name given to parse_program() is interned along with the program's strings. The ids
  // for "x" and "append" lie below 10000 and are not part of string_count(); 120 is the character
  // code of "x".
  EXPECT_EQ(interns.find_str("<jeq>"), 10000u);
  EXPECT_EQ(interns.find_str("x"), 120u);
  EXPECT_EQ(interns.find_str("append"), 1002u);
  ASSERT_EQ(interns.bytes_count(), 3u);
  EXPECT_EQ(interns.bytes(0).bytes, "x");
  EXPECT_EQ(interns.bytes(1).bytes, "x");
  // Fixed numbers make the test fail if the hash function changes or starts to vary between runs.
  EXPECT_EQ(interns.bytes(0).hash, 0xad9ddeb866d54b53u);
  EXPECT_EQ(interns.bytes(1).hash, 0xad9ddeb866d54b53u);
  EXPECT_EQ(interns.bytes(2).hash, 0x429f5349a73861bau);
  EXPECT_EQ(dump_body(*r, interns),
            "Expr (AttrCall (Name x) .append Args (Literal Bytes #0) (Literal Bytes #1) (Literal Bytes #2) "
            "(Literal Str 'same') (Literal Str 'same') "
            "(LambdaRaw <lambda> (posonly=[] params=[] var_args=- kwonly=[] var_kwargs=-) (Literal Int 0)) "
            "(LambdaRaw <lambda> (posonly=[] params=[] var_args=- kwonly=[] var_kwargs=-) (Literal Int 1)))\n");
  // Equal str literals share one id; "<jeq>", "same" and "<lambda>" are the
  // only program strings.
  EXPECT_EQ(interns.string_count(), 3u);

  // Adjacent bytes literals are joined before they are interned, so the table holds "abcd" and no
  // entries for the two halves.
  Interns joined;
  ASSERT_TRUE(parse_program("b'ab' b'cd'", "<jeq>", joined).ok());
  ASSERT_EQ(joined.bytes_count(), 1u);
  EXPECT_EQ(joined.bytes(0).bytes, "abcd");
}

}  // namespace
}  // namespace jeq::interp::testing
