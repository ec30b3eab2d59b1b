// A deterministic text form of the interpreter's tree, with interned texts
// resolved: one line per statement, bodies indented by two spaces, each
// expression as one parenthesised form. Used by tests and debugging tools.
#pragma once

#include <string>

#include "interp/tree/node.h"
#include "interp/value/interns.h"

namespace jeq::interp {

struct DumpOptions {
  bool positions = false;  // append @start:end to statements and expressions
};

std::string dump_body(const Body& body, const Interns& interns, DumpOptions options = {});
std::string dump_expr(const ExprLoc& e, const Interns& interns, DumpOptions options = {});

}  // namespace jeq::interp
