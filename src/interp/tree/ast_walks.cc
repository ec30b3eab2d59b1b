/*
 * Recursive searches over the parser's expression tree, both built on listing a node's direct
 * children and stopping at the first hit. The depth search spends one unit of budget per level,
 * while the search for assignment expressions treats lambdas specially.
 */
#include "interp/tree/ast_walks.h"

#include <vector>

#include "interp/parse/tree.h"

namespace jeq::interp {
namespace {

void depth_guard(uint16_t* remaining, bool* too_deep, const parse::Expr* e) {
  // With a budget of 1, a lone name passes, but the operand of `-x` arrives here with 0 left and
  // is too deep.
  if (*remaining == 0) {
    *too_deep = true;
    return;
  }
  if (*too_deep) return;
  --*remaining;
  std::vector<parse::Expr*> kids;
  parse::expr_children(e, &kids);
  for (const parse::Expr* k : kids) {
    depth_guard(remaining, too_deep, k);
    if (*too_deep) break;
  }
  // Gives the level back, so siblings each start from the same budget and only nesting counts, not
  // the number of nodes.
  ++*remaining;
}

bool find_named(const parse::Expr* e) {
  if (e->kind == parse::ExprKind::NamedExpr) return true;
  // The generic child walk below is bypassed for lambdas so that their body is not searched.
  if (e->kind == parse::ExprKind::Lambda) {
    const parse::Arguments* a = static_cast<const parse::LambdaExpr*>(e)->args;
    if (a == nullptr) return false;
    for (const parse::Expr* d : a->defaults) {
      if (d != nullptr && find_named(d)) return true;
    }
    for (const parse::Expr* d : a->kw_defaults) {
      // Entries can be null, as a keyword-only parameter may have no default.
      if (d != nullptr && find_named(d)) return true;
    }
    return false;
  }
  std::vector<parse::Expr*> kids;
  parse::expr_children(e, &kids);
  for (const parse::Expr* k : kids) {
    if (find_named(k)) return true;
  }
  return false;
}

}  // namespace

bool ast_too_deep(uint16_t remaining, const parse::Expr* e) {
  bool too_deep = false;
  depth_guard(&remaining, &too_deep, e);
  return too_deep;
}

bool ast_contains_named_expr(const parse::Expr* e) { return find_named(e); }

}  // namespace jeq::interp
