// Internal helpers of the scope analysis's source files.
#pragma once

#include <string>
#include <utility>

#include "interp/prepare/preparer.h"
#include "interp/prepare/walk.h"

namespace jeq::interp::prep {

// The number is cast to the type of the error's own kind field: 0 marks a syntax error and 1 an
// unsupported construct.
inline ParseError error_of_kind(uint32_t kind, std::string message, CodeRange at) {
  ParseError e;
  e.kind = static_cast<decltype(e.kind)>(kind);
  e.position = at;
  e.message = std::move(message);
  return e;
}
inline ParseError syntax_err(std::string message, CodeRange at) { return error_of_kind(0, std::move(message), at); }
inline ParseError unsupported_err(std::string message, CodeRange at) {
  return error_of_kind(1, std::move(message), at);
}

// "<before>'<name>'<after>" with the name's text.
inline std::string quoted(const Interns& interns, const char* before, StringId name, const char* after) {
  std::string s = before;
  s += '\'';
  s += interns.get_str(name);
  s += '\'';
  s += after;
  return s;
}

}  // namespace jeq::interp::prep
