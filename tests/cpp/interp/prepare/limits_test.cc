// Namespace limits and deep nesting.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace jeq::interp::testing {
namespace {

// "a0, a1, ..., a<n-1>" and the start offset of its last name.
std::string names(size_t n, size_t base, size_t* last_start) {
  // `base` is the byte length of the text placed before the list, which makes the offset valid in
  // the whole source. For n = 3 and base = 10 the list is "a0, a1, a2" and the last name starts at
  // 18. With n = 0 the offset is left untouched.
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // The separator must go in before the offset is taken, or the offset would point at the comma.
    if (i > 0) s += ", ";
    *last_start = base + s.size();
    s += "a" + std::to_string(i);
  }
  return s;
}

// The value `t` is only read, so it resolves outside the function and uses none of its slots; the
// targets alone fill the namespace to the limit.
TEST(LimitTest, FunctionNamespaceHolds65536Names) {
  const std::string head = "def f():\n    ";
  size_t last = 0;
  PrepareRun ok(head + names(65536, head.size(), &last) + " = t");
  ASSERT_TRUE(ok.result.ok()) << ok.text();
  EXPECT_EQ(std::get<stmt::FunctionDef>(ok.result->at(0).v).prepared->namespace_size, 65536u);

  // The name past the limit is a65536, six bytes long, hence the range last to last + 6.
  const std::string src = head + names(65537, head.size(), &last) + " = t";
  const std::string at = std::to_string(last) + ":" + std::to_string(last + 6);
  EXPECT_EQ(prep(src), "error 0: too many distinct names in scope; maximum is 65536 per scope @" + at);
}

// The limit bites one variable earlier than in a function: 65535 pass and 65536 fail, at the last
// one, a65535. The literal 7 is the length of "[0 for ".
TEST(LimitTest, ComprehensionVariables) {
  const std::string head = "[0 for ";
  size_t last = 0;
  const std::string src = head + names(65536, head.size(), &last) + " in s]";
  const std::string at = std::to_string(last) + ":" + std::to_string(last + 6);
  EXPECT_EQ(prep(src), "error 0: too many distinct names in scope; maximum is 65536 per scope @" + at);
  EXPECT_TRUE(PrepareRun("[0 for " + names(65535, 7, &last) + " in s]").result.ok());
}

TEST(LimitTest, NamespaceMap) {
  // The capacity is only a starting size; the loop below grows the map to kMaxNames.
  NamespaceMap m = NamespaceMap::with_capacity(4);
  const CodeRange at{10000, 3, 4};
  EXPECT_EQ(*m.get_or_insert(7, at), 0);
  // The unmapped slot uses up number 1 but leaves the lookup of 7 at 0, which is why 9 then gets
  // 2.
  EXPECT_EQ(*m.append_unmapped(7, at), 1);  // a cell of the same name: its own slot
  EXPECT_EQ(*m.get_or_insert(7, at), 0);
  EXPECT_EQ(*m.get_or_insert(9, at), 2);
  EXPECT_EQ(m.size(), 3u);
  EXPECT_FALSE(m.find(8).has_value());
  // Ids from 100 up miss 5, 7 and 9, so each insert adds a slot, and 5 is still new when the map
  // is full.
  for (StringId n = 100; m.size() < NamespaceMap::kMaxNames; ++n) ASSERT_TRUE(m.get_or_insert(n, at).ok());
  EXPECT_EQ(*m.get_or_insert(9, at), 2);  // present names still resolve when full
  auto full = m.get_or_insert(5, at);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().position, at);
  EXPECT_FALSE(m.append_unmapped(5, at).ok());
}

// `levels` nested defs; the innermost reads `x`, which the outermost binds.
std::string nested_defs(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) {
    s += std::string(static_cast<size_t>(i) * 4, ' ') + "def f" + std::to_string(i) + "():\n";
    if (i == 0) s += "    x = 1\n";
  }
  s += std::string(static_cast<size_t>(levels) * 4, ' ') + "return x\n";
  return s;
}

// Needs at least two levels: with one, `x` would be a plain local and there would be no cell to
// follow. The ASSERT macros return from this helper only, so a failed depth does not stop the
// caller from trying the next.
void check_chain(int levels) {
  PrepareRun run(nested_defs(levels));
  ASSERT_TRUE(run.result.ok()) << run.text();
  const PreparedFunction* f = std::get<stmt::FunctionDef>(run.result->at(0).v).prepared.get();
  ASSERT_EQ(f->cell_slots.size(), 1u);
  ASSERT_TRUE(f->free_var_slots.empty());
  // Slot that holds the cell in the enclosing function; each step checks that the next def
  // captures from exactly this slot, then moves on to its own.
  NamespaceId above = f->cell_slots[0];
  for (int i = 1; i < levels; ++i) {
    // The nested def is the last statement at each level, also in the outermost, where `x = 1`
    // comes before it.
    const Node& def = f->body.back();
    f = std::get<stmt::FunctionDef>(def.v).prepared.get();
    ASSERT_EQ(f->free_var_slots.size(), 1u) << "level " << i;
    EXPECT_EQ(f->free_var_sources[0], (FreeVarSource{false, above})) << "level " << i;
    EXPECT_TRUE(f->cell_slots.empty()) << "level " << i;
    above = f->free_var_slots[0];
  }
  const auto& ret = std::get<stmt::Return>(f->body.at(0).v);
  const Identifier& x = std::get<expr::Name>(ret.value->expr).id;
  EXPECT_EQ(x.scope, NameScope::Cell);
  EXPECT_EQ(x.namespace_id, above);
}

TEST(NestingTest, CapturesBubbleThroughEveryLevel) {
  check_chain(2);
  check_chain(100);
  // As deep as the conversion's budget allows.
  check_chain(190);
}

// The innermost lambda reads the outermost one's parameter, so a0 has to be captured through all
// the lambdas between. The second half puts a comprehension, which has variables of its own, under
// 190 blocks that open no scope.
TEST(NestingTest, DeepExpressionsAndBlocks) {
  std::string lambdas = "f = ";
  for (int i = 0; i < 150; ++i) lambdas += "lambda a" + std::to_string(i) + ": ";
  lambdas += "a0";
  PrepareRun run(lambdas);
  ASSERT_TRUE(run.result.ok()) << run.text();
  std::string ifs;
  for (int i = 0; i < 190; ++i) ifs += std::string(static_cast<size_t>(i) * 2, ' ') + "if x:\n";
  ifs += std::string(380, ' ') + "y = [z for z in x]\n";
  EXPECT_TRUE(PrepareRun(ifs).result.ok());
}

}  // namespace
}  // namespace jeq::interp::testing
