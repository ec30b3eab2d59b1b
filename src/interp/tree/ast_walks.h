// Walks over the parser's expression tree that the class-body rules run
// before converting: the nesting guard, the assignment-expression finder and
// the rendering of an annotation back to source text.
#pragma once

#include <cstdint>
#include <string>

#include "interp/parse/ast.h"

namespace jeq::interp {

// True when `e`, counting itself as one level, is deeper than `remaining`.
bool ast_too_deep(uint16_t remaining, const parse::Expr* e);

// True when `e` contains an assignment expression; of a lambda only the
// parameter defaults are searched, since its body is a scope of its own.
bool ast_contains_named_expr(const parse::Expr* e);

// Python source text of an expression, implicitly concatenated literals
// joined. The expression must have passed ast_too_deep.
std::string render_annotation(const parse::Expr* e);

}  // namespace jeq::interp
