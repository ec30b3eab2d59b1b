// The front end's error record, and the constructors the conversion uses.
#pragma once

#include <cstdint>
#include <string>

#include "interp/value/run_error.h"

namespace jeq::interp {

enum ParseErrorKind : uint32_t {
  kParseSyntax = 0,          // SyntaxError, the message as is
  kParseNotSupported = 1,    // NotImplementedError, inside the not-supported template
  kParseNotImplemented = 2,  // NotImplementedError, the message as is
  kParseImport = 3,          // ImportError, the message as is
};

struct ParseError {
  uint32_t kind = kParseSyntax;
  CodeRange position;
  std::string message;
};

inline ParseError syntax_error(std::string message, CodeRange at) {
  return ParseError{kParseSyntax, at, std::move(message)};
}
inline ParseError not_supported_error(std::string message, CodeRange at) {
  return ParseError{kParseNotSupported, at, std::move(message)};
}

}  // namespace jeq::interp
