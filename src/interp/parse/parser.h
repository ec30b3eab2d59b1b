// The Python parser: a text becomes a syntax tree (ast.h) or the first error
// of the text in source order.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "interp/parse/arena.h"
#include "interp/parse/ast.h"
#include "interp/parse/error.h"

namespace jeq::parse {

// The tree borrows the source text (names and literals without escapes
// point into it), which must outlive the result.
struct ParseResult {
  Arena arena;                          // owns every node
  Body body;                            // module statements
  Expr* expr = nullptr;                 // parse_expression only
  std::vector<uint32_t> class_offsets;  // start of every `class` keyword, ascending
};

// Parses a whole module. The text must be shorter than 2^32 bytes.
Result<std::unique_ptr<ParseResult>, SyntaxError> parse_module(std::string_view text);

// Parses one expression (the text of a whole input, surrounding blank lines
// allowed), as `eval` would.
Result<std::unique_ptr<ParseResult>, SyntaxError> parse_expression(std::string_view text);

}  // namespace jeq::parse
