// Internal routines of the name collection, shared by its source files.
#pragma once

#include <initializer_list>
#include <vector>

#include "interp/prepare/collect.h"

namespace jeq::interp::collect {

NameSet set_of(const std::vector<StringId>& names);
// Adds the names of `from` that none of the `minus` sets holds.
void add_except(NameSet& out, const NameSet& from, std::initializer_list<const NameSet*> minus);
// The names an expression reads (nested lambdas' outside reads included).
void reads_in(const ExprLoc& e, NameSet& out, NameCache& cache);
// The names of an expression's nested scopes that would be captures of the
// enclosing body's locals, whatever those locals are.
void capturable_in_expr(const ExprLoc& e, NameSet& out, NameCache& cache);
// The reads of a signature's default values.
void default_reads(const RawSignature& s, NameSet& out, NameCache& cache);

}  // namespace jeq::interp::collect
