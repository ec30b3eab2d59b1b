// Generic access to the children of syntax-tree nodes.
#pragma once

#include <cstdint>
#include <vector>

#include "interp/parse/ast.h"

namespace jeq::parse {

struct NodeRef {
  enum Type : uint8_t { kExpr, kStmt, kPattern } type;
  void* node;
};

// Appends the direct child expressions of `e` in source order: operands,
// elements, call parts, comprehension parts, lambda defaults, annotations and
// body, and the expressions of f-string fields and their format specs.
void expr_children(const Expr* e, std::vector<Expr*>* out);

// Appends every direct child (statements, expressions, patterns) of a node.
void node_children(NodeRef n, std::vector<NodeRef>* out);

// True when some node lies more than `limit` levels below the module (a
// top-level statement is level 1); reports that node's range.
bool tree_too_deep(Stmt* top, uint32_t limit, uint32_t* start, uint32_t* end);

}  // namespace jeq::parse
