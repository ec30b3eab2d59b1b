// Broken invariants of the earlier phases end the compilation with a fatal
// internal error; programs that reach the compiler unprepared never run.
#include <gtest/gtest.h>

#include "harness.h"
#include "support/expect_fatal.h"

namespace jeq::interp {
namespace {

using Lines = std::vector<std::string>;

// Runs the compiler on a single hand-built node with no globals, bypassing parsing and
// preparation. The caller supplies the interns, so ids placed in the node beforehand still resolve
// when the result is listed.
Result<Code, CompileError> compile_one(Node node, Interns& interns) {
  FunctionTable functions;
  Body body;
  body.push_back(std::move(node));
  return compile_module(body, interns, {}, functions);
}

Node returning(Expr e) { return Node{stmt::Return{ExprLoc{std::move(e), CodeRange{}}}, CodeRange{}}; }

// Each tree breaks one promise of the earlier phases: a name without a namespace_id, a raw lambda,
// an attribute name held as an owned string, and a plain assignment to a comprehension variable.
// The compiler has no way to go on, so each must end with its exact message instead of returning
// an error.
TEST(CompilerDeath, UnpreparedTrees) {
  Interns interns;
  EXPECT_FATAL((void)compile_one(returning(expr::Name{Identifier{}}), interns),
               "Identifier not prepared with namespace_id");
  EXPECT_FATAL((void)compile_one(returning(expr::LambdaRaw{}), interns),
               "internal error: entered unreachable code: Expr::LambdaRaw should not exist after prepare phase");
  EXPECT_FATAL(
      {
        expr::AttrGet get;
        get.object = std::make_unique<ExprLoc>(ExprLoc{expr::Literal{LiteralValue::none()}, CodeRange{}});
        get.attr = std::string("owned");
        (void)compile_one(returning(std::move(get)), interns);
      },
      "LoadAttr requires interned attr name");
  EXPECT_FATAL(
      {
        Identifier id;
        id.namespace_id = 0;
        id.scope = NameScope::CompVar;
        (void)compile_one(Node{stmt::Assign{id, ExprLoc{expr::Literal{LiteralValue::none()}, CodeRange{}}},
                               CodeRange{}},
                          interns);
      },
      "internal error: entered unreachable code: compile_store called with NameScope::CompVar — comp targets are "
      "stored via compile_comp_target_unpack");
}

// Loading an attribute with an owned name is fatal, but assigning to one returns an ordinary
// CompileError. The position must be the range 3 to 8 given in the assignment, as the surrounding
// ranges are all empty.
TEST(CompilerErrors, OwnedAttributeNameInAssignment) {
  Interns interns;
  stmt::AttrAssign assign{ExprLoc{expr::Literal{LiteralValue::none()}, CodeRange{}}, std::string("owned"),
                          ExprLoc{expr::Literal{LiteralValue::none()}, CodeRange{}}, CodeRange{0, 3, 8}};
  auto code = compile_one(Node{std::move(assign), CodeRange{}}, interns);
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error().message, "internal error: attribute name in AST must be interned");
  EXPECT_EQ(code.error().position, (CodeRange{0, 3, 8}));
}

// No enclosing comprehension binds this variable, so there is no stack slot to read. The compiler
// emits an instruction that raises for the name at run time, and compilation itself succeeds.
TEST(CompVars, UnboundReadRaises) {
  Interns interns;
  Identifier id;
  id.name = interns.intern_str("late");
  id.namespace_id = 7;
  id.scope = NameScope::CompVar;
  auto code = compile_one(returning(expr::Name{id}), interns);
  ASSERT_TRUE(code.ok());
  // The raise ends the reachable code: the closing return is dropped.
  EXPECT_EQ(testing::listing(*code, interns), (Lines{"RaiseUnboundLocal late"}));
}

TEST(CompVars, ComprehensionInUnreachableCodeIsSkipped) {
  // `late + [v for v in xs]` where reading `late` raises.
  Interns interns;
  Identifier late;
  late.name = interns.intern_str("late");
  late.namespace_id = 3;
  late.scope = NameScope::CompVar;
  // Copying `late` carries over the CompVar scope; the name and id are then replaced. v and xs
  // both have namespace_id 0 without clashing, because their scopes differ.
  Identifier v = late;
  v.name = interns.intern_str("v");
  v.namespace_id = 0;
  Identifier xs;
  xs.name = interns.intern_str("xs");
  xs.namespace_id = 0;
  xs.scope = NameScope::Global;
  expr::ListComp comp;
  comp.element = std::make_unique<ExprLoc>(ExprLoc{expr::Name{v}, CodeRange{}});
  Comprehension clause;
  clause.target.id = v;
  clause.iter = ExprLoc{expr::Name{xs}, CodeRange{}};
  comp.generators.push_back(std::move(clause));
  // The unbound name has to be the left operand, since operands are compiled left to right. Its
  // raise makes the rest unreachable, so the comprehension, the addition and the return add no
  // instructions. With the operands swapped, the loop would be emitted first.
  expr::Op add;
  add.left = std::make_unique<ExprLoc>(ExprLoc{expr::Name{late}, CodeRange{}});
  add.op = Operator::Add;
  add.right = std::make_unique<ExprLoc>(ExprLoc{std::move(comp), CodeRange{}});
  auto code = compile_one(returning(std::move(add)), interns);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(testing::listing(*code, interns), (Lines{"RaiseUnboundLocal late"}));
}

}  // namespace
}  // namespace jeq::interp
