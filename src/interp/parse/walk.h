// Walks over parsed expressions that the conversion runs before it converts
// some of them (class-body values, defaults and annotations).
#pragma once

#include <cstdint>

#include "interp/parse/arena.h"
#include "interp/parse/ast.h"

namespace jeq::parse {

struct DepthGuard {
  uint16_t remaining = 0;
  bool too_deep = false;
};

// Sets `too_deep` when `e`, counted as depth 1, is deeper than `remaining`
// levels; `remaining` is restored on return.
void ast_depth_guard(DepthGuard& guard, const Expr* e);

// Sets `found` when `e` contains an assignment expression; of a lambda only
// the parameter defaults are searched, never the body.
void ast_contains_named_expr(bool& found, const Expr* e);

// Joins implicitly concatenated literals inside `e` in place, so that each
// literal is a single piece. Joined pieces keep only their kind and the `u`
// prefix. New storage comes from `arena`, which must own the tree.
void ast_concat_literal_parts(Arena& arena, Expr* e);

}  // namespace jeq::parse
