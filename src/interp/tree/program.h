// The front end's entry: from program text to the interpreter's own tree.
#pragma once

#include <string_view>

#include "base/result.h"
#include "interp/tree/node.h"
#include "interp/tree/parse_error.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// Parses `text` and converts the module. The script name is interned first,
// so that a name of two or more characters that is not static gets 10000.
Result<Body, ParseError> parse_program(std::string_view text, std::string_view script_name, Interns& interns);

}  // namespace jeq::interp
