// Building re.Match objects from the matcher's captures.
#pragma once

#include "interp/types/re/engine.h"
#include "interp/vm/vm.h"

namespace jeq::interp::types {

// A new re.Match of the matcher's last match of `program` over `subject`
// (a str; the match keeps a reference to it), with the whole match's
// character span when the caller knows it already.
Result<Value, RunError> re_match_from_captures(Vm& vm, const re::Program& program, const re::Matcher& m,
                                               const Value& subject, bool subject_is_ascii,
                                               std::optional<std::pair<int64_t, int64_t>> char_span = std::nullopt);

}  // namespace jeq::interp::types
