// Broken invariants of the tree end with their fixed texts.
#include <gtest/gtest.h>

#include "harness.h"
#include "support/expect_fatal.h"

namespace jeq::interp::testing {
namespace {

// The preparer is built from the three members above it. Members are initialised in the order they
// are declared, so it has to stay last.
struct Fixture {
  Interns interns;
  NamespaceMap module;
  NameCache cache;
  Preparer preparer{interns, module, cache};
};

// Builds a name as yet without a slot, which is the state preparation starts from.
ExprLoc name_expr(StringId id) { return ExprLoc{expr::Name{Identifier{id, {}, std::nullopt, NameScope::Local}}, {}}; }

Comprehension clause(StringId target, StringId iter) {
  Comprehension c;
  c.target.id.name = target;
  c.iter = name_expr(iter);
  return c;
}

TEST(FatalTest, PreparedLambdaMetTooEarly) {
  ExprLoc e{expr::Lambda{}, {}};
  // The lambda is given a prepared function by hand, before any preparation has run, to break the
  // expected order of phases.
  std::get<expr::Lambda>(e.expr).function = box_prepared(PreparedFunction{});
  Fixture fx;
  // A clone is handed over because the same expression is needed again for the scope analysis
  // check below.
  EXPECT_FATAL((void)fx.preparer.prepare_expression(clone_expr(e)),
               "Expr::Lambda should not exist before prepare phase");
  NameSet reads;
  EXPECT_FATAL(collect_referenced_in_expr(e, reads), "Expr::Lambda should not exist during scope analysis");
}

TEST(FatalTest, ComprehensionInvariants) {
  Fixture fx;
  // No comprehension has been entered on this preparer, so there is no scope that could take the
  // variable.
  EXPECT_FATAL((void)fx.preparer.alloc_comp_var_slot(120, {}),
               "alloc_comp_var_slot called outside an active comp scope");

  expr::ListComp empty;
  // The element is present, so the missing generator is the one thing wrong. The next cases turn
  // this round and supply a generator but no element.
  empty.element = std::make_unique<ExprLoc>(name_expr(120));
  EXPECT_FATAL((void)fx.preparer.prepare_expression(ExprLoc{std::move(empty), {}}),
               "comprehension must have at least one generator");

  expr::ListComp no_element;
  no_element.generators.push_back(clause(120, 121));
  EXPECT_FATAL((void)fx.preparer.prepare_expression(ExprLoc{std::move(no_element), {}}), "list comp must have elt");

  expr::SetComp no_set_element;
  no_set_element.generators.push_back(clause(120, 121));
  EXPECT_FATAL((void)fx.preparer.prepare_expression(ExprLoc{std::move(no_set_element), {}}), "set comp must have elt");

  expr::DictComp no_key;
  no_key.generators.push_back(clause(120, 121));
  // The value is set and the key is not, which shows that one missing half is enough for the
  // shared message.
  no_key.value = std::make_unique<ExprLoc>(name_expr(120));
  EXPECT_FATAL((void)fx.preparer.prepare_expression(ExprLoc{std::move(no_key), {}}), "dict comp must have key/value");
}

TEST(FatalTest, ClosureOfUnboundCapture) {
  // A finished scope claims a free variable that no enclosing scope binds.
  Fixture fx;
  FunctionScope finished;
  // The name must be interned because the message quotes its text and not its id.
  finished.free_vars.insert(fx.interns.intern_str("ghost"), 0);
  // At module level nothing needs providing, but the source is missing.
  EXPECT_FATAL((void)fx.preparer.resolve_closure(finished, {}, {}),
               "free_var 'ghost' not found in enclosing scope's cells, comprehension targets, or globals");
}

}  // namespace
}  // namespace jeq::interp::testing
