// Python's identifier and reserved-word tests.
#pragma once

#include <string_view>

namespace jeq::parse {

// The 35 reserved words, in alphabetical order.
extern const char* const kReservedWords[35];

bool is_keyword(std::string_view text);

// A non-empty text whose first character is a letter, `_` or an XID_Start
// character and whose other characters are XID_Continue characters.
bool is_identifier(std::string_view text);

// An identifier that is not a reserved word (soft keywords are names).
bool is_valid_name(std::string_view text);

}  // namespace jeq::parse
