// The walks recurse once per tree level; the parser bounds tree depth.
#include "interp/parse/walk.h"

#include <string>
#include <vector>

#include "interp/parse/tree.h"

namespace jeq::parse {

// Recursive passes over a parsed expression tree: one checks depth against a budget, one searches
// for an assignment expression, and one merges adjacent literal pieces. The first two carry their
// result in a reference argument, so the recursion stops at the first hit. The merge alone changes
// the tree, handling a node before its children.
void ast_depth_guard(DepthGuard& guard, const Expr* e) {
  if (guard.remaining == 0) {
    guard.too_deep = true;
    return;
  }
  if (guard.too_deep) return;
  --guard.remaining;
  std::vector<Expr*> kids;
  expr_children(e, &kids);
  for (const Expr* k : kids) {
    ast_depth_guard(guard, k);
    if (guard.too_deep) break;
  }
  // Reached after the break too, so the count is restored even on failure. Starting with 2
  // remaining, a root and its children pass, and a grandchild finds 0.
  ++guard.remaining;
}

void ast_contains_named_expr(bool& found, const Expr* e) {
  if (found) return;
  if (e->kind == ExprKind::NamedExpr) {
    found = true;
    return;
  }
  std::vector<Expr*> kids;
  if (e->kind == ExprKind::Lambda) {
    const Arguments* a = static_cast<const LambdaExpr*>(e)->args;
    for (Expr* d : a->defaults) kids.push_back(d);
    for (Expr* d : a->kw_defaults) {
      // A keyword-only parameter without a default has a null entry here.
      if (d != nullptr) kids.push_back(d);
    }
  } else {
    expr_children(e, &kids);
  }
  for (const Expr* k : kids) {
    ast_contains_named_expr(found, k);
    if (found) return;
  }
}

namespace {

void join(Arena& arena, StrExpr* s) {
  if (s->pieces.size() < 2) return;
  StrPiece joined = s->pieces[0];
  joined.start = s->start;
  joined.end = s->end;
  if (s->kind == ExprKind::Str || s->kind == ExprKind::Bytes) {
    std::string text;
    for (const StrPiece& p : s->pieces) text += p.value;
    joined.value = arena.copy_str(text);
    // Only the first piece decides: u'a' 'b' keeps the prefix, 'a' u'b' does not.
    joined.prefix = s->kind == ExprKind::Str ? (s->pieces[0].prefix & kPrefixU) : 0;
  } else {
    std::vector<FElement> elements;
    bool first_f = true;
    for (const StrPiece& p : s->pieces) {
      if (p.kind == PieceKind::Str) {
        elements.push_back(FElement{nullptr, p.value, p.start, p.end});
      } else {
        for (const FElement& el : p.elements) elements.push_back(el);
        // pieces[0] may be a plain string, so the first piece that isn't one supplies the kind.
        if (first_f) joined.kind = p.kind;
        first_f = false;
      }
    }
    joined.prefix = 0;
    joined.value = {};
    joined.elements = arena.copy(elements.data(), elements.size());
  }
  s->pieces = arena.copy(&joined, 1);
}

}  // namespace

void ast_concat_literal_parts(Arena& arena, Expr* e) {
  if (e->kind == ExprKind::Str || e->kind == ExprKind::Bytes || e->kind == ExprKind::FString ||
      e->kind == ExprKind::TString) {
    join(arena, static_cast<StrExpr*>(e));
  }
  std::vector<Expr*> kids;
  expr_children(e, &kids);
  for (Expr* k : kids) ast_concat_literal_parts(arena, k);
}

}  // namespace jeq::parse
