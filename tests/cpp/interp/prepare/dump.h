// A deterministic text form of a prepared tree for tests and debugging:
// every identifier with its scope and slot (`x:L0` local, `x:G3` global,
// `x:C2` cell, `x:V1` comprehension variable, `x:?` unresolved), every
// prepared function with its frame facts, and the captured comprehension
// variables. One line per statement; bodies are indented by two spaces.
#pragma once

#include <string>

#include "interp/prepare/prepared.h"
#include "interp/value/interns.h"

namespace jeq::interp {

std::string dump_prepared(const Body& body, const Interns& interns);
std::string dump_prepared_expr(const ExprLoc& e, const Interns& interns);
// The frame facts of one function, on one line.
std::string dump_prepared_function(const PreparedFunction& f, const Interns& interns);

}  // namespace jeq::interp
