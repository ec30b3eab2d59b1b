// Runs parse_program over a text and shows the outcome as text: the dumped
// tree, or "error K: message @start:end".
#pragma once

#include <string>
#include <string_view>

#include "dump.h"
#include "interp/tree/program.h"

namespace jeq::interp::testing {

struct Converted {
  Interns interns;
  Result<Body, ParseError> result = err(ParseError{});
};

inline std::string error_text(const ParseError& e) {
  return "error " + std::to_string(static_cast<uint32_t>(e.kind)) + ": " + e.message + " @" +
         std::to_string(e.position.start_byte) + ":" + std::to_string(e.position.end_byte);
}

inline std::string convert_text(std::string_view src, bool positions = false) {
  Interns interns;
  auto r = parse_program(src, "<jeq>", interns);
  if (!r.ok()) return error_text(r.error());
  return dump_body(*r, interns, DumpOptions{positions});
}

// The dump of a one-statement program without its trailing newline.
inline std::string one(std::string_view src, bool positions = false) {
  std::string s = convert_text(src, positions);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace jeq::interp::testing
