// A normalised text form of a parsed module, written with CPython's node and
// field names so that it can be compared with the host interpreter's tree.
// Implicitly concatenated literals are joined as CPython joins them and
// `elif` clauses are nested into `orelse`.
#pragma once

#include <string>
#include <string_view>

#include "interp/parse/parser.h"

namespace jeq::parse::testing {

struct DumpOptions {
  // Print the ranges of f-string fields and format specs (hosts before 3.12
  // report the whole string there).
  bool fstring_positions = true;
  // Print byte ranges at all.
  bool positions = true;
};

std::string dump_module(const ParseResult& r, std::string_view source, DumpOptions opts = {});
std::string dump_expr(const Expr* e, std::string_view source, DumpOptions opts = {});

}  // namespace jeq::parse::testing
