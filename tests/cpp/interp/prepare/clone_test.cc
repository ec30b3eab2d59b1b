// Deep copies of the prepared tree share nothing with their source.
#include <gtest/gtest.h>

#include <optional>

#include "harness.h"

namespace jeq::interp::testing {
namespace {

TEST(CloneTest, LambdaOwnsItsPreparedBody) {
  PrepareRun run("def f(a):\n    return lambda b=a: [a + b + c for c in a]");
  ASSERT_TRUE(run.result.ok()) << run.text();
  const std::string before = run.text();
  // f and value refer into run.result, so the steps below change the prepared tree itself and
  // run.text() sees the outcome.
  PreparedFunction& f = *std::get<stmt::FunctionDef>(run.result->at(0).v).prepared;
  std::optional<ExprLoc>& value = std::get<stmt::Return>(f.body.at(0).v).value;
  ASSERT_TRUE(std::holds_alternative<expr::Lambda>(value->expr));

  // Releasing the original leaves the copy whole, and the reverse.
  ExprLoc copy = clone_expr(*value);
  const std::string original_text = dump_prepared_expr(*value, run.interns);
  // Different addresses show that the copy has a prepared function of its own, not a second handle
  // on the same one.
  EXPECT_NE(std::get<expr::Lambda>(copy.expr).function.get(), std::get<expr::Lambda>(value->expr).function.get());
  // The source is destroyed before the copy is dumped, so a part still shared would be gone or
  // freed by then. The next lines turn this round: the tree gets a copy of the copy, which is then
  // cleared.
  value.reset();
  EXPECT_EQ(dump_prepared_expr(copy, run.interns), original_text);
  value = clone_expr(copy);
  copy = ExprLoc{};
  EXPECT_EQ(run.text(), before);
}

TEST(CloneTest, StatementsAndFunctions) {
  // The program packs many kinds of statement and expression into one body, so that a branch of
  // the clone that drops or shares a part can show in the dump.
  PrepareRun run(
      "@d\ndef f(a, *, k=1):\n    x = 1\n    class C:\n        y = 2\n    try:\n        pass\n    except E as e:\n"
      "        raise\n    finally:\n        g(*a, **k)\n    with m as (p, *q):\n        x[1:2] += f'{a!r:{k}}'\n"
      "    a.b = c = d[0] = {1: 2, **k}\n    return {v for v in a if v}, {u: u for u in a}, -x if not a else ~x\n");
  ASSERT_TRUE(run.result.ok()) << run.text();
  const std::string before = run.text();
  Body copy = clone_body(*run.result);
  run.result = err(ParseError{});  // releases the original
  // dump_prepared ends with a line feed that run.text() lacks.
  EXPECT_EQ(dump_prepared(copy, run.interns), before + "\n");
}

TEST(CloneTest, SignatureKeepsAbsentLists) {
  Signature s;
  s.args = std::vector<StringId>{1, 2};
  s.var_kwargs = 3;
  Signature c = s.clone();
  // A list that was never set must stay absent and not turn into an empty one.
  EXPECT_FALSE(c.kw_only.has_value());
  EXPECT_FALSE(c.kw_only_defaults.has_value());
  EXPECT_FALSE(c.pos_only.has_value());
  ASSERT_TRUE(c.args.has_value());
  EXPECT_EQ(*c.args, *s.args);
  EXPECT_NE(c.args->data(), s.args->data());
  EXPECT_EQ(c.binding_kind, 3);
}

TEST(CloneTest, NestedTargetsGetNewLists) {
  // The target is built from the leaf outwards, because each level is moved into its parent. The
  // result has three lists, one inside the other, and the checks compare the address of each with
  // that of its copy.
  UnpackTarget leaf;
  leaf.id.name = 120;
  UnpackTarget inner;
  inner.kind = UnpackTarget::Nested;
  inner.items.push_back(leaf);
  UnpackTarget middle;
  middle.kind = UnpackTarget::Nested;
  middle.items.push_back(std::move(inner));
  UnpackTarget outer;
  outer.kind = UnpackTarget::Nested;
  outer.items.push_back(std::move(middle));
  outer.position = CodeRange{10000, 1, 9};

  UnpackTarget c = clone_unpack_target(outer);
  EXPECT_EQ(c.position, outer.position);
  ASSERT_EQ(c.items.size(), 1u);
  EXPECT_NE(c.items.data(), outer.items.data());
  ASSERT_EQ(c.items[0].items.size(), 1u);
  EXPECT_NE(c.items[0].items.data(), outer.items[0].items.data());
  ASSERT_EQ(c.items[0].items[0].items.size(), 1u);
  EXPECT_NE(c.items[0].items[0].items.data(), outer.items[0].items[0].items.data());
  EXPECT_EQ(c.items[0].items[0].items[0].id.name, 120u);
}

}  // namespace
}  // namespace jeq::interp::testing
