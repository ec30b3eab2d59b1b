// Internal helpers of the scope analysis's source files.
#pragma once

#include <string>
#include <utility>

#include "interp/prepare/preparer.h"
#include "interp/prepare/walk.h"

#define JEQ_PREP_CAT2(a, b) a##b
#define JEQ_PREP_CAT(a, b) JEQ_PREP_CAT2(a, b)
// Returns the error of a failed Result from the enclosing function.
#define PREP_TRY(expr)                                   \
  do {                                                   \
    auto prep_r_ = (expr);                               \
    if (!prep_r_.ok()) return ::jeq::err(prep_r_.error()); \
  } while (0)
// As PREP_TRY, else moves the value into `lhs`.
#define PREP_ASSIGN(lhs, expr)                                                   \
  auto JEQ_PREP_CAT(prep_v_, __LINE__) = (expr);                                 \
  if (!JEQ_PREP_CAT(prep_v_, __LINE__).ok())                                     \
    return ::jeq::err(JEQ_PREP_CAT(prep_v_, __LINE__).error());                  \
  lhs = std::move(JEQ_PREP_CAT(prep_v_, __LINE__)).value()

namespace jeq::interp::prep {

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
