// The error of the parser: the first problem of a text, in source order.
#pragma once

#include <cstdint>
#include <string>

namespace jeq::parse {

// Kind 0 is a syntax error; the conversion adds kinds 1 to 3 later.
struct SyntaxError {
  uint32_t start = 0, end = 0;  // byte range of the offending token or construct
  std::string message;
};

inline constexpr uint32_t kMaxNesting = 1000;
inline constexpr const char* kTooDeep = "Source is too deeply nested";

}  // namespace jeq::parse
