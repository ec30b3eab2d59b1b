// Constructors for the front end's error record that the conversion uses.
#pragma once

#include <string>

#include "interp/parse/front_error.h"

namespace jeq::interp {

inline ParseError syntax_error(std::string message, CodeRange at) {
  return ParseError{kParseSyntax, at, std::move(message)};
}
inline ParseError not_supported_error(std::string message, CodeRange at) {
  return ParseError{kParseNotSupported, at, std::move(message)};
}

}  // namespace jeq::interp
