// The front end's one error record: what stops a program before it runs.
#pragma once

#include <cstdint>
#include <string>

#include "interp/value/run_error.h"

namespace jeq::interp {

enum class ParseErrorKind : uint32_t {
  Syntax = 0,          // SyntaxError, message as is
  NotSupported = 1,    // NotImplementedError, message inside the not-supported template
  NotImplemented = 2,  // NotImplementedError, message as is
  Import = 3,          // ImportError, message as is
};

struct ParseError {
  ParseErrorKind kind = ParseErrorKind::Syntax;
  CodeRange position;
  std::string message;

  static ParseError syntax(std::string m, CodeRange at) {
    return ParseError{ParseErrorKind::Syntax, at, std::move(m)};
  }
  static ParseError not_supported(std::string m, CodeRange at) {
    return ParseError{ParseErrorKind::NotSupported, at, std::move(m)};
  }
};

}  // namespace jeq::interp
