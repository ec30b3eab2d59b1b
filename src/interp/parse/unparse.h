// The source generator: renders a parsed expression back to Python source,
// in the style of CPython's ast.unparse (single quotes unless double quotes
// are needed, parentheses only where precedence needs them). Implicitly
// concatenated literals come out as one literal. The output parses back to
// an equal tree. Expressions never span lines, so no indentation arises.
#pragma once

#include <string>

#include "interp/parse/ast.h"

namespace jeq::parse {

std::string unparse_expr(const Expr* e);

}  // namespace jeq::parse
