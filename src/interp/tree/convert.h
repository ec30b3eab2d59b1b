// From program text to the interpreter's own tree: parsing, then the
// conversion that decides which Python the interpreter accepts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "interp/parse/ast.h"
#include "interp/tree/node.h"
#include "interp/tree/parse_error.h"
#include "interp/value/interns.h"

namespace jeq::interp {

inline constexpr uint16_t kDepthBudget = 200;

// What every conversion step reads and extends.
struct ConvertContext {
  std::span<const uint32_t> class_keyword_offsets;  // ascending
  std::string_view source;
  Interns& interns;
  StringId filename = 0;
  uint16_t depth_budget = kDepthBudget;
};

// Converts a statement list, one node per statement, in order.
Result<Body, ParseError> convert_body(parse::Body body, ConvertContext& ctx);

}  // namespace jeq::interp
