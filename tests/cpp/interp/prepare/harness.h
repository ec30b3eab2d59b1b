// Runs parse_program and then the module's scope analysis over a text, and
// shows the outcome as text: the dumped prepared tree, or
// "error K: message @start:end".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dump.h"
#include "interp/prepare/preparer.h"
#include "interp/tree/program.h"

namespace jeq::interp::testing {

// The kind goes out as its number, so expected strings hold across a change of wording in the enum
// but not a reordering of it. An error of kind 0 with message "m" over bytes 4 to 5 gives "error
// 0: m @4:5".
inline std::string error_text(const ParseError& e) {
  return "error " + std::to_string(static_cast<uint32_t>(e.kind)) + ": " + e.message + " @" +
         std::to_string(e.position.start_byte) + ":" + std::to_string(e.position.end_byte);
}

struct PrepareRun {
  Interns interns;
  NamespaceMap module;
  // Placeholder only: each path through the constructor assigns a real outcome before it returns.
  Result<Body, ParseError> result = err(ParseError{});

  explicit PrepareRun(std::string_view src, const std::vector<std::string>& inputs = {}) {
    auto parsed = parse_program(src, "<jeq>", interns);
    if (!parsed.ok()) {
      result = err(parsed.error());
      return;
    }
    // Inputs enter the module map before preparation, so they take the lowest slots in the order
    // given and count as bound. With {"sum"}, `sum(v)` reads sum:G0 instead of the builtin.
    for (const std::string& name : inputs) {
      auto slot = module.get_or_insert(interns.intern_str(name), CodeRange{});
      if (!slot.ok()) {
        result = err(slot.error());
        return;
      }
    }
    result = prepare_module(std::move(parsed).value(), interns, module);
  }

  std::string text() const {
    if (!result.ok()) return error_text(result.error());
    std::string s = dump_prepared(*result, interns);
    // Drops one trailing newline so that expected strings can end at their last line; an empty
    // dump stays empty.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
};

inline std::string prep(std::string_view src, const std::vector<std::string>& inputs = {}) {
  return PrepareRun(src, inputs).text();
}

}  // namespace jeq::interp::testing
