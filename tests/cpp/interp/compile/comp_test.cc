/*
 * Compiles comprehensions and compares the resulting bytecode with exact listings, which fixes
 * both the instruction order and the slot numbers. Loop variables get no frame of their own: they
 * live on the enclosing stack, above the locals or globals, in the order result collection,
 * iterator, item. A variable's slot therefore depends on how many values lie below it, and the
 * append operand counts the values between the element and the collection. Sources go through
 * compile_text, and the last test checks where those depths and counts outgrow their operands.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace jeq::interp {
namespace {

using testing::compile_text;
using testing::error_of;
using Lines = std::vector<std::string>;

// The listing of f in `def f(it, xs, t): return <comp>` (three locals).
Lines in_function(const std::string& comp) {
  // A failed compile comes back as a single "error: ..." line, so the comparison in the calling
  // test prints the message instead of reading a missing program.
  auto c = compile_text("def f(it, xs, t):\n    return " + comp + "\n");
  if (c.error) return {"error: " + c.error->message.value_or("")};
  return c.named_at("f");
}

TEST(Comprehensions, SimpleListInline) {
  auto c = compile_text("def f(it):\n    return [x for x in it]\n");
  ASSERT_FALSE(c.error);
  // `it` is slot 0, the list slot 1, the iterator slot 2 and x slot 3, hence LoadLocal3.
  // ListAppend 2 skips x and the iterator to reach the list. The Pop drops x before the next
  // round, and when the iterator runs out ForIter removes it and jumps to 15 with just the list on
  // top.
  EXPECT_EQ(c.named_at("f"), (Lines{"0: BuildList 0", "3: LoadLocal0", "4: GetIter", "5: ForIter @15", "8: LoadLocal3",
                                    "9: ListAppend 2", "11: Pop", "12: Jump @5", "15: ReturnValue"}));
  EXPECT_EQ(c.program->functions.size(), 1u);  // no function for the comprehension
}

// UnpackSequence leaves the first item on top, while slots are numbered in source order. The
// LiftToTop steps turn the stack round: b, a becomes a, b, so a is slot 5 and b slot 6. The append
// depth grows to 3 for the iterator and both names, and each round ends with two Pops.
TEST(Comprehensions, TargetUnpacking) {
  // Three locals, so the item lands at slot 3 + 2.
  EXPECT_EQ(in_function("[a for a, b in t]"),
            (Lines{"0: BuildList 0", "3: LoadLocal2", "4: GetIter", "5: ForIter @21", "8: UnpackSequence 2",
                   "10: LiftToTop 1", "12: LoadLocal 5", "14: ListAppend 3", "16: Pop", "17: Pop", "18: Jump @5",
                   "21: ReturnValue"}));
  const Lines two = in_function("[b for a, b in t]");
  // Stops before the indexing below if the listing is short, as it is when in_function returns its
  // single error line.
  ASSERT_GE(two.size(), 8u);
  EXPECT_EQ(two[4], "8: UnpackSequence 2");
  EXPECT_EQ(two[5], "10: LiftToTop 1");
  EXPECT_EQ(two[6], "12: LoadLocal 6");  // b sits above a
  EXPECT_EQ(two[7], "14: ListAppend 3");
  // Three items arrive as c, b, a from the bottom up. LiftToTop 1 gives c, a, b and LiftToTop 2
  // gives a, b, c. Each slice skips the first four instructions, which are the same for every
  // clause over t.
  const Lines three = in_function("[c for a, b, c in t]");
  EXPECT_EQ(Lines(three.begin() + 4, three.begin() + 7),
            (Lines{"8: UnpackSequence 3", "10: LiftToTop 1", "12: LiftToTop 2"}));
  // The inner tuple is lifted above a before it is unpacked in place, so a, b and c end in slots
  // 5, 6 and 7, and the append has to pass four values.
  const Lines nested = in_function("[c for a, (b, c) in t]");
  EXPECT_EQ(Lines(nested.begin() + 4, nested.begin() + 10),
            (Lines{"8: UnpackSequence 2", "10: LiftToTop 1", "12: UnpackSequence 2", "14: LiftToTop 1",
                   "16: LoadLocal 7", "18: ListAppend 4"}));
  // UnpackEx carries two counts, one name before the star and none after, so it takes three bytes
  // and the next offset is 11.
  const Lines starred = in_function("[r for a, *r in t]");
  EXPECT_EQ(Lines(starred.begin() + 4, starred.begin() + 7),
            (Lines{"8: UnpackEx 1 0", "11: LiftToTop 1", "13: LoadLocal 6"}));
}

TEST(Comprehensions, NestedClausesAndConditions) {
  // The slots are list 3, outer iterator 4, x 5, inner iterator 6 and y 7, so ListAppend 4 passes
  // both iterators and both variables. A false condition and the end of the inner loop both go to
  // 27, where x is popped before the outer loop continues.
  const Lines lines = in_function("[y for x in xs if x for y in x]");
  EXPECT_EQ(lines, (Lines{"0: BuildList 0", "3: LoadLocal1", "4: GetIter", "5: ForIter @31", "8: LoadLocal 5",
                          "10: JumpIfFalse @27", "13: LoadLocal 5", "15: GetIter", "16: ForIter @27", "19: LoadLocal 7",
                          "21: ListAppend 4", "23: Pop", "24: Jump @16", "27: Pop", "28: Jump @5", "31: ReturnValue"}));
}

TEST(Comprehensions, SetAndDict) {
  // The key is loaded before the value, and DictSetItem 3 counts the iterator, k and v that lie
  // between that pair and the dict.
  const Lines d = in_function("{k: v for k, v in t}");
  EXPECT_EQ(d, (Lines{"0: BuildDict 0", "3: LoadLocal2", "4: GetIter", "5: ForIter @23", "8: UnpackSequence 2",
                      "10: LiftToTop 1", "12: LoadLocal 5", "14: LoadLocal 6", "16: DictSetItem 3", "18: Pop",
                      "19: Pop", "20: Jump @5", "23: ReturnValue"}));
  const Lines s = in_function("{x for x in it}");
  EXPECT_EQ(s[0], "0: BuildSet 0");
  EXPECT_EQ(s[4], "8: LoadLocal 5");
  EXPECT_EQ(s[5], "10: SetAdd 2");
}

// The cell is built once, before the iterator, so all the lambdas share it and see the last x
// stored. It takes slot 2 between the list and the iterator, which moves the item to slot 4 and
// the append depth to 3. The Pop at 26 removes the cell after the loop, leaving the list to
// return.
TEST(Comprehensions, CapturedVariableLivesInACell) {
  auto c = compile_text("def f(xs):\n    return [lambda: x for x in xs]\n");
  ASSERT_FALSE(c.error);
  EXPECT_EQ(c.named_at("f"), (Lines{"0: BuildList 0", "3: BuildCell", "4: LoadLocal0", "5: GetIter", "6: ForIter @26",
                                    "9: LoadLocal 4", "11: StoreCell 2", "14: LoadLocal2", "15: MakeClosure 0 0 1",
                                    "20: ListAppend 3", "22: Pop", "23: Jump @6", "26: Pop", "27: ReturnValue"}));
}

// The two globals take slots 0 and 1, even though `other` is never used, so the list is slot 2,
// the iterator 3 and v 4. The variable is read with LoadLocal although the code is at module
// level.
TEST(Comprehensions, ModuleLevelSlotsSitAboveTheGlobals) {
  auto c = compile_text("[v for v in data]", {"data", "other"});
  ASSERT_FALSE(c.error);
  EXPECT_EQ(c.module_listing(), (Lines{"BuildList 0", "LoadGlobal data", "GetIter", "ForIter @18", "LoadLocal 4",
                                       "ListAppend 2", "Pop", "Jump @7", "ReturnValue"}));
}

TEST(Comprehensions, Limits) {
  auto clauses = [](int n) {
    std::string s = "[0";
    for (int i = 0; i < n; ++i) s += " for a in b";
    return s + "]";
  };
  // Every clause keeps its iterator and its variable below the element, so
  // the append's u8 depth operand runs out at 128 clauses, before the
  // clause limit of 255 can be reached.
  EXPECT_EQ(error_of(clauses(127)), "ok");
  // Each clause adds two values: 127 clauses need depth 254, 128 need 256, and a u8 ends at 255.
  // The clause count is checked ahead of the depth, which is why 256 clauses report the other
  // message.
  EXPECT_EQ(error_of(clauses(128)), "SyntaxError: comprehension target + iterator count exceeds u8 depth operand");
  EXPECT_EQ(error_of(clauses(255)), "SyntaxError: comprehension target + iterator count exceeds u8 depth operand");
  EXPECT_EQ(error_of(clauses(256)), "SyntaxError: comprehension has too many nested clauses (256); maximum is 255");
  // The trailing comma keeps the target a tuple for any n from 1 up. With one iterator below the
  // names, 254 names give depth 255 and fit, 255 give 256 and do not, and 256 already fail the
  // unpacking limit.
  auto target = [](int n) {
    std::string s = "[0 for ";
    for (int i = 0; i < n; ++i) s += "a" + std::to_string(i) + ", ";
    return s + " in b]";
  };
  EXPECT_EQ(error_of(target(254)), "ok");
  EXPECT_EQ(error_of(target(255)), "SyntaxError: comprehension target + iterator count exceeds u8 depth operand");
  EXPECT_EQ(error_of(target(256)), "SyntaxError: too many targets in tuple unpacking (256); maximum is 255");
}

}  // namespace
}  // namespace jeq::interp
