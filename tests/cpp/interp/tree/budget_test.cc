#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace jeq::interp::testing {
namespace {

std::string nested_ifs(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(static_cast<size_t>(i), ' ') + "if x:\n";
  s += std::string(static_cast<size_t>(n), ' ') + "pass\n";
  return s;
}

std::string nested_lists(int n) {
  return std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']');
}

std::string chain(const char* sep, int values) {
  std::string s = "a";
  for (int i = 1; i < values; ++i) s += std::string(sep) + "a";
  return s;
}

TEST(BudgetTest, NestedStatements) {
  EXPECT_EQ(convert_text(nested_ifs(199)).substr(0, 9), "If (Name ");
  const std::string deep = nested_ifs(200);
  const size_t innermost = deep.rfind("if x:");
  const std::string at = "@" + std::to_string(innermost + 3) + ":" + std::to_string(innermost + 4);
  EXPECT_EQ(convert_text(deep), "error 0: Source is too deeply nested " + at);
}

TEST(BudgetTest, NestedExpressions) {
  EXPECT_EQ(one(nested_lists(199)).substr(0, 15), "Expr (List (Lis");
  // The innermost list finds the budget empty.
  EXPECT_EQ(one(nested_lists(200)), "error 0: Source is too deeply nested @199:201");
  // Far beyond the budget, and still no deeper native recursion.
  EXPECT_EQ(one(nested_lists(900)), "error 0: Source is too deeply nested @199:1601");
  EXPECT_EQ(one("x = " + nested_lists(199)).substr(0, 16), "Assign x = (List");
  EXPECT_EQ(one("x = " + nested_lists(200)), "error 0: Source is too deeply nested @203:205");
  EXPECT_EQ(one(std::string(190, '-') + "x").substr(0, 10), "Expr (Neg ");
}

TEST(BudgetTest, ChainsHoldOneUnitPerLink) {
  EXPECT_EQ(one(chain(" and ", 198)).substr(0, 9), "Expr (Op ");
  EXPECT_EQ(one(chain(" or ", 199)), "error 0: Source is too deeply nested @0:1");
  // An elif keeps its unit until the chain is built.
  std::string elifs = "if a: pass\n";
  for (int i = 0; i < 198; ++i) elifs += "elif a: pass\n";
  EXPECT_EQ(convert_text(elifs).substr(0, 8), "If (Name");
  elifs += "elif a: pass\n";
  EXPECT_EQ(convert_text(elifs), "error 0: Source is too deeply nested @16:17");
  // So does each with item after the first.
  std::string with = "with a";
  for (int i = 0; i < 199; ++i) with += ", a";
  EXPECT_EQ(convert_text(with + ": pass").substr(0, 8), "With (Na");
  const std::string too_many = with + ", a: pass";
  EXPECT_EQ(convert_text(too_many), "error 0: Source is too deeply nested @0:" + std::to_string(too_many.size()));
}

TEST(BudgetTest, ClassBodyGuardUsesTheCurrentBudget) {
  EXPECT_EQ(one("class C:\n    x = " + nested_lists(199)).substr(0, 10), "ClassDef C");
  // The guard reports the whole value, before conversion would reach the
  // innermost list.
  EXPECT_EQ(one("class C:\n    x = " + nested_lists(200)), "error 0: Source is too deeply nested @17:417");
  EXPECT_EQ(one("class C:\n    x: " + nested_lists(200)), "error 0: Source is too deeply nested @16:416");
  EXPECT_EQ(one("class C:\n    def m(self, k=" + nested_lists(200) + "): pass"),
            "error 0: Source is too deeply nested @27:427");
}

std::string nested_tuples(int n) {
  std::string t = "a";
  for (int i = 0; i < n; ++i) t = "(" + t + ",)";
  return t;
}

// Each element of a target takes a unit, the name inside the last one too.
TEST(BudgetTest, UnpackTargets) {
  EXPECT_EQ(convert_text("for " + nested_tuples(198) + " in x: pass").substr(0, 6), "For [[");
  EXPECT_EQ(convert_text("for " + nested_tuples(199) + " in x: pass"), "error 0: Source is too deeply nested @203:204");
}

}  // namespace
}  // namespace jeq::interp::testing
