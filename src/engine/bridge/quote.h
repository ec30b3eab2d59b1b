// The quoted form the tools give names and texts in their messages: between
// double quotes, with a backslash before a double quote or a backslash, \t,
// \r, \n and \0 for those characters, and \u{hex} for every other character
// that is not printable. (jeq_write's 'data' message keeps Python's single
// quotes and does not use this form.)
#pragma once

#include <string>
#include <string_view>

namespace jeq::engine {

void write_quoted(std::string_view text, std::string& out);
std::string quoted(std::string_view text);

}  // namespace jeq::engine
